// Error texts come from a title's files: the formatter renders each
// conversion from what was passed, and hostile formats do nothing harmful.
#include "base/message_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvas {
namespace {

// Texts and numbers are passed as ErrorArg values, and each renders by its own kind, so a
// mismatched conversion still prints the value.
TEST(MessageFormat, ConversionsAndHostileFormats) {
  struct Case {
    const char* name;
    std::string format;
    std::vector<ErrorArg> args;
    std::string expected;
  };
  // A width of 999999999 is cut to 4094 spaces before the digit; "%*d" prints the 3 and leaves 9
  // unused; "%.3s" on two double-byte characters keeps only the first 2 bytes, since a third would
  // split the second.
  const std::vector<Case> cases = {
      {"a 64-bit value with its length modifier", "v=%I64d", {ErrorArg(-1234567890123LL)}, "v=-1234567890123"},
      {"a 32-bit length modifier", "[%I32u]", {ErrorArg(7)}, "[7]"},
      {"ll and width", "%5lld|%-4d|", {ErrorArg(42), ErrorArg(3)}, "   42|3   |"},
      {"precision of a real", "%.2f", {ErrorArg(2.5)}, "2.50"},
      {"text by %s, padded", "[%4s][%-4s]", {ErrorArg("ab"), ErrorArg("cd")}, "[  ab][cd  ]"},
      {"a number given to %s", "%s!", {ErrorArg(12)}, "12!"},
      {"text given to %d", "%d!", {ErrorArg("x")}, "x!"},
      {"missing arguments render as nothing", "%s-%d-%f", {ErrorArg("a")}, "a--"},
      {"%n writes nothing and takes nothing", "a%nb%d", {ErrorArg(5)}, "ab5"},
      {"%p prints no pointer", "<%p>", {ErrorArg(5)}, "<>"},
      {"a width from the arguments is not taken", "%*d", {ErrorArg(3), ErrorArg(9)}, "3"},
      {"an enormous width is cut", "%999999999d", {ErrorArg(1)}, std::string(4094, ' ') + "1"},
      {"percent signs", "100%% %", {}, "100% %"},
      {"a Shift-JIS trail byte that is '%'", "\x81%d", {ErrorArg(1)}, "\x81%d"},
      {"precision never splits a double-byte character", "%.3s", {ErrorArg("\x82\xa0\x82\xa2")}, "\x82\xa0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each result is compared whole, so any stray byte, such as a pointer or an unused argument,
    // fails the case.
    EXPECT_EQ(FormatErrorText(c.format, c.args), c.expected);
  }
}

}  // namespace
}  // namespace korvas
