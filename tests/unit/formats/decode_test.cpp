/*
 * Builds image files in memory with the test fixtures, decodes them through DecodeImage by type
 * number, and checks the result pixel by pixel as 0xAARRGGBB read through PixelAt. Each format
 * gets its own cases: BMP depths and error numbers, PNG colour types, gamma and broken files, JPEG
 * within a tolerance, GIF frames and their tables, and .qcg in raw or two-stream zlib storage. The
 * last tests cover rules shared by all formats: the size limit checked before any allocation, the
 * PSD and PSB types, and turning fully transparent pixels into kTransparentPixel. Expected pixels
 * for BGRA sources are computed with Normalised, which applies that same transparency rule.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <thread>

#include "support/image_fixtures.h"
#include "formats/image.h"

namespace korvas {
namespace {

using test::Bytes;
using test::PixelAt;

// The type numbers DecodeImage takes. 5 and 0 are not listed here and are passed below as types it
// refuses.
constexpr uint8_t kBmp = 1, kPng = 2, kJpeg = 3, kGif = 4, kPsd = 7, kQcg = 8, kPsb = 9;

// Decodes with default DecodeOptions. The GIF budget and .qcg runner tests call DecodeImage
// directly to pass their own options.
DecodeResult Decode(const Bytes& bytes, uint8_t type, DecodedImage& image) {
  return DecodeImage(bytes, type, image);
}

// Every pixel of the image, 0xAARRGGBB, rows top-down.
std::vector<uint32_t> AllPixels(const DecodedImage& image) {
  std::vector<uint32_t> all;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) all.push_back(PixelAt(image, x, y));
  }
  return all;
}

// BGRA bytes as the loader must leave them: alpha 0 read as 0x00808080.
std::vector<uint32_t> Normalised(const Bytes& bgra) {
  std::vector<uint32_t> all;
  for (size_t i = 0; i < bgra.size(); i += 4) {
    // Byte 0 is blue, so the four bytes {1, 2, 3, 0x80} become 0x80030201, the same order PixelAt
    // returns.
    uint32_t v = uint32_t{bgra[i + 3]} << 24 | uint32_t{bgra[i + 2]} << 16 | uint32_t{bgra[i + 1]} << 8 | bgra[i];
    all.push_back((v >> 24) == 0 ? kTransparentPixel : v);
  }
  return all;
}

TEST(DecodeBmp, DepthsDecodeBottomUpRowsAndOnlyThirtyTwoBitsKeepAlpha) {
  // 2 × 2 pictures; file rows are bottom-up and padded to 4 bytes.
  struct Case {
    const char* name;
    test::BmpLayout layout;
    bool hasAlpha;
    std::vector<uint32_t> pixels;  // top-down
  };
  const std::vector<uint32_t> palette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
  // Rows are stored bottom-up, so the first file row is y = 1. In the 32-bit case, {1, 2, 3, 0x80}
  // is pixel (0, 1), read as 0x80030201. The second file row is y = 0: its alpha-0 pixel {7, 8, 9,
  // 0} reads as kTransparentPixel and {10, 11, 12, 0x40} as 0x400C0B0A. The 24-bit rows are six
  // colour bytes plus two padding bytes. In the 4-bit case, 0x01 holds index 0 in its high nibble
  // and index 1 in its low nibble. In the 1-bit case, 0x40 sets the second pixel to palette entry
  // 1 (white), and 0x80 sets the first.
  const Case cases[] = {
      {"32-bit keeps alpha",
       {2, 2, 32, 0, 0, 0, {}, {1, 2, 3, 0x80, 4, 5, 6, 0xFF, 7, 8, 9, 0x00, 10, 11, 12, 0x40}},
       true,
       {kTransparentPixel, 0x400C0B0A, 0x80030201, 0xFF060504}},
      {"24-bit is opaque",
       {2, 2, 24, 0, 0, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}},
       false,
       {0xFF090807, 0xFF0C0B0A, 0xFF030201, 0xFF060504}},
      {"8-bit palette", {2, 2, 8, 0, 4, 0, palette, {0, 1, 0, 0, 2, 3, 0, 0}}, false,
       {0xFF708090, 0xFFA0B0C0, 0xFF102030, 0xFF405060}},
      {"4-bit palette", {2, 2, 4, 0, 4, 0, palette, {0x01, 0, 0, 0, 0x23, 0, 0, 0}}, false,
       {0xFF708090, 0xFFA0B0C0, 0xFF102030, 0xFF405060}},
      {"1-bit palette", {2, 2, 1, 0, 2, 0, {0x000000, 0xFFFFFF}, {0x40, 0, 0, 0, 0x80, 0, 0, 0}}, false,
       {0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFFFFFFFF}},
      {"16-bit is left transparent", {2, 2, 16, 0, 0, 0, {}, {1, 2, 3, 4, 5, 6, 7, 8}}, false,
       {kTransparentPixel, kTransparentPixel, kTransparentPixel, kTransparentPixel}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage image;
    ASSERT_TRUE(Decode(test::MakeBmp(c.layout), kBmp, image).ok());
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    // Only the 32-bit depth reports alpha. The 16-bit depth decodes without error but leaves every
    // pixel transparent and still reports no alpha.
    EXPECT_EQ(image.hasAlpha, c.hasAlpha);
    EXPECT_EQ(AllPixels(image), c.pixels);
    EXPECT_EQ(image.pixels.size(), 2u * 4 * 3 + 4);  // one spare row and four bytes
  }
}

TEST(DecodeBmp, BadFilesFailWithTheirNumbers) {
  // Starts each broken file from a valid 2 × 2 8-bit BMP with a two-entry palette, so each case
  // differs from a good file by one change only.
  auto with = [](auto change) {
    test::BmpLayout layout{2, 2, 8, 0, 2, 0, {0x112233, 0x445566}, Bytes(8, 1)};
    change(layout);
    return test::MakeBmp(layout);
  };
  Bytes notBm = with([](auto&) {});
  notBm[1] = 'X';
  Bytes shortHeader = with([](auto&) {});
  shortHeader.resize(40);
  Bytes paletteCut = with([](auto& s) { s.coloursUsed = 200; });  // 200 entries promised, 2 there
  Bytes offsetPastEnd = with([](auto&) {});
  // Bytes 10 to 13 of a BMP file hold the little-endian offset of the pixel data, so setting the
  // top byte to 0x7F puts the offset far past the end of the file.
  offsetPastEnd[13] = 0x7F;
  struct Case {
    const char* name;
    Bytes file;
    int error;
  };
  // Checks of the signature, offset, compression, size and row order each have their own number.
  // Width 8193, height 8193 and zero width share one number. Every case where a header, the rows,
  // the palette or the offset runs past the data gives 104010.
  const Case cases[] = {
      {"not BM", notBm, 100070},
      {"pixel offset below 11", with([](auto& s) { s.dataOffset = 10; }), 100080},
      {"RLE 8-bit", with([](auto& s) { s.compression = 1; }), 100090},
      {"width 8193", with([](auto& s) { s.width = 8193; }), 100091},
      {"height 8193", with([](auto& s) { s.height = 8193; }), 100091},
      {"zero width", with([](auto& s) { s.width = 0; }), 100091},
      {"top-down", with([](auto& s) { s.height = -2; }), 100092},
      {"header cut short", shortHeader, 104010},
      {"rows past the end", with([](auto& s) { s.height = 3; }), 104010},
      {"palette past the end", paletteCut, 104010},
      {"pixel offset past the end", offsetPastEnd, 104010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage image;
    EXPECT_EQ(Decode(c.file, kBmp, image).error, c.error);
  }
}

TEST(DecodePng, AlphaChannelSetsHasAlphaButATransparencyChunkDoesNot) {
  // Layout fields are width, height, colour type, bit depth, interlacing, palette, transparency
  // chunk, gamma and samples. The palette layout's transparency entries {255, 0} make index 1
  // fully transparent.
  test::PngLayout rgba{2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, 0.0, {10, 20, 30, 255, 40, 50, 60, 0}};
  test::PngLayout palette{2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {10, 20, 30, 40, 50, 60}, {255, 0}, 0.0, {0, 1}};
  test::PngLayout grey16{2, 1, PNG_COLOR_TYPE_GRAY, 16, false, {}, {}, 0.0, {0x12, 0x34, 0xAB, 0xCD}};
  test::PngLayout greyAlpha{1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {}, {}, 0.0, {0x77, 0x10}};
  // Two-bit grey is scaled by 85, so the samples 0, 1, 2, 3 read as 0x00, 0x55, 0xAA and 0xFF.
  test::PngLayout grey2{4, 1, PNG_COLOR_TYPE_GRAY, 2, false, {}, {}, 0.0, {0x1B}};  // 0, 1, 2, 3
  // For RGB, a PNG transparency chunk holds one 16-bit key per channel, here red 1, green 2, blue
  // 3. The first sample matches that key exactly.
  test::PngLayout rgbKey{2, 1, PNG_COLOR_TYPE_RGB, 8, false, {}, {0, 1, 0, 2, 0, 3}, 0.0, {1, 2, 3, 4, 5, 6}};
  struct Case {
    const char* name;
    test::PngLayout layout;
    bool hasAlpha;
    std::vector<uint32_t> pixels;
  };
  const Case cases[] = {
      {"RGBA", rgba, true, {0xFF0A141E, kTransparentPixel}},
      {"palette with tRNS", palette, false, {0xFF0A141E, kTransparentPixel}},
      {"16-bit grey", grey16, false, {0xFF121212, 0xFFABABAB}},
      {"grey with alpha", greyAlpha, true, {0x10777777}},
      {"2-bit grey", grey2, false, {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF}},
      {"RGB with a colour key", rgbKey, false, {kTransparentPixel, 0xFF040506}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage image;
    ASSERT_TRUE(Decode(test::MakePng(c.layout), kPng, image).ok());
    EXPECT_EQ(image.hasAlpha, c.hasAlpha);
    EXPECT_EQ(AllPixels(image), c.pixels);
  }
}

TEST(DecodePng, InterlacedAndGammaFilesDecode) {
  const int w = 9, h = 7;
  Bytes samples;
  // Pixel i gets red i, green 3i and blue 255 − i, so each pixel differs and any row or pass
  // placed wrongly by de-interlacing would show.
  for (int i = 0; i < w * h; ++i) samples.insert(samples.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)});
  test::PngLayout plain{w, h, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, 0.0, samples};
  test::PngLayout interlaced = plain;
  interlaced.interlaced = true;
  DecodedImage a, b;
  ASSERT_TRUE(Decode(test::MakePng(plain), kPng, a).ok());
  ASSERT_TRUE(Decode(test::MakePng(interlaced), kPng, b).ok());
  EXPECT_EQ(AllPixels(a), AllPixels(b));
  // Pixel (1, 0) is i = 1: red 1, green 3, blue 254.
  EXPECT_EQ(PixelAt(a, 1, 0), 0xFF0103FEu);

  // A file gamma of 1/2.2 against the screen's 2.2 leaves values alone; a
  // linear file (gamma 1.0) is brightened.
  test::PngLayout mid{1, 1, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, 1 / 2.2, {64, 128, 192}};
  DecodedImage same, bright;
  ASSERT_TRUE(Decode(test::MakePng(mid), kPng, same).ok());
  EXPECT_EQ(PixelAt(same, 0, 0), 0xFF4080C0u);
  mid.gamma = 1.0;
  ASSERT_TRUE(Decode(test::MakePng(mid), kPng, bright).ok());
  // The low byte is blue. It was 192 in the file and must come out above that once gamma 1.0 is
  // corrected for the screen.
  EXPECT_GT(PixelAt(bright, 0, 0) & 0xFF, 0xC0u);
}

TEST(DecodePng, BrokenFilesGive100200) {
  test::PngLayout layout{8, 8, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, 0.0, Bytes(8 * 8 * 3, 0x55)};
  Bytes good = test::MakePng(layout);
  Bytes truncated(good.begin(), good.begin() + good.size() / 2);
  Bytes badCrc = good;
  // A PNG signature is 8 bytes, followed by the header chunk's 4-byte length and 4-byte type. Byte
  // 20 therefore lies in the chunk's data, and its stored CRC no longer matches.
  badCrc[20] ^= 0xFF;  // inside the header chunk
  Bytes notPng = good;
  notPng[1] = 'X';
  // Truncated data, a CRC mismatch, a wrong signature and empty input all give the same error
  // number.
  for (const Bytes& file : {truncated, badCrc, notPng, Bytes{}}) {
    DecodedImage image;
    EXPECT_EQ(Decode(file, kPng, image).error, 100200);
  }
}

TEST(DecodeJpeg, ColourAndGreyBecomeOpaqueBgr) {
  const int w = 16, h = 8;
  Bytes rgb, grey;
  for (int i = 0; i < w * h; ++i) {
    rgb.insert(rgb.end(), {200, 100, 50});
    grey.push_back(90);
  }
  // JPEG is lossy, so each colour channel may be off by up to 3. Alpha must be exactly 0xFF,
  // because a JPEG is always opaque.
  auto near = [](uint32_t pixel, uint32_t want) {
    for (int shift = 0; shift < 24; shift += 8) {
      int a = (pixel >> shift) & 0xFF, b = (want >> shift) & 0xFF;
      if (a - b > 3 || b - a > 3) return false;
    }
    return (pixel >> 24) == 0xFF;
  };
  DecodedImage colour, mono;
  ASSERT_TRUE(Decode(test::MakeJpeg(w, h, 3, rgb), kJpeg, colour).ok());
  ASSERT_TRUE(Decode(test::MakeJpeg(w, h, 1, grey), kJpeg, mono).ok());
  EXPECT_FALSE(colour.hasAlpha);
  EXPECT_FALSE(mono.hasAlpha);
  EXPECT_TRUE(near(PixelAt(colour, 5, 5), 0xFFC86432)) << std::hex << PixelAt(colour, 5, 5);
  EXPECT_TRUE(near(PixelAt(mono, 3, 7), 0xFF5A5A5A)) << std::hex << PixelAt(mono, 3, 7);

  Bytes broken = test::MakeJpeg(w, h, 3, rgb);
  // A file cut to 20 bytes, and one holding only a start marker and one more byte, both give the
  // JPEG error number.
  broken.resize(20);
  DecodedImage image;
  EXPECT_EQ(Decode(broken, kJpeg, image).error, 100210);
  EXPECT_EQ(Decode(Bytes{0xFF, 0xD8, 0xFF}, kJpeg, image).error, 100210);
}

test::GifLayout FourColourScreen(int width, int height) {
  test::GifLayout layout;
  layout.screenWidth = width;
  layout.screenHeight = height;
  // The global table is red, green, blue and white, so indexes 0 to 3 decode as 0xFFFF0000,
  // 0xFF00FF00, 0xFF0000FF and 0xFFFFFFFF.
  layout.globalPalette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  return layout;
}

TEST(DecodeGif, FirstFrameIsDrawnAtItsPositionAndTheRestIsTransparent) {
  test::GifLayout layout = FourColourScreen(40, 30);
  test::GifImage frame;
  frame.left = 10;
  frame.top = 20;
  frame.width = 3;
  frame.height = 2;
  // The 3 × 2 frame's rows are {red, green, blue} and {white, blue, green}, placed at (10, 20). So
  // (12, 21) is index 1, green. Pixels just outside the frame on each side stay transparent.
  frame.indexes = {0, 1, 2, 3, 2, 1};
  layout.images = {frame};
  DecodedImage image;
  ASSERT_TRUE(Decode(test::MakeGif(layout), kGif, image).ok());
  EXPECT_EQ(image.width, 40);
  EXPECT_EQ(image.height, 30);
  EXPECT_EQ(PixelAt(image, 10, 20), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(image, 11, 20), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(image, 12, 21), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(image, 9, 20), kTransparentPixel);
  EXPECT_EQ(PixelAt(image, 10, 19), kTransparentPixel);
  EXPECT_EQ(PixelAt(image, 13, 21), kTransparentPixel);
  // Besides the drawn pixels, the frame is kept with its position and raw indexes.
  ASSERT_EQ(image.gifFrames.size(), 1u);
  EXPECT_EQ(image.gifFrames[0].left, 10);
  EXPECT_EQ(image.gifFrames[0].top, 20);
  EXPECT_EQ(image.gifFrames[0].indexes, frame.indexes);
}

TEST(DecodeGif, FramesKeepTimingTablesAndAreClippedToTheScreen) {
  test::GifLayout layout = FourColourScreen(8, 8);
  layout.loopCount = 0;
  test::GifImage first;  // interlaced, transparent index 3
  first.width = 8;
  first.height = 8;
  first.interlaced = true;
  first.control = true;
  first.delay = 7;
  first.disposal = 2;
  first.transparentIndex = 3;
  // The pattern (i / 8 + i) % 4 shifts by one index per row, so a row put in the wrong place by
  // de-interlacing changes the indexes.
  for (int i = 0; i < 64; ++i) first.indexes.push_back(static_cast<uint8_t>((i / 8 + i) % 4));
  test::GifImage second;  // its own table, and partly off the screen
  second.left = 6;
  second.top = 5;
  second.width = 4;
  second.height = 4;
  // The local table holds bytes, not RGB values, so the test reads it back through f1.palette[3].
  second.localPalette = {1, 2, 3, 4, 5, 6};
  second.control = true;
  second.delay = 9;
  second.indexes = {0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0};
  test::GifImage third;  // no table of its own: the global one again
  third.indexes = {2};
  layout.images = {first, second, third};

  DecodedImage image;
  ASSERT_TRUE(Decode(test::MakeGif(layout), kGif, image).ok());
  ASSERT_EQ(image.gifFrames.size(), 3u);
  const GifFrame& f0 = image.gifFrames[0];
  EXPECT_EQ(f0.indexes, first.indexes);  // de-interlaced
  EXPECT_EQ(f0.delay, 7);
  EXPECT_EQ(f0.disposal, 2);
  EXPECT_EQ(f0.transparent, 1);
  EXPECT_EQ(f0.transparentIndex, 3);
  EXPECT_EQ(f0.loopCount, 0);
  EXPECT_TRUE(image.hasAlpha);
  // Only the first frame is drawn into the pixels. Index 3 is its transparent index, which is also
  // why hasAlpha is true.
  for (int i = 0; i < 64; ++i) {
    uint32_t want = first.indexes[i] == 3 ? kTransparentPixel : first.indexes[i] == 0 ? 0xFFFF0000u
                                                              : first.indexes[i] == 1 ? 0xFF00FF00u
                                                                                      : 0xFF0000FFu;
    ASSERT_EQ(PixelAt(image, i % 8, i / 8), want) << i;
  }
  const GifFrame& f1 = image.gifFrames[1];
  // The second frame starts at (6, 5) on an 8 × 8 screen, so only columns 6 and 7 and rows 5 to 7
  // remain: 2 × 3. Its indexes are the first two of each of its first three rows: {0, 1}, {1, 0},
  // {1, 1}.
  EXPECT_EQ(f1.width, 2);
  EXPECT_EQ(f1.height, 3);
  EXPECT_EQ(f1.indexes, (Bytes{0, 1, 1, 0, 1, 1}));
  EXPECT_EQ(f1.palette[3], 4);
  EXPECT_EQ(f1.transparent, 0);  // a new graphic control block without transparency
  // 255 is the first byte of the global table, red's red channel. The third frame falls back to
  // that table.
  EXPECT_EQ(image.gifFrames[2].palette[0], 255);
  EXPECT_EQ(image.gifFrames[2].indexes, Bytes{2});
}

TEST(DecodeGif, AWidelyPublishedSampleDecodes) {
  // The 10 × 10 four-colour sample that GIF descriptions use, as its
  // encoder wrote it (the code width grows from 3 to 4 bits inside it).
  const Bytes file = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x0A, 0x00, 0x0A, 0x00, 0x91, 0x00, 0x00, 0xFF, 0xFF,
                      0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x00, 0x02, 0x16,
                      0x8C, 0x2D, 0x99, 0x87, 0x2A, 0x1C, 0xDC, 0x33, 0xA0, 0x02, 0x75, 0xEC, 0x95, 0xFA, 0xA8,
                      0xDE, 0x60, 0x8C, 0x04, 0x91, 0x4C, 0x01, 0x00, 0x3B};
  // The expected index of each pixel, top row first, one digit per pixel. The loop compares each
  // digit with the decoded frame's index at y × 10 + x.
  const char* rows[10] = {"1111122222", "1111122222", "1111122222", "1110000222", "1110000222",
                          "2220000111", "2220000111", "2222211111", "2222211111", "2222211111"};
  DecodedImage image;
  ASSERT_TRUE(Decode(file, kGif, image).ok());
  ASSERT_EQ(image.gifFrames.size(), 1u);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) ASSERT_EQ(image.gifFrames[0].indexes[y * 10 + x], rows[y][x] - '0') << x << "," << y;
  }
  EXPECT_EQ(PixelAt(image, 0, 0), 0xFFFF0000u);  // index 1: red
  EXPECT_EQ(PixelAt(image, 9, 0), 0xFF0000FFu);  // index 2: blue
  EXPECT_EQ(PixelAt(image, 4, 4), 0xFFFFFFFFu);  // index 0: white
  // Only the indexes are checked against the chart. No pixel came out transparent, so hasAlpha
  // stays false.
  EXPECT_FALSE(image.hasAlpha);
}

TEST(DecodeGif, LongCompressedFramesRoundTrip) {
  // Enough data to grow the code width to 12 and fill the table.
  test::GifLayout layout;
  layout.screenWidth = 300;
  layout.screenHeight = 200;
  // A 256-entry table makes every byte value a valid index.
  for (int i = 0; i < 256; ++i) layout.globalPalette.insert(layout.globalPalette.end(), {uint8_t(i), 0, 0});
  test::GifImage frame;
  frame.width = 300;
  frame.height = 200;
  uint32_t seed = 1;
  for (int i = 0; i < 300 * 200; ++i) {
    // A linear congruential step, so the noisy data is the same on every run. The left half of
    // each row takes values 0 to 6 from it. The right half takes the row number mod 256, giving
    // long runs.
    seed = seed * 1103515245 + 12345;
    frame.indexes.push_back(static_cast<uint8_t>(i % 300 < 150 ? (seed >> 16) % 7 : (i / 300) % 256));
  }
  layout.images = {frame};
  DecodedImage image;
  ASSERT_TRUE(Decode(test::MakeGif(layout), kGif, image).ok());
  ASSERT_EQ(image.gifFrames.size(), 1u);
  // The round trip must give back every one of the 60,000 indexes in order, whatever code widths
  // the stream reaches.
  EXPECT_EQ(image.gifFrames[0].indexes, frame.indexes);
}

TEST(DecodeGif, BadFilesGive100215) {
  test::GifLayout layout = FourColourScreen(4, 4);
  test::GifImage frame;
  frame.width = 4;
  frame.height = 4;
  frame.indexes = Bytes(16, 1);
  layout.images = {frame};
  const Bytes good = test::MakeGif(layout);
  // A GIF header and logical screen descriptor take 13 bytes. The four-entry table takes 4 × 3 =
  // 12 more, so the image descriptor starts at byte 25.
  const size_t imageStart = 13 + 12;  // header and the 4-entry table
  const size_t lzwStart = imageStart + 10 + 1 + 1;  // descriptor, code size, first block length

  Bytes badCode = good;
  badCode[lzwStart] = 0x3C;  // clear (4), then code 7: past the table
  // 20 bytes cuts the file inside the global table, which runs from byte 13 to byte 24.
  Bytes tableCut(good.begin(), good.begin() + 20);
  // The file ends one byte into the first data sub-block, whose length byte promises more.
  Bytes blockCut(good.begin(), good.begin() + lzwStart + 1);
  Bytes strayByte = good;
  // An image descriptor is expected at this position. 0x99 is neither a descriptor nor any other
  // block the decoder takes.
  strayByte[imageStart] = 0x99;
  Bytes codeSize = good;
  // The byte after the 10-byte descriptor is the minimum code size.
  codeSize[imageStart + 10] = 12;
  struct Case {
    const char* name;
    Bytes file;
    int error;
  };
  // Every malformed GIF gives one error number, 100215, whatever the damage.
  const Case cases[] = {
      {"code past the table", badCode, 100215},   {"palette past the end", tableCut, 100215},
      {"sub-block past the end", blockCut, 100215}, {"unknown block", strayByte, 100215},
      {"code size 12", codeSize, 100215},         {"header only", Bytes(good.begin(), good.begin() + 10), 100215},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage image;
    EXPECT_EQ(Decode(c.file, kGif, image).error, c.error);
  }
}

TEST(DecodeGif, ClaimedFramesAreBoundedByTheBudget) {
  // Screen-size frames that pack into a few kilobytes each: the budget
  // refuses the file instead of allocating for every one.
  test::GifLayout layout = FourColourScreen(1000, 1000);
  test::GifImage frame;
  frame.width = 1000;
  frame.height = 1000;
  frame.indexes.assign(1000 * 1000, 0);
  // Five 1000 × 1000 frames claim 5,000,000 indexes in all. A budget of 3,000,000 refuses the
  // file, and a budget of exactly 5,000,000 accepts it, so the limit is inclusive.
  for (int i = 0; i < 5; ++i) layout.images.push_back(frame);
  Bytes file = test::MakeGif(layout);
  DecodedImage image;
  DecodeOptions options;
  options.gifFrameBudget = 3'000'000;
  EXPECT_EQ(DecodeImage(file, kGif, image, options).error, 100215);
  options.gifFrameBudget = 5'000'000;
  EXPECT_TRUE(DecodeImage(file, kGif, image, options).ok());
}

// A frame whose data could not fill it whatever it held is a damaged file,
// refused before its indexes are allocated; data that merely ends early
// (but could have filled the frame) leaves the rest at 0.
TEST(DecodeGif, DataTooShortForItsFrameIsRefused) {
  test::GifLayout layout = FourColourScreen(8, 8);
  test::GifImage frame;
  frame.width = 8;
  frame.height = 8;
  frame.indexes.assign(64, 1);
  layout.images.push_back(frame);
  Bytes whole = test::MakeGif(layout);
  DecodedImage image;
  // The same layout at 8 × 8, with data for every index, decodes. This shows the refusal below is
  // due to the data's size, not the layout.
  ASSERT_TRUE(Decode(whole, kGif, image).ok());

  test::GifLayout huge = FourColourScreen(8000, 8000);
  test::GifImage big;
  big.width = 8000;
  big.height = 8000;
  big.indexes = {1, 2, 3};  // three indexes for 64 million
  huge.images.push_back(big);
  // The expected number is the GIF error, not 100091, the number the size limit gives to 8193-wide
  // images below.
  EXPECT_EQ(Decode(test::MakeGif(huge), kGif, image).error, 100215);
}

TEST(DecodeQcg, RawAndZlibStorageLoadTheSamePixels) {
  for (auto [w, h] : {std::pair{7, 5}, std::pair{3, 1}, std::pair{1, 2}}) {
    Bytes picture = test::TestPicture(w, h);
    for (bool zlib : {false, true}) {
      // The trace names the size and storage of a failing case, since both loops share one set of
      // checks.
      SCOPED_TRACE(testing::Message() << w << "x" << h << (zlib ? " zlib" : " raw"));
      DecodedImage image;
      // Sizes include a single-row and a single-column picture, the edge cases for how the pixels
      // split between parts.
      DecodeResult result = Decode(test::MakeQcg(w, h, picture, zlib), kQcg, image);
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(result.notice, ImageMessage::kNone);
      EXPECT_TRUE(image.hasAlpha);
      // Expected values go through Normalised, so any alpha-0 pixel of the test picture is
      // expected as kTransparentPixel in both storages.
      EXPECT_EQ(AllPixels(image), Normalised(picture));
    }
  }
}

// A .qcg file with storage 1 cut at any byte, with its header sizes as given.
Bytes QcgWithParts(const Bytes& picture, int w, int h, uint32_t size1) {
  // Only the 56-byte header is taken from a raw file. Storage is set to 1, and two zlib streams
  // are appended in its place.
  Bytes file = test::MakeQcg(w, h, picture, false);
  Bytes out(file.begin(), file.begin() + 56);
  out[16] = 1;
  // Compresses `size` picture bytes starting at `from` at level 6 and appends the stream. It then
  // stores the unpacked size at `at` and the packed size at `at` + 4, both little-endian. `size1`
  // must not be larger than the picture.
  auto stream = [&](size_t from, size_t size, size_t at) {
    uLongf packed = compressBound(size);
    Bytes z(packed);
    compress2(z.data(), &packed, picture.data() + from, size, 6);
    out.insert(out.end(), z.begin(), z.begin() + packed);
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(size >> (8 * i));
    for (int i = 0; i < 4; ++i) out[at + 4 + i] = static_cast<uint8_t>(packed >> (8 * i));
  };
  // Part 1 is described at header offset 32, and part 2, the rest of the picture, at offset 48.
  stream(0, size1, 32);
  stream(size1, picture.size() - size1, 48);
  return out;
}

TEST(DecodeQcg, StreamsCutInsideAPixelOnTwoThreadsAreNormalisedEverywhere) {
  const int w = 13, h = 11;
  Bytes picture = test::TestPicture(w, h);
  picture[(w * 3 + 4) * 4 + 3] = 0;  // see-through pixel on the cut, colour bytes set
  // (13 × 3 + 4) × 4 + 2 = 174: two bytes into pixel 43, at row 3 and column 4. Its blue and green
  // fall in stream 1, and its red and alpha in stream 2.
  const uint32_t cut = (w * 3 + 4) * 4 + 2;
  DecodeOptions options;
  // Unpacks part 1 on a new thread while part 0 runs on the caller's thread. The join comes before
  // the runner returns, so the captured reference to `unpack` outlives the thread.
  options.qcgRunner = [](const std::function<void(int)>& unpack) {
    std::thread second([&] { unpack(1); });
    unpack(0);
    second.join();
  };
  DecodedImage image;
  ASSERT_TRUE(DecodeImage(QcgWithParts(picture, w, h, cut), kQcg, image, options).ok());
  // The split pixel must still become kTransparentPixel, even though its alpha and colour bytes
  // were unpacked on different threads.
  EXPECT_EQ(AllPixels(image), Normalised(picture));
}

TEST(DecodeQcg, LyingFilesFailWithoutReadingPastThem) {
  const int w = 6, h = 4;
  Bytes picture = test::TestPicture(w, h);
  const Bytes good = test::MakeQcg(w, h, picture, true);
  // Overwrites the four-byte little-endian header field at `at` in a copy of a good zlib file.
  auto changed = [&](size_t at, uint32_t value) {
    Bytes f = good;
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return f;
  };
  Bytes stream1Corrupt = good;
  // Stream 1 starts right after the 56-byte header, so byte 58 lies inside its compressed data.
  stream1Corrupt[56 + 2] ^= 0x5A;
  Bytes stream2Cut(good.begin(), good.end() - 3);
  Bytes rawCut = test::MakeQcg(w, h, picture, false);
  rawCut.pop_back();
  Bytes badMagic = test::MakeQcg(w, h, picture, false);
  badMagic[0] = 'X';
  struct Case {
    const char* name;
    Bytes file;
    int error;
    ImageMessage failure;
  };
  // Stream faults give error 0 and report which part failed through `failure`. Header, size and
  // raw-length faults give an error number with no message. 12 × 4 + 1 = 49 bytes is one past 12
  // whole pixels. 12 × 4 + 4 = 52 bytes is claimed for part 2 of a 96-byte picture. 0xFFFFFFFF
  // read as a signed height is −1.
  const Case cases[] = {
      {"stream 1 corrupt", stream1Corrupt, 0, ImageMessage::kUncompress1},
      {"part 1 larger than it unpacks", changed(32, 12 * 4 + 1), 0, ImageMessage::kUncompress1},
      {"part 1 past the pixels", changed(32, 0x7FFFFFFF), 0, ImageMessage::kUncompress1},
      {"stream 1 past the file", changed(36, 0xFFFFFFF0), 0, ImageMessage::kUncompress1},
      {"part 2 past the pixels", changed(48, 12 * 4 + 4), 0, ImageMessage::kUncompress2},
      {"stream 2 cut short", stream2Cut, 0, ImageMessage::kUncompress2},
      {"header cut short", Bytes(good.begin(), good.begin() + 40), 104010, ImageMessage::kNone},
      {"raw pixels cut short", rawCut, 104010, ImageMessage::kNone},
      {"unknown storage", changed(16, 2), 104010, ImageMessage::kNone},
      {"width 8193", changed(4, 8193), 100091, ImageMessage::kNone},
      {"negative height", changed(8, 0xFFFFFFFF), 100091, ImageMessage::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage image;
    DecodeResult result = Decode(c.file, kQcg, image);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.failure, c.failure);
  }
  DecodedImage image;
  // A wrong signature alone is only a notice: the pixels still decode in full.
  DecodeResult result = Decode(badMagic, kQcg, image);
  EXPECT_TRUE(result.ok());  // shown, then decoded all the same
  EXPECT_EQ(result.notice, ImageMessage::kFileCheck);
  EXPECT_EQ(AllPixels(image), Normalised(picture));
}

TEST(DecodeImage, OversizeImagesAreRefusedBeforeAnyAllocation) {
  test::GifLayout gif = FourColourScreen(8193, 1);
  Bytes qcgHeader(56, 0);
  std::memcpy(qcgHeader.data(), "QCG", 4);
  qcgHeader[4] = 0x01;
  qcgHeader[5] = 0x20;  // 8193
  qcgHeader[8] = 1;
  struct Case {
    const char* name;
    Bytes file;
    uint8_t type;
  };
  const Case cases[] = {
      {"BMP", test::MakeBmp({8193, 1, 24, 0, 0, 0, {}, {}}), kBmp},
      {"PNG", test::MakePng({8193, 1, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, 0.0, {}}), kPng},
      {"JPEG", test::MakeJpeg(8193, 1, 1, Bytes(8193, 0)), kJpeg},
      {"GIF", test::MakeGif(gif), kGif},
      {"qcg", qcgHeader, kQcg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage image;
    EXPECT_EQ(Decode(c.file, c.type, image).error, 100091);
    // Zero capacity and width show the size was refused before pixel memory was reserved or the
    // image's fields were set.
    EXPECT_EQ(image.pixels.capacity(), 0u);
    EXPECT_EQ(image.width, 0);
  }
}

TEST(DecodeImage, PsdIsRefusedAndPsbIsAnEmptyTwoByTwo) {
  DecodedImage image;
  EXPECT_EQ(Decode(Bytes{'8', 'B', 'P', 'S'}, kPsd, image).error, 100220);
  ASSERT_TRUE(Decode(Bytes{1, 2, 3}, kPsb, image).ok());
  // A PSB file's bytes are not read: any input gives a flagged 2 × 2 image with every pixel
  // transparent, yet hasAlpha stays false.
  EXPECT_TRUE(image.isEmoteModel);
  EXPECT_FALSE(image.hasAlpha);
  EXPECT_EQ(AllPixels(image), std::vector<uint32_t>(4, kTransparentPixel));
  EXPECT_EQ(Decode(Bytes{1, 2, 3}, 5, image).error, 100030);  // a sound file
  EXPECT_EQ(Decode(Bytes{1, 2, 3}, 0, image).error, 100030);
}

TEST(DecodeImage, TransparentPixelsReadBackGreyInEveryFormat) {
  // BGRA bytes for a 2 × 1 32-bit BMP. The first pixel has colour 9, 9, 9 but alpha 0, so only
  // normalisation can make it read as kTransparentPixel.
  Bytes bmpPixels = {9, 9, 9, 0, 1, 2, 3, 255};
  test::GifLayout gif = FourColourScreen(2, 1);
  test::GifImage frame;
  frame.width = 2;
  frame.control = true;
  frame.transparentIndex = 2;
  frame.indexes = {2, 0};
  gif.images = {frame};
  const Bytes qcgPicture = {9, 9, 9, 0, 1, 2, 3, 255};
  struct Case {
    const char* name;
    Bytes file;
    uint8_t type;
  };
  const Case cases[] = {
      {"BMP", test::MakeBmp({2, 1, 32, 0, 0, 0, {}, bmpPixels}), kBmp},
      {"PNG", test::MakePng({2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, 0.0, {9, 9, 9, 0, 3, 2, 1, 255}}), kPng},
      {"GIF", test::MakeGif(gif), kGif},
      {"qcg raw", test::MakeQcg(2, 1, qcgPicture, false), kQcg},
      {"qcg zlib", test::MakeQcg(2, 1, qcgPicture, true), kQcg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage image;
    ASSERT_TRUE(Decode(c.file, c.type, image).ok());
    EXPECT_TRUE(image.hasAlpha);
    EXPECT_EQ(PixelAt(image, 0, 0), kTransparentPixel);
    EXPECT_EQ(PixelAt(image, 1, 0) >> 24, 0xFFu);
  }
}

TEST(DecodeImage, NormalisationTouchesOnlyFullyTransparentPixels) {
  Bytes pixels;
  // Every third of 37 pixels, starting with pixel 0, has alpha 0. The others keep alphas such as 1
  // and 2, which must stay untouched.
  for (int i = 0; i < 37; ++i) pixels.insert(pixels.end(), {uint8_t(i), uint8_t(i * 2), 7, uint8_t(i % 3 == 0 ? 0 : i)});
  Bytes want = pixels;
  for (size_t i = 0; i < want.size(); i += 4) {
    // Only the three colour bytes become 0x80, and the alpha byte stays 0. The expected bytes for
    // every other pixel are left as they were.
    if (want[i + 3] == 0) want[i] = want[i + 1] = want[i + 2] = 0x80;
  }
  NormaliseTransparentPixels(pixels.data(), 37);
  EXPECT_EQ(pixels, want);
}

}  // namespace
}  // namespace korvas
