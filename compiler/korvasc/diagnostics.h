// Source files and diagnostics.
//
// Sources arrive as UTF-8 or Shift-JIS; the compiler works on UTF-8 lines
// (so columns count characters the writer sees) and converts texts to
// Shift-JIS only when it emits them. Every mistake is reported in the form
// compilers have taught writers to read:
//
//   script/main.kvs:12:5: error: unknown parameter 'colour' of LAYER
//       LAYER colour=1
//             ^
//
// Reporting never stops the compiler: it goes on with the next line, so one
// run shows every mistake; the caller checks `errorCount` at the end. A
// warning is shown the same way with "warning:" and fails nothing.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korvasc {

struct SourceFile {
  std::string displayName;         // relative path, as messages show it
  std::vector<std::string> lines;  // UTF-8, without line ends
};

// Reads a source file, converting Shift-JIS to UTF-8 when the bytes are not
// valid UTF-8 (a UTF-8 byte-order mark is dropped). False when unreadable.
bool LoadSourceFile(const std::string& path, std::string displayName, SourceFile& out);
// The same from bytes in memory.
SourceFile SourceFromBytes(std::string_view bytes, std::string displayName);

// One reported mistake as data, for tools that show it themselves (the
// language server): where it is and what it says, the same as the printed
// head line.
struct DiagnosticRecord {
  std::string file;      // the source's display name (or the `where` of a line-less error)
  int line = 0;          // 1-based; 0 for an error that belongs to no line
  size_t column = 0;     // 0-based byte offset into the UTF-8 line
  bool warning = false;
  std::string message;
};

class Diagnostics {
 public:
  // With a null `out`, nothing is printed: the records and messages still
  // keep every report.
  explicit Diagnostics(std::FILE* out = stderr) : out_(out) {}
  // line is 1-based; column is a 0-based byte offset into the UTF-8 line
  // (printed 1-based, in characters).
  void Error(const SourceFile& file, int line, size_t column, std::string_view message);
  // An error that belongs to no line (a missing file, a missing label).
  void Error(std::string_view where, std::string_view message);
  // A warning, shown as an error is ("warning:" in place of "error:"); it
  // does not make the compilation fail.
  void Warning(const SourceFile& file, int line, size_t column, std::string_view message);
  int errorCount() const { return errorCount_; }
  int warningCount() const { return warningCount_; }
  const std::vector<std::string>& messages() const { return messages_; }
  const std::vector<DiagnosticRecord>& records() const { return records_; }

 private:
  void Show(const SourceFile& file, int line, size_t column, std::string_view severity, std::string_view message);

  std::FILE* out_;
  int errorCount_ = 0;
  int warningCount_ = 0;
  std::vector<std::string> messages_;  // first lines, for tests
  std::vector<DiagnosticRecord> records_;
};

}  // namespace korvasc
