// The decoders behind DecodeImage, one per format, and the bounded reads
// they share. Each fills a DecodedImage and returns its DecodeResult; none
// reports anything itself.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/byte_reader.h"
#include "formats/image.h"

namespace korvas {

DecodeResult DecodeBmp(std::span<const uint8_t> bytes, DecodedImage& image);
DecodeResult DecodePng(std::span<const uint8_t> bytes, DecodedImage& image);
DecodeResult DecodeJpeg(std::span<const uint8_t> bytes, DecodedImage& image);
DecodeResult DecodeGif(std::span<const uint8_t> bytes, DecodedImage& image, size_t frameBudget, size_t screenBudget);
DecodeResult DecodeQcg(std::span<const uint8_t> bytes, DecodedImage& image, const QcgStreamRunner& runner);
DecodeResult DecodePsd(std::span<const uint8_t> bytes, DecodedImage& image);

// A width or height an image may have.
inline bool ImageSideOk(int64_t side) { return side >= 1 && side <= kMaxImageSide; }

inline DecodeResult Failure(ErrorNumber error) {
  DecodeResult r;
  r.error = error;
  return r;
}

static_assert(std::endian::native == std::endian::little, "the pixel and file layouts assume a little-endian host");

// Little-endian reads at an offset; `Has` says whether the bytes are there.
struct Bytes {
  std::span<const uint8_t> data;

  bool Has(uint64_t offset, uint64_t count) const { return offset <= data.size() && count <= data.size() - offset; }
  uint16_t U16(size_t at) const { return LoadLe16(data.data() + at); }
  uint32_t U32(size_t at) const { return LoadLe32(data.data() + at); }
  int32_t I32(size_t at) const { return static_cast<int32_t>(U32(at)); }
  uint32_t U32BigEndian(size_t at) const {
    return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 | data[at + 3];
  }
};

}  // namespace korvas
