// The nearest known word to a mistyped one, for "did you mean ...?" hints:
// the script compiler's for labels and parameters, the programs' for their
// options and subcommands.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace korvas {

// The edit distance of two words, ASCII case ignored: insertions, deletions,
// substitutions and swaps of neighbours each count one.
size_t EditDistance(std::string_view a, std::string_view b);

// The candidate nearest to `word`, first of equals; empty when none is
// near: a third of the word's length may differ (at least one character),
// and never the whole word. A candidate equal to the word is passed over.
std::string NearestWord(std::string_view word, std::span<const std::string_view> candidates);

}  // namespace korvas
