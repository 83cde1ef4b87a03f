/*
 * Builds the error text table by expanding error_numbers.def once, and checks at compile time that
 * its numbers strictly ascend.
 */
#include "base/error_numbers.h"

namespace korvas {
namespace {

#define NONE nullptr
#define SAME nullptr
// A null title, from NONE or SAME, falls back to the built-in text, which may itself be null.
constexpr ErrorTextEntry kEntries[] = {
#define ERROR(constant, number, builtIn, title) {constant, builtIn, (title) ? (title) : (builtIn)},
#include "base/error_numbers.def"
#undef ERROR
};
#undef NONE
#undef SAME

consteval bool Ascending() {
  for (size_t i = 1; i < std::size(kEntries); ++i) {
    if (kEntries[i - 1].number >= kEntries[i].number) return false;
  }
  return true;
}
static_assert(Ascending(), "error_numbers.def must list each number once, in ascending order");

}  // namespace

std::span<const ErrorTextEntry> ErrorTextTable() { return kEntries; }

}  // namespace korvas
