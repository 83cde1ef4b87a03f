// Inflating zlib streams whose unpacked size is known beforehand.
//
// Images, pack entries and save records all announce how many bytes their
// stream unpacks to, so the whole output buffer exists before the first
// byte is decoded. That is the case libdeflate is built for: it decodes
// straight into the buffer without zlib's window and state machine, two to
// three times faster. A good stream decodes to the same bytes either way;
// a stream libdeflate refuses is handed to zlib once more, so that every
// failure is classified exactly as zlib always did (damaged data, a stream
// that unpacks to more than the buffer, one that ends early): callers turn
// these into different error numbers. Streams of unknown size and all
// writing stay with zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvas {

enum class InflateStatus : uint8_t {
  kOk,           // the stream filled `out` exactly
  kDamaged,      // bad data, a wrong checksum or a stream cut short (zlib's Z_DATA_ERROR)
  kTooLong,      // `out` filled up before the stream ended (Z_BUF_ERROR)
  kShort,        // the stream ended before `out` was full
  kOutOfMemory,  // no memory for a decoder
};

// Inflates the zlib stream at the start of `packed` (bytes behind its end
// are ignored) into `out`.
InflateStatus InflateKnownSize(std::span<const uint8_t> packed, std::span<uint8_t> out);

// The same stream through zlib alone: the verdict InflateKnownSize falls
// back to when libdeflate refuses a stream.
InflateStatus InflateWithZlib(std::span<const uint8_t> packed, std::span<uint8_t> out);

}  // namespace korvas
