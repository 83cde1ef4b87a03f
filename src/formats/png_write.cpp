/*
 * Encodes blue, green, red, alpha rows as PNG through libpng, either into a file (WritePng) or
 * into a byte vector (EncodePngRgba, which passes the rows and export options to EncodeRows).
 * libpng reports failures by longjmp to the setjmp of whichever function drives it, and its
 * structures are destroyed on every return.
 */
#include "formats/png_write.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace korvas {
namespace {

// libpng's write callback for the vector target: the io pointer is the caller's vector, and each
// block of output is appended in the order libpng emits it.
void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Bytes appended to a vector need no flushing, so libpng's flush request does nothing.
void NoFlush(png_structp) {}

// libpng reports errors by jumping back here; the function owns no C++
// object whose destructor the jump would skip.
bool EncodeRows(png_structp png, png_infop info, const uint8_t* bgra, int width, int height, int stride,
                const PngExportOptions& options) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Levels outside 0..9 are clamped, so 12 becomes 9 and -1 becomes 0.
  png_set_compression_level(png, std::clamp(options.compressionLevel, 0, 9));
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (options.recordGamma) png_set_gAMA(png, info, 1.0 / 2.2);
  png_write_info(png, info);
  // Rows are given blue first; libpng swaps red and blue in each pixel as it writes.
  png_set_bgr(png);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(bgra + static_cast<size_t>(y) * static_cast<size_t>(stride)));
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const uint8_t* bgra, int width, int height, int stride, bool withAlpha) {
  if (width <= 0 || height <= 0) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Later libpng errors also jump here through the default handler; the structures are then freed
  // and the file closed.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  // Each input pixel still has four bytes; the filler setting makes libpng drop the fourth, so the
  // rows need no repacking.
  if (!withAlpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(bgra + static_cast<size_t>(y) * stride));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // fclose writes out the last buffered bytes, so an error it reports fails the call.
  return std::fclose(f) == 0;
}

bool EncodePngRgba(std::vector<uint8_t>& out, const uint8_t* bgra, int width, int height, int stride,
                   const PngExportOptions& options) {
  out.clear();
  if (width <= 0 || height <= 0) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (png && info) {
    png_set_write_fn(png, &out, AppendToVector, NoFlush);
    ok = EncodeRows(png, info, bgra, width, height, stride, options);
  }
  png_destroy_write_struct(&png, &info);
  // A failure, including a jump out of EncodeRows part-way, leaves the vector empty instead of
  // holding a partial file.
  if (!ok) out.clear();
  return ok;
}

}  // namespace korvas
