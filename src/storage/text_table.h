// Comma-separated text tables (TEXT_TABLE).
//
// A title keeps lists of names, messages or parameters in a plain Shift-JIS
// text file, one row per line and fields separated by commas, and reads it
// into a string array. The reader scans the text once, a two-byte character
// always as one unit:
//
//   - a "," outside double and single quotes ends a field;
//   - a line end (CR LF, CR or LF) ends the line's last field, but only on a
//     line that had a comma; a line with nothing at all on it gives one
//     empty field; a line without commas gives nothing;
//   - quotes toggle their state and stay in the field; a line end closes
//     them, so a quote left open never swallows the next line;
//   - blanks and tabs before a field's first other character are dropped.
//
// A CR LF is added to the end of the text first, so a table whose last line
// ends normally yields one final empty field.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace korvas {

struct Engine;

// The longest field a string variable can take.
inline constexpr size_t kMaxTextTableField = 4095;

struct TextTableResult {
  size_t count = 0;        // fields found (all of them, stored or not)
  bool fieldTooLong = false;  // a field passed kMaxTextTableField (not stored)
};

// Splits `text` (without the added line end, which this adds) and calls
// `field` with each field in order. Stops at the first field that is too
// long.
TextTableResult SplitTextTable(std::string_view text, const std::function<void(std::string_view)>& field);

}  // namespace korvas
