// Script positions as a title's developer reads them: the source file's
// name beside the game folder and the column a statement starts at.
//
// The compiled scripts keep one source line per instruction; the column is
// read from the source itself, which lies in the game folder when the
// title runs from its sources (development mode). A title without its
// sources simply has no columns.
#pragma once

#include <string>
#include <string_view>

namespace korvas {

struct Engine;

// A compiled script's name (Shift-JIS, `\` between folders) as the
// compiler names the source: UTF-8 with `/`.
std::string SourceDisplayName(std::string_view scriptNameSjis);

// The column (from 1, in characters) of the first character that is not
// blank on line `line` (from 1) of `source` (UTF-8 or Shift-JIS); 0 when
// the source has no such line.
int StatementColumn(std::string_view source, int line);

// The same from the script's source file in the game folder; 0 when it
// cannot be read.
int StatementColumn(const Engine& engine, std::string_view scriptNameSjis, int line);

}  // namespace korvas
