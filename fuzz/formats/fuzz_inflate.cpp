// Streams of known size: the fast decoder against zlib alone. The first
// two bytes are the announced size; with the lowest bit of the third set,
// the rest is compressed first and then one byte of it changed, so most
// inputs are nearly good streams.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/inflate.h"

namespace {

korvas::InflateStatus ZlibAlone(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out) {
  uint8_t spare = 0;
  uLongf length = out.size();
  uLong consumed = packed.size();
  switch (uncompress2(out.empty() ? &spare : out.data(), &length, packed.data(), &consumed)) {
    case Z_OK:
      return length == out.size() ? korvas::InflateStatus::kOk : korvas::InflateStatus::kShort;
    case Z_BUF_ERROR:
      return korvas::InflateStatus::kTooLong;
    case Z_MEM_ERROR:
      return korvas::InflateStatus::kOutOfMemory;
    default:
      return korvas::InflateStatus::kDamaged;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t announced = data[0] | size_t{data[1]} << 8;
  const bool compressFirst = data[2] & 1;
  const uint8_t change = data[2] >> 1;
  std::vector<uint8_t> packed(data + 3, data + size);
  if (compressFirst) {
    uLongf length = compressBound(static_cast<uLong>(packed.size()));
    std::vector<uint8_t> stream(length);
    if (compress2(stream.data(), &length, packed.data(), static_cast<uLong>(packed.size()), 6) != Z_OK) return 0;
    stream.resize(length);
    if (change != 0) stream[change % stream.size()] ^= change;
    packed = std::move(stream);
  }
  std::vector<uint8_t> fast(announced), slow(announced);
  const korvas::InflateStatus got = korvas::InflateKnownSize(packed, fast);
  if (got != ZlibAlone(packed, slow)) std::abort();
  if (got == korvas::InflateStatus::kOk && fast != slow) std::abort();
  return 0;
}
