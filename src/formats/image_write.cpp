/*
 * Encodes 32-bit BGRA rows into a 24-bit BMP or a baseline JPEG held in memory. EncodeBmp24 writes
 * both headers by hand and copies rows bottom-up, dropping alpha. EncodeJpeg readies the jumping
 * error manager, lets CompressRows drive libjpeg behind its setjmp, then destroys the compressor
 * whatever happened, copies the library's output buffer into `out` and frees it.
 */
#include "formats/image_write.h"

#include <algorithm>
#include <cstdlib>

#include "base/byte_reader.h"
#include "formats/jpeg_errors.h"

namespace korvas {
namespace {

// A 14-byte file header followed by the 40-byte information header.
constexpr size_t kBmpHeadersSize = 54;

// The library jumps back here on an error; nothing here has a destructor.
bool CompressRows(jpeg_compress_struct& info, JumpingErrorManager& errors, const uint8_t* bgra, int width,
                  int height, int stride, int quality, unsigned char** buffer, unsigned long* size, JSAMPLE* row) {
  // A libjpeg error longjmps back here with a nonzero value; the caller still destroys `info`.
  if (setjmp(errors.jump)) return false;
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // TRUE keeps the quantisation tables within baseline limits.
  jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const uint8_t* from = bgra + static_cast<size_t>(info.next_scanline) * static_cast<size_t>(stride);
    for (int x = 0; x < width; ++x) {
      // Red is byte 2 of a BGRA pixel; alpha (byte 3) is left out.
      row[3 * x] = from[4 * x + 2];
      row[3 * x + 1] = from[4 * x + 1];
      row[3 * x + 2] = from[4 * x];
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

std::vector<uint8_t> EncodeBmp24(const uint8_t* bgra, int width, int height, int stride) {
  // Rows are padded up to a multiple of 4: width 5 gives 15 bytes, stored as 16.
  const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
  const size_t pixelBytes = rowBytes * static_cast<size_t>(height);
  std::vector<uint8_t> out(kBmpHeadersSize + pixelBytes, 0);
  out[0] = 'B';
  out[1] = 'M';
  StoreLe32(out.data() + 2, static_cast<uint32_t>(pixelBytes + kBmpHeadersSize));
  StoreLe32(out.data() + 10, static_cast<uint32_t>(kBmpHeadersSize));
  StoreLe32(out.data() + 14, 40);
  StoreLe32(out.data() + 18, static_cast<uint32_t>(width));
  StoreLe32(out.data() + 22, static_cast<uint32_t>(height));
  StoreLe16(out.data() + 26, 1);
  StoreLe16(out.data() + 28, 24);
  for (int y = 0; y < height; ++y) {
    // File row 0 is the bottom image row, as a positive height demands.
    const uint8_t* from = bgra + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride);
    uint8_t* to = out.data() + kBmpHeadersSize + static_cast<size_t>(y) * rowBytes;
    for (int x = 0; x < width; ++x) {
      to[3 * x] = from[4 * x];
      to[3 * x + 1] = from[4 * x + 1];
      to[3 * x + 2] = from[4 * x + 2];
    }
  }
  return out;
}

bool EncodeJpeg(std::vector<uint8_t>& out, const uint8_t* bgra, int width, int height, int stride, int quality) {
  out.clear();
  // Sizes of zero or less never reach the library.
  if (width <= 0 || height <= 0) return false;
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
  jpeg_compress_struct info{};
  JumpingErrorManager errors{};
  info.err = UseJumpingErrors(errors);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = CompressRows(info, errors, bgra, width, height, stride, quality, &buffer, &size, row.data());
  // Runs on success and after a jump alike; the buffer jpeg_mem_dest grew is then released with
  // free.
  jpeg_destroy_compress(&info);
  if (ok && buffer) out.assign(buffer, buffer + size);
  std::free(buffer);
  return ok;
}

}  // namespace korvas
