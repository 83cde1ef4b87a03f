// BMP files (Windows bitmaps), little-endian.
//
//   offset  size  field
//   0       2     "BM"
//   2       4     file size (not read)
//   6       4     reserved (not read)
//   10      4     offset of the pixel data (at least 11)
//   14      4     size of the information header (40, or 108/124 for the
//                 newer headers; the palette follows the header)
//   18      4     width (int32)
//   22      4     height (int32; negative = rows top-down, refused)
//   26      2     planes (not read)
//   28      2     bits per pixel: 1, 4, 8, 24, 32 (others: not decoded)
//   30      4     compression: must be 0 for 4 and 8 bits
//   34      12    image size, resolution (not read)
//   46      4     colours used (0 = 2^bits)
//   50      4     important colours (not read)
//   14+hdr  4×n   palette: blue, green, red, unused (alpha becomes 0xFF)
//   offset  ...   rows bottom-up, each padded to a multiple of 4 bytes
//
// 32-bit rows are copied as they stand, alpha included, and the image
// carries alpha; every other depth is opaque. Depths the engine does not
// decode (16 bits, for one) keep their size and read as transparent. The
// rows a header declares must be in the file, or the file is refused with
// 104010 before anything is allocated.
#include <algorithm>
#include <cstring>

#include "formats/decoders.h"

namespace korvas {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;

}  // namespace

DecodeResult DecodeBmp(std::span<const uint8_t> data, DecodedImage& image) {
  Bytes file{data};
  if (!file.Has(0, 2) || data[0] != 'B' || data[1] != 'M') return Failure(kErrorBmpSignature);
  if (!file.Has(0, kFileHeaderSize + kInfoHeaderSize)) return Failure(kErrorFileRead);
  uint32_t dataOffset = file.U32(10);
  if (dataOffset < 11) return Failure(kErrorBmpDataOffset);
  uint32_t headerSize = file.U32(14);
  int32_t width = file.I32(18);
  int32_t height = file.I32(22);
  int bits = file.U16(28);
  uint32_t compression = file.U32(30);
  uint32_t coloursUsed = file.U32(46);

  if (width > kMaxImageSide || height > kMaxImageSide) return Failure(kErrorImageSize);
  if (height < 0) return Failure(kErrorBmpTopDown);
  if (!ImageSideOk(width) || !ImageSideOk(height)) return Failure(kErrorImageSize);
  if ((bits == 4 || bits == 8) && compression != 0) return Failure(kErrorBmpCompression);

  const bool decoded = bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
  // The rows the header declares must be there, whatever their depth (a
  // depth without bits still stores one per pixel), before the picture's
  // buffer is allocated.
  const uint64_t storedBits = std::max(bits, 1);
  const uint64_t stride = (static_cast<uint64_t>(width) * storedBits + 31) / 32 * 4;
  if (!file.Has(dataOffset, stride * static_cast<uint64_t>(height))) return Failure(kErrorFileRead);

  uint32_t palette[256];
  std::fill(std::begin(palette), std::end(palette), 0xFF000000u);
  if (bits <= 8 && decoded) {
    size_t capacity = size_t{1} << bits;
    size_t count = coloursUsed == 0 ? capacity : std::min<size_t>(coloursUsed, capacity);
    size_t paletteOffset = kFileHeaderSize + std::max<size_t>(headerSize, kInfoHeaderSize);
    if (!file.Has(paletteOffset, count * 4)) return Failure(kErrorFileRead);
    for (size_t i = 0; i < count; ++i) palette[i] = file.U32(paletteOffset + i * 4) | 0xFF000000u;
  }

  // Every pixel is written below: only the spare row needs clearing.
  if (ErrorNumber error = AllocateImage(image, width, height, Clear::kSpareOnly)) return Failure(error);
  uint8_t* out = image.pixels.data();
  const size_t outStride = static_cast<size_t>(width) * 4;
  if (!decoded) {
    FillPixels(out, static_cast<size_t>(width) * height, kTransparentPixel);
    return {};
  }

  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = data.data() + dataOffset + stride * static_cast<uint64_t>(height - 1 - y);
    uint8_t* dst = out + outStride * static_cast<size_t>(y);
    switch (bits) {
      case 1:
        for (int32_t x = 0; x < width; ++x) {
          uint32_t v = palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
          std::memcpy(dst + x * 4, &v, 4);
        }
        break;
      case 4:
        for (int32_t x = 0; x < width; ++x) {
          uint32_t v = palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
          std::memcpy(dst + x * 4, &v, 4);
        }
        break;
      case 8:
        for (int32_t x = 0; x < width; ++x) std::memcpy(dst + x * 4, &palette[row[x]], 4);
        break;
      case 24:
        for (int32_t x = 0; x < width; ++x) {
          dst[x * 4 + 0] = row[x * 3 + 0];
          dst[x * 4 + 1] = row[x * 3 + 1];
          dst[x * 4 + 2] = row[x * 3 + 2];
          dst[x * 4 + 3] = 0xFF;
        }
        break;
      case 32:
        std::memcpy(dst, row, outStride);
        break;
    }
  }
  if (bits == 32) {
    image.hasAlpha = true;
    NormaliseTransparentPixels(out, static_cast<size_t>(width) * height);
  }
  return {};
}

}  // namespace korvas
