/*
 * Maps a compiled script name to its source file name and finds where a statement starts on a
 * given source line, reading the source from the game folder. Columns count characters, so a
 * multibyte blank counts as one.
 */
#include "devmode/source_position.h"

#include <vector>

#include "base/text_codec.h"
#include "core/engine.h"
#include "platform/files.h"

namespace korvas {

std::string SourceDisplayName(std::string_view scriptNameSjis) {
  std::string name = SjisToUtf8(scriptNameSjis);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

int StatementColumn(std::string_view source, int line) {
  if (line < 1) return 0;
  if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
  size_t at = 0;
  for (int n = 1; n < line; ++n) {
    at = source.find('\n', at);
    if (at == std::string_view::npos) return 0;
    ++at;
  }
  // Blanks: space, tab and the ideographic space (UTF-8 or Shift-JIS),
  // each one character.
  int column = 1;
  // Example: a line that starts with two spaces and then a UTF-8 ideographic space gives column 4.
  for (;;) {
    const std::string_view rest = source.substr(at);
    if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) {
      at += 1;
    } else if (rest.substr(0, 3) == "\xE3\x80\x80") {
      at += 3;
    } else if (rest.substr(0, 2) == "\x81\x40") {
      at += 2;
    } else {
      return column;
    }
    ++column;
  }
}

int StatementColumn(const Engine& engine, std::string_view scriptNameSjis, int line) {
  std::vector<uint8_t> bytes;
  // The game folder is joined directly to the name, so it must end in '/'. An unreadable source
  // gives 0, just like a missing line.
  if (ReadWholeFile(engine.process.gameFolder + SourceDisplayName(scriptNameSjis), bytes) != ReadResult::kOk) {
    return 0;
  }
  return StatementColumn(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), line);
}

}  // namespace korvas
