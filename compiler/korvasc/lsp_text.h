// Positions of the language server: the protocol counts a line's characters
// in UTF-16 code units (or in UTF-8 bytes when the client asks for that),
// the compiler in bytes of its UTF-8 lines. Shift-JIS sources reach both as
// UTF-8 (the compiler converts them when it reads them; an editor sends
// what it shows), so the one conversion is between a UTF-8 line's bytes and
// the client's units. Positions past a line's end or past the last line are
// clamped to the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvasc::lsp {

enum class PositionEncoding { kUtf16, kUtf8 };

// The length in bytes of the UTF-8 sequence that starts with `lead` (1 for
// a stray continuation byte, so a damaged line still advances).
inline size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The client's units before byte `offset` of `line`.
inline size_t UnitsBefore(std::string_view line, size_t offset, PositionEncoding encoding) {
  if (offset > line.size()) offset = line.size();
  if (encoding == PositionEncoding::kUtf8) return offset;
  size_t units = 0;
  for (size_t i = 0; i < offset;) {
    const size_t n = Utf8SequenceLength(static_cast<unsigned char>(line[i]));
    units += n == 4 ? 2 : 1;  // beyond the basic plane: a surrogate pair
    i += n;
  }
  return units;
}

// The byte offset in `line` of the client's unit `units` (clamped to the
// line's end; a unit inside a character gives that character's start).
inline size_t OffsetOfUnits(std::string_view line, size_t units, PositionEncoding encoding) {
  size_t i = 0;
  if (encoding == PositionEncoding::kUtf8) {
    i = units < line.size() ? units : line.size();
    while (i > 0 && i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) --i;
    return i;
  }
  size_t counted = 0;
  while (i < line.size()) {
    const size_t n = Utf8SequenceLength(static_cast<unsigned char>(line[i]));
    const size_t width = n == 4 ? 2 : 1;
    if (counted + width > units) break;
    counted += width;
    i += n;
  }
  return i < line.size() ? i : line.size();
}

// The start of each line of a text in bytes (lines end at '\n'; a '\r'
// before it belongs to no line's characters).
inline std::vector<size_t> LineStarts(std::string_view text) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

// Line `line` of a text without its line end.
inline std::string_view LineOf(std::string_view text, const std::vector<size_t>& starts, size_t line) {
  if (line >= starts.size()) return {};
  size_t begin = starts[line];
  size_t end = line + 1 < starts.size() ? starts[line + 1] - 1 : text.size();
  if (end > begin && text[end - 1] == '\r') --end;
  return text.substr(begin, end - begin);
}

// The byte offset in a whole text of a protocol position, clamped.
inline size_t TextOffset(std::string_view text, const std::vector<size_t>& starts, size_t line, size_t units,
                         PositionEncoding encoding) {
  if (line >= starts.size()) return text.size();
  return starts[line] + OffsetOfUnits(LineOf(text, starts, line), units, encoding);
}

}  // namespace korvasc::lsp
