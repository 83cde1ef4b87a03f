/*
 * Implements ASCII case folding, comparison and byte replacement over Shift-JIS strings. Each
 * function walks the text one character at a time with SjisCharLength, so the trail byte of a
 * two-byte character is never folded or replaced.
 */
#include "base/sjis.h"

namespace korvas {

void SjisLowerAscii(std::string& text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = SjisCharLength(text, i);
    if (n == 1) text[i] = AsciiLower(text[i]);
    i += n;
  }
}

std::string SjisLowerAsciiCopy(std::string_view text) {
  std::string out(text);
  SjisLowerAscii(out);
  return out;
}

bool SjisEqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size();) {
    size_t n = SjisCharLength(a, i);
    // Because the sizes are equal, b can be indexed at a's character boundaries. Two-byte
    // characters must match exactly, so a trail byte that looks like an ASCII letter is never
    // case-folded.
    if (n == 2) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
    } else if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
    i += n;
  }
  return true;
}

void SjisReplaceByte(std::string& text, char from, char to) {
  for (size_t i = 0; i < text.size();) {
    size_t n = SjisCharLength(text, i);
    if (n == 1 && text[i] == from) text[i] = to;
    i += n;
  }
}

bool SjisEndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && SjisEqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace korvas
