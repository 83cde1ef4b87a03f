/*
 * Converts image files between formats chosen by file extension. ImageTypeOfPath maps a path to a
 * type code, and each public entry point checks that code first. ReadImageFile then reads the
 * whole file and decodes it. ConvertToQcg re-encodes the decoded pixels as a QCG file, and
 * ConvertQcgToPng writes them out as PNG. Every step that fails stops the call and leaves a
 * message beginning with the relevant path in `error`.
 */
#include "graphics/decode/image_convert.h"

#include <cstdio>
#include <string_view>

#include "graphics/png_write.h"

namespace korvas {
namespace {

// The type code of a file name's extension (case ignored), 0 when it is not
// an image the converter reads.
uint8_t ImageTypeOfPath(std::string_view path) {
  size_t dot = path.rfind('.');
  // The extension is what follows the last dot, and only if no slash comes after it, so
  // "dir.v2/file" gives 0.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return 0;
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) {
    // Only ASCII letters are lowered, so "PNG" and "Png" both match "png".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  struct Row {
    const char* ext;
    ImageFileType type;
  };
  static constexpr Row kRows[] = {
      {"bmp", ImageFileType::kBmp}, {"png", ImageFileType::kPng}, {"jpg", ImageFileType::kJpeg},
      {"jpeg", ImageFileType::kJpeg}, {"gif", ImageFileType::kGif}, {"qcg", ImageFileType::kQcg},
  };
  for (const Row& row : kRows) {
    if (ext == row.ext) return static_cast<uint8_t>(row.type);
  }
  return 0;
}

std::string DescribeFailure(const std::string& path, const DecodeResult& result) {
  // A decoder message takes precedence over the error code; codes not listed keep "cannot be
  // decoded", and the number is always appended.
  if (result.failure != ImageMessage::kNone) return path + ": " + ImageMessageText(result.failure);
  const char* what = "cannot be decoded";
  switch (result.error) {
    case kErrorOutOfMemory:
      what = "out of memory";
      break;
    case kErrorImageSize:
      what = "width or height outside 1..8192";
      break;
    case kErrorFileRead:
      what = "file is shorter than its header says";
      break;
    case kErrorBmpSignature:
      what = "not a BMP file";
      break;
    case kErrorBmpCompression:
      what = "compressed BMP files are not supported";
      break;
    case kErrorBmpTopDown:
      what = "top-down BMP files are not supported";
      break;
  }
  return path + ": " + what + " (error " + std::to_string(result.error) + ")";
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes.clear();
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  // A read error returns false even though `bytes` keeps what was read before it.
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool ReadImageFile(const std::string& path, DecodedImage& image, std::string& error) {
  uint8_t type = ImageTypeOfPath(path);
  if (type == 0) {
    error = path + ": not an image type the converter reads";
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) {
    error = path + ": cannot be read";
    return false;
  }
  DecodeResult result = DecodeImage(bytes, type, image);
  if (!result.ok()) {
    error = DescribeFailure(path, result);
    return false;
  }
  return true;
}

bool ConvertToQcg(const std::string& in, const std::string& out, QcgStorage storage, std::string& error) {
  uint8_t type = ImageTypeOfPath(in);
  // GIF and QCG inputs are rejected here even though ReadImageFile could decode them.
  if (type != static_cast<uint8_t>(ImageFileType::kPng) && type != static_cast<uint8_t>(ImageFileType::kBmp) &&
      type != static_cast<uint8_t>(ImageFileType::kJpeg)) {
    error = in + ": give a .png, .bmp or .jpg file";
    return false;
  }
  DecodedImage image;
  if (!ReadImageFile(in, image, error)) return false;
  std::vector<uint8_t> file;
  if (!EncodeQcg(image.pixels.data(), image.width, image.height, storage, file)) {
    error = out + ": cannot be encoded";
    return false;
  }
  std::FILE* f = std::fopen(out.c_str(), "wb");
  // Failure to open or a short write both fail; a failing fclose also counts, since buffered bytes
  // may only be written then.
  bool ok = f && std::fwrite(file.data(), 1, file.size(), f) == file.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) error = out + ": cannot be written";
  return ok;
}

bool ConvertQcgToPng(const std::string& in, const std::string& out, std::string& error) {
  if (ImageTypeOfPath(in) != static_cast<uint8_t>(ImageFileType::kQcg)) {
    error = in + ": give a .qcg file";
    return false;
  }
  DecodedImage image;
  if (!ReadImageFile(in, image, error)) return false;
  // Rows are passed as packed, width × 4 bytes apart, with the decoder's alpha flag.
  if (!WritePng(out, image.pixels.data(), image.width, image.height, image.width * 4, image.hasAlpha)) {
    error = out + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace korvas
