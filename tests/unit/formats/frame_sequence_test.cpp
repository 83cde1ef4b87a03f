// The frame sequence file: what the writer makes is read back, and damaged
// counts, offsets and lengths are refused.
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "formats/frame_sequence.h"

namespace korvas {
namespace {

TEST(FrameSequenceFile, DamagedFilesAreRefused) {
  SequenceInputFrame f;
  f.colour = {1, 2, 3, 4};
  std::vector<uint8_t> good = WriteFrameSequence(std::span(&f, 1), {1, 2, 3});
  FrameSequence seq;
  ASSERT_TRUE(ReadFrameSequence(good, seq));
  EXPECT_EQ(std::vector<uint8_t>(seq.Colour(0).begin(), seq.Colour(0).end()), f.colour);
  struct Case {
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {{8, 0}, {8, 70000}, {32, 5}, {36, 1000}};  // count, offset, colour length
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    for (int k = 0; k < 4; ++k) bad[c.at + k] = static_cast<uint8_t>(c.value >> (8 * k));
    EXPECT_FALSE(ReadFrameSequence(bad, seq)) << c.at;
  }
  EXPECT_FALSE(ReadFrameSequence(std::vector<uint8_t>(good.begin(), good.begin() + 20), seq));
}

}  // namespace
}  // namespace korvas
