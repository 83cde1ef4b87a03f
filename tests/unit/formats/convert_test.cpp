// The image converter of korvas-pack: PNG/BMP/JPEG → .qcg → PNG.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/image_fixtures.h"
#include "formats/image_convert.h"
#include "formats/png_write.h"
#include "platform/files.h"

namespace korvas {
namespace {

using test::Bytes;

// Reads four bytes at `at` as a little-endian unsigned value. The top byte is widened to uint32_t
// first, because as an int, a byte of 0x80 or more shifted by 24 would overflow.
uint32_t U32At(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24; }

// Writes `bytes` as given. If the file cannot be opened, the ASSERT returns from this helper
// before it writes anything.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST(ImageConverter, PngToQcgAndBackKeepsEveryPixel) {
  const int w = 21, h = 9;
  const Bytes picture = test::TestPicture(w, h);
  const std::string png = test::TempPath("source.png");
  ASSERT_TRUE(WritePng(png, picture.data(), w, h, w * 4, true));
  DecodedImage source;
  std::string error;
  ASSERT_TRUE(ReadImageFile(png, source, error)) << error;

  for (QcgStorage storage : {QcgStorage::kRaw, QcgStorage::kZlib}) {
    SCOPED_TRACE(static_cast<int>(storage));
    const std::string qcg = test::TempPath("converted.QCG");
    const std::string back = test::TempPath("back.png");
    ASSERT_TRUE(ConvertToQcg(png, qcg, storage, error)) << error;
    Bytes file;
    ASSERT_EQ(ReadWholeFile(qcg, file), ReadResult::kOk);
    // 56 bytes is the header, which the field checks below read up to its last field.
    ASSERT_GE(file.size(), 56u);
    EXPECT_EQ(U32At(file, 0), 0x474351u);  // "QCG" and a zero byte
    EXPECT_EQ(U32At(file, 16), static_cast<uint32_t>(storage));
    for (size_t at : {12, 20, 24, 28, 40, 44}) EXPECT_EQ(U32At(file, at), 0u) << at;
    if (storage == QcgStorage::kZlib) {
      // Both parts are whole rows: with h = 9 the first part is 4 rows, 4 × 21 × 4 = 336 bytes,
      // and the second is 5 rows, 420 bytes.
      EXPECT_EQ(U32At(file, 32), uint32_t{h / 2 * w * 4});  // cut at the middle row
      EXPECT_EQ(U32At(file, 48), uint32_t{(h - h / 2) * w * 4});
      // The fields at 36 and 52 are the packed stream lengths, so the file is the header and the
      // two streams, with nothing after them.
      EXPECT_EQ(file.size(), 56 + U32At(file, 36) + U32At(file, 52));
    } else {
      // Raw storage is the header followed by four bytes a pixel: 56 + 21 × 9 × 4 = 812 bytes.
      EXPECT_EQ(file.size(), 56u + w * h * 4);
    }
    DecodedImage loaded;
    ASSERT_TRUE(ReadImageFile(qcg, loaded, error)) << error;
    EXPECT_EQ(loaded.pixels, source.pixels);

    ASSERT_TRUE(ConvertQcgToPng(qcg, back, error)) << error;
    DecodedImage again;
    ASSERT_TRUE(ReadImageFile(back, again, error)) << error;
    EXPECT_EQ(again.pixels, source.pixels);
    EXPECT_TRUE(again.hasAlpha);
    std::filesystem::remove(qcg);
    std::filesystem::remove(back);
  }
  std::filesystem::remove(png);
}

TEST(ImageConverter, BmpAndJpegConvertAndBadInputIsExplained) {
  const std::string bmp = test::TempPath("source.bmp");
  const std::string qcg = test::TempPath("from_bmp.qcg");
  // A 1 × 2 24-bit BMP, each row three colour bytes and one padding byte. Rows are stored
  // bottom-up, so the second row, bytes 4, 5, 6 read as blue, green, red, is the top pixel
  // 0xFF060504.
  WriteFile(bmp, test::MakeBmp({1, 2, 24, 0, 0, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}}));
  std::string error;
  ASSERT_TRUE(ConvertToQcg(bmp, qcg, QcgStorage::kZlib, error)) << error;
  DecodedImage image;
  ASSERT_TRUE(ReadImageFile(qcg, image, error)) << error;
  EXPECT_EQ(test::PixelAt(image, 0, 0), 0xFF060504u);
  EXPECT_TRUE(image.hasAlpha);  // every .qcg image carries alpha

  const std::string jpg = test::TempPath("source.jpg");
  WriteFile(jpg, test::MakeJpeg(8, 8, 1, Bytes(64, 128)));
  ASSERT_TRUE(ConvertToQcg(jpg, qcg, QcgStorage::kRaw, error)) << error;

  // A file holding only the signature and one byte: conversion fails, and the error text names the
  // source file.
  WriteFile(bmp, Bytes{'B', 'M', 1});
  EXPECT_FALSE(ConvertToQcg(bmp, qcg, QcgStorage::kZlib, error));
  EXPECT_NE(error.find("source.bmp"), std::string::npos) << error;
  EXPECT_FALSE(ConvertToQcg(test::TempPath("missing.png"), qcg, QcgStorage::kZlib, error));
  EXPECT_FALSE(ConvertToQcg(qcg, qcg, QcgStorage::kZlib, error));  // not a picture format it takes
  // A BMP passed to the .qcg-to-PNG direction is refused as well.
  EXPECT_FALSE(ConvertQcgToPng(bmp, qcg, error));
  for (const std::string& path : {bmp, qcg, jpg}) std::filesystem::remove(path);
}

}  // namespace
}  // namespace korvas
