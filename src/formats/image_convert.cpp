/*
 * Reads picture files with the engine's own decoder and converts them to and from .qcg for the
 * command-line tool. ReadImageFile picks the decoder from the path's extension, refuses types that
 * are not pictures before touching the file, reads the file whole and runs DecodeImage.
 * ConvertToQcg and ConvertQcgToPng each check the input extension first, then call ReadImageFile,
 * then encode and write. On every failure path `error` gets one line naming the file and the
 * function returns false.
 */
#include "formats/image_convert.h"

#include <cstdio>
#include <string_view>

#include "formats/png_write.h"
#include "platform/files.h"

namespace korvas {
namespace {

// The type code of a path's extension, as the engine reads it.
FileType ImageTypeOfPath(std::string_view path) { return static_cast<FileType>(FileTypeOf(path)); }

// A failure told by message (the .qcg decoder) wins over the error number; an unlisted number
// still names itself, e.g. "a.jpg: cannot be decoded (error N)" for kErrorJpeg.
std::string DescribeFailure(const std::string& path, const DecodeResult& result) {
  if (result.failure != ImageMessage::kNone) return path + ": " + ImageMessageText(result.failure);
  struct Description {
    ErrorNumber error;
    const char* what;
  };
  static constexpr Description kDescriptions[] = {
      {kErrorOutOfMemory, "out of memory"},
      {kErrorImageSize, "width or height outside 1..8192"},
      {kErrorFileRead, "file is shorter than its header says"},
      {kErrorBmpSignature, "not a BMP file"},
      {kErrorBmpCompression, "compressed BMP files are not supported"},
      {kErrorBmpTopDown, "top-down BMP files are not supported"},
  };
  const char* what = "cannot be decoded";
  for (const Description& d : kDescriptions) {
    if (d.error == result.error) what = d.what;
  }
  return path + ": " + what + " (error " + std::to_string(result.error) + ")";
}

}  // namespace

bool ReadImageFile(const std::string& path, DecodedImage& image, std::string& error) {
  const FileType type = ImageTypeOfPath(path);
  // Types with no picture decoder are refused here, before the file is read at all.
  switch (type) {
    case FileType::kBmp:
    case FileType::kPng:
    case FileType::kJpg:
    case FileType::kGif:
    case FileType::kQcg:
      break;
    case FileType::kOther:
    case FileType::kWav:
    case FileType::kOgg:
    case FileType::kPsd:
    case FileType::kPsb:
      error = path + ": not an image type the converter reads";
      return false;
  }
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(path, bytes) != ReadResult::kOk) {
    error = path + ": cannot be read";
    return false;
  }
  // Default options: no .qcg runner, so the two streams unpack one after the other, and the GIF
  // budgets are the engine's.
  DecodeResult result = DecodeImage(bytes, static_cast<uint8_t>(type), image);
  if (!result.ok()) {
    error = DescribeFailure(path, result);
    return false;
  }
  return true;
}

bool ConvertToQcg(const std::string& in, const std::string& out, QcgStorage storage, std::string& error) {
  const FileType type = ImageTypeOfPath(in);
  // GIF and .qcg files are readable by ReadImageFile but are not accepted as a source here.
  if (type != FileType::kPng && type != FileType::kBmp && type != FileType::kJpg) {
    error = in + ": give a .png, .bmp or .jpg file";
    return false;
  }
  DecodedImage image;
  if (!ReadImageFile(in, image, error)) return false;
  std::vector<uint8_t> file;
  // The decoded pixels are blue, green, red, alpha rows, top-down, exactly width × 4 bytes apart.
  if (!EncodeQcg(image.pixels.data(), image.width, image.height, storage, file)) {
    error = out + ": cannot be encoded";
    return false;
  }
  std::FILE* f = std::fopen(out.c_str(), "wb");
  // The file is closed even when the write fell short, and a failing close also counts as a failed
  // write, since buffered bytes may only reach the disk then.
  bool ok = f && std::fwrite(file.data(), 1, file.size(), f) == file.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) error = out + ": cannot be written";
  return ok;
}

bool ConvertQcgToPng(const std::string& in, const std::string& out, std::string& error) {
  if (ImageTypeOfPath(in) != FileType::kQcg) {
    error = in + ": give a .qcg file";
    return false;
  }
  DecodedImage image;
  if (!ReadImageFile(in, image, error)) return false;
  // The stride is width × 4 because decoders keep the layer row stride exactly; hasAlpha is handed
  // on as the decoder set it.
  if (!WritePng(out, image.pixels.data(), image.width, image.height, image.width * 4, image.hasAlpha)) {
    error = out + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace korvas
