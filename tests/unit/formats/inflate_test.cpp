// Streams of known size: the fast decoder must give zlib's bytes and zlib's
// verdict for every stream, good or damaged, since callers turn the
// verdicts into different error numbers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "formats/inflate.h"

namespace korvas {
namespace {

using Bytes = std::vector<uint8_t>;

// Sizes the buffer with compressBound, then shrinks it to the length compress2 writes back; level
// 0 makes stored blocks, so the stream is uncompressed and over 65535 bytes needs several of them.
Bytes Compress(const Bytes& data, int level) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  Bytes packed(length);
  EXPECT_EQ(compress2(packed.data(), &length, data.data(), static_cast<uLong>(data.size()), level), Z_OK);
  packed.resize(length);
  return packed;
}

TEST(Inflate, EveryStreamGetsZlibsBytesAndVerdict) {
  Bytes text;
  // Runs of letters mixed with the bytes 0 to 2, so level 6 finds some repeats but not one trivial
  // run.
  for (int i = 0; i < 70000; ++i) text.push_back(static_cast<uint8_t>((i * 7919) % 251 < 40 ? 'a' + i % 26 : i % 3));
  const Bytes good = Compress(text, 6);
  const Bytes stored = Compress(text, 0);
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  Bytes badChecksum = good;
  // The last four bytes of a zlib stream are its Adler-32 checksum, so this damages only the
  // checksum.
  badChecksum.back() ^= 1;
  Bytes trailing = good;
  trailing.insert(trailing.end(), {1, 2, 3, 4});
  Bytes presetDictionary = good;
  // Sets the FDICT bit in the zlib header's flag byte; with no dictionary given, this case expects
  // kDamaged.
  presetDictionary[1] |= 0x20;

  struct Case {
    const char* what;
    Bytes packed;
    // The output size the decoders are told to fill exactly.
    size_t announced;
    InflateStatus expected;
  };
  const size_t n = text.size();
  const Case cases[] = {
      {"good", good, n, InflateStatus::kOk},
      {"stored blocks", stored, n, InflateStatus::kOk},
      {"bytes behind the stream", trailing, n, InflateStatus::kOk},
      {"announced too small", good, n - 1, InflateStatus::kTooLong},
      {"announced too large", good, n + 1, InflateStatus::kShort},
      {"nothing announced", good, 0, InflateStatus::kDamaged},
      {"a byte flipped", flipped, n, InflateStatus::kDamaged},
      {"a wrong checksum", badChecksum, n, InflateStatus::kDamaged},
      {"a preset dictionary", presetDictionary, n, InflateStatus::kDamaged},
      {"cut in the middle", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), n,
       InflateStatus::kDamaged},
      {"cut before the checksum", Bytes(good.begin(), good.end() - 4), n, InflateStatus::kTooLong},
      {"empty input", Bytes{}, n, InflateStatus::kDamaged},
      {"an empty stream", Compress({}, 6), 0, InflateStatus::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each decoder gets its own buffer of exactly the announced size.
    Bytes fast(c.announced), slow(c.announced);
    const InflateStatus got = InflateKnownSize(c.packed, fast);
    EXPECT_EQ(got, InflateWithZlib(c.packed, slow));
    EXPECT_EQ(got, c.expected);
    // Bytes are compared only when the verdict is kOk.
    if (got == InflateStatus::kOk) {
      EXPECT_EQ(fast, slow);
    }
  }
}

}  // namespace
}  // namespace korvas
