/*
 * Computes a case-insensitive edit distance that also counts a swap of neighbouring letters as one
 * edit, then picks the closest candidate within a limit that grows with the word's length.
 */
#include "base/nearest_word.h"

#include <algorithm>
#include <vector>

namespace korvas {

size_t EditDistance(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // An adjacent swap costs one step from d[i-2][j-2], so "ab" against "ba" gives 1 rather than
      // the 2 that two substitutions would cost.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

std::string NearestWord(std::string_view word, std::span<const std::string_view> candidates) {
  // A 7-letter word may differ in (7+1)/3 = 2 edits; starting best at limit+1 turns the limit into
  // the first bar a candidate must pass.
  const size_t limit = std::max<size_t>(1, (word.size() + 1) / 3);
  size_t best = limit + 1;
  std::string_view found;
  for (std::string_view c : candidates) {
    if (c.empty() || c == word) continue;
    const size_t distance = EditDistance(word, c);
    // The strict comparison keeps the first of equally near candidates, and a distance equal to
    // the word's length is refused.
    if (distance < best && distance < word.size()) {
      best = distance;
      found = c;
    }
  }
  return std::string(found);
}

}  // namespace korvas
