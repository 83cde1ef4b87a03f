// The "did you mean" helper the compiler and the programs' option parsers
// share.
#include "base/nearest_word.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace korvas {
namespace {

TEST(NearestWord, EditDistanceCountsEachStepOnce) {
  struct Case {
    std::string_view a, b;
    size_t expected;
  };
  const Case cases[] = {
      {"", "", 0},          {"frames", "frames", 0}, {"frames", "FRAMES", 0},  // case is ignored
      {"frmaes", "frames", 1},                                               // a swap of neighbours
      {"frame", "frames", 1},  {"framez", "frames", 1}, {"", "abc", 3},   {"kitten", "sitting", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a), c.expected) << c.b << " / " << c.a;
  }
}

TEST(NearestWord, SuggestsOnlyNearCandidates) {
  constexpr std::string_view kOptions[] = {"--frames", "--game", "--headless", "--help", "--version", "--screenshot"};
  struct Case {
    std::string_view word;
    std::string expected;
  };
  const Case cases[] = {
      {"--frmaes", "--frames"},     {"--fames", "--frames"},   {"--verison", "--version"},
      {"--screnshot", "--screenshot"}, {"--hepl", "--help"},   {"--headles", "--headless"},
      {"--colour", ""},             // nothing near
      {"--help", ""},               // the word itself is no suggestion
      {"x", ""},                    // never the whole word
  };
  for (const Case& c : cases) EXPECT_EQ(NearestWord(c.word, kOptions), c.expected) << c.word;
}

}  // namespace
}  // namespace korvas
