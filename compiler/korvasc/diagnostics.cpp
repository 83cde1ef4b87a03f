/*
 * Turns source bytes into UTF-8 lines and records each reported mistake. SourceFromBytes drops a
 * UTF-8 byte-order mark and keeps valid UTF-8 as it is, converting anything else from Shift-JIS,
 * then splits on '\n' and trims a trailing '\r'. Diagnostics counts errors and warnings and keeps,
 * for each report, both the printed head line and a structured record. It prints the head, the
 * source line and a caret only when it was given an output stream.
 */
#include "diagnostics.h"

#include <fstream>
#include <iterator>

#include "base/text_codec.h"

namespace korvasc {

SourceFile SourceFromBytes(std::string_view bytes, std::string displayName) {
  SourceFile file;
  file.displayName = std::move(displayName);
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::string text = korvas::IsValidUtf8(bytes) ? std::string(bytes) : korvas::SjisToUtf8(bytes);
  size_t start = 0;
  // The `<=` makes text without a final newline still yield its last line. For example "a\nb"
  // gives ["a","b"], and "a\nb\n" gives ["a","b",""] before the trim below.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    file.lines.push_back(std::move(line));
    start = end + 1;
  }
  // Only one trailing empty entry is removed, so "a\n\n" keeps ["a",""]. Empty input first yields
  // one empty line, and this step drops it, giving zero lines.
  if (!file.lines.empty() && file.lines.back().empty()) file.lines.pop_back();
  return file;
}

bool LoadSourceFile(const std::string& path, std::string displayName, SourceFile& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // `bad()` separates a real read failure from the normal end-of-file state that the iterator copy
  // leaves behind.
  if (in.bad()) return false;
  out = SourceFromBytes(bytes, std::move(displayName));
  return true;
}

namespace {

// Characters (not bytes) before a byte offset of a UTF-8 line.
size_t CharacterColumn(std::string_view line, size_t byteOffset) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each character is
  // counted once, at its lead byte. For example, a 3-byte character followed by 'x' gives column 1
  // for byte offset 3. An offset past the line stops at the line's length.
  size_t column = 0;
  for (size_t i = 0; i < byteOffset && i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

}  // namespace

void Diagnostics::Error(const SourceFile& file, int line, size_t column, std::string_view message) {
  ++errorCount_;
  Show(file, line, column, "error", message);
}

void Diagnostics::Warning(const SourceFile& file, int line, size_t column, std::string_view message) {
  ++warningCount_;
  Show(file, line, column, "warning", message);
}

void Diagnostics::Show(const SourceFile& file, int line, size_t column, std::string_view severity,
                       std::string_view message) {
  // A line number outside the file yields an empty text, so the head still prints and the caret
  // sits on an empty line.
  std::string_view text = line >= 1 && static_cast<size_t>(line) <= file.lines.size()
                              ? std::string_view(file.lines[static_cast<size_t>(line - 1)])
                              : std::string_view();
  size_t charColumn = CharacterColumn(text, column);
  std::string head = file.displayName + ":" + std::to_string(line) + ":" + std::to_string(charColumn + 1) +
                     ": " + std::string(severity) + ": " + std::string(message);
  messages_.push_back(head);
  // The record keeps the 0-based byte column, while the head line shows the 1-based character
  // column.
  records_.push_back(DiagnosticRecord{file.displayName, line, column, severity == "warning", std::string(message)});
  if (!out_) return;
  std::string caret;
  for (size_t i = 0; i < charColumn; ++i) caret += ' ';
  std::fprintf(out_, "%s\n    %.*s\n    %s^\n", head.c_str(), static_cast<int>(text.size()), text.data(),
               caret.c_str());
}

void Diagnostics::Error(std::string_view where, std::string_view message) {
  ++errorCount_;
  std::string head = std::string(where) + ": error: " + std::string(message);
  messages_.push_back(head);
  records_.push_back(DiagnosticRecord{std::string(where), 0, 0, false, std::string(message)});
  if (out_) std::fprintf(out_, "%s\n", head.c_str());
}

}  // namespace korvasc
