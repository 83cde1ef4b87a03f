#include "formats/inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <memory>

namespace korvas {
namespace {

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Both decoders want somewhere to write even when nothing is due.
uint8_t* OutputOf(std::span<uint8_t> out, uint8_t& spare) { return out.empty() ? &spare : out.data(); }

}  // namespace

InflateStatus InflateWithZlib(std::span<const uint8_t> packed, std::span<uint8_t> out) {
  uint8_t spare = 0;
  uLongf length = out.size();
  uLong consumed = packed.size();
  switch (uncompress2(OutputOf(out, spare), &length, packed.data(), &consumed)) {
    case Z_OK:
      return length == out.size() ? InflateStatus::kOk : InflateStatus::kShort;
    case Z_BUF_ERROR:
      return InflateStatus::kTooLong;
    case Z_MEM_ERROR:
      return InflateStatus::kOutOfMemory;
    default:
      return InflateStatus::kDamaged;
  }
}

InflateStatus InflateKnownSize(std::span<const uint8_t> packed, std::span<uint8_t> out) {
  // A decoder is a few tens of kilobytes and belongs to one thread at a
  // time; making one per stream costs nothing beside the stream itself.
  const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decoder(libdeflate_alloc_decompressor());
  if (decoder) {
    uint8_t spare = 0;
    if (libdeflate_zlib_decompress(decoder.get(), packed.data(), packed.size(), OutputOf(out, spare), out.size(),
                                   nullptr) == LIBDEFLATE_SUCCESS) {
      return InflateStatus::kOk;
    }
  }
  return InflateWithZlib(packed, out);
}

}  // namespace korvas
