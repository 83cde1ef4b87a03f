// Layer exports in the two other formats: 24-bit BMP and baseline JPEG,
// both from 32-bit BGRA rows (top-down, `stride` bytes apart) into memory.
// PNG is in png_write.h.
#pragma once

#include <cstdint>
#include <vector>

namespace korvas {

// A 24-bit bottom-up Windows bitmap without compression:
//
//   offset  size  field
//   0       2     "BM"
//   2       u32   file size: pixel data + 54
//   6       u32   0
//   10      u32   54, the offset of the pixel data
//   14      u32   40, the size of the information header
//   18      i32   width
//   22      i32   height (positive: bottom-up)
//   26      u16   1 plane
//   28      u16   24 bits
//   30      24    zero (no compression, no sizes, no palette)
//   54            rows bottom to top, blue, green, red, each padded to a
//                 multiple of 4 bytes
std::vector<uint8_t> EncodeBmp24(const uint8_t* bgra, int width, int height, int stride);

// A baseline JPEG with three RGB components at `quality` (clamped to
// 1..100); false on a library failure.
bool EncodeJpeg(std::vector<uint8_t>& out, const uint8_t* bgra, int width, int height, int stride, int quality);

}  // namespace korvas
