// TEXT_TABLE: a comma-separated text file into a string array, or the
// number of its fields into a number.
//
//   TEXT_TABLE file="data/names.csv" load=1 result=&names
//   TEXT_TABLE file="data/names.csv" count=1 result=n
#include "storage/text_table.h"

#include <string>
#include <vector>

#include "base/sjis.h"
#include "core/command_support.h"
#include "core/engine.h"
#include "storage/disk_paths.h"
#include "storage/file_sources.h"

namespace korvas {

TextTableResult SplitTextTable(std::string_view text, const std::function<void(std::string_view)>& field) {
  // The added CR LF means every line, the last one included, ends in a line end, so the line-end
  // branch stores the final field; "a,b" gives "a" and "b".
  std::string work;
  work.reserve(text.size() + 2);
  work.append(text);
  work += "\r\n";
  const std::string_view all = work;

  TextTableResult result;
  size_t fieldStart = 0, lineStart = 0;
  bool pending = false, doubleQuoted = false, singleQuoted = false, seen = false;
  // A field over 4095 bytes sets the flag and returns false. The caller then returns at once, so
  // the field is not counted and no later field is reached.
  auto store = [&](size_t end) {
    const std::string_view value = all.substr(fieldStart, end - fieldStart);
    if (value.size() > kMaxTextTableField) {
      result.fieldTooLong = true;
      return false;
    }
    field(value);
    ++result.count;
    return true;
  };

  for (size_t i = 0; i < all.size();) {
    // A two-byte character is stepped over whole, so its second byte is never taken for a comma, a
    // quote or a line end.
    const size_t length = SjisCharLength(all, i);
    const char c = all[i];
    if (length == 2) {
      seen = true;
    } else if (c == ',' && !doubleQuoted && !singleQuoted) {
      if (!store(i)) return result;
      fieldStart = i + 1;
      // `pending` records that the line has a comma, so its line end stores the last field.
      // Clearing `seen` lets blanks after the comma be skipped.
      pending = true;
      seen = false;
    } else if (c == '\r' || c == '\n') {
      const size_t next = c == '\r' && i + 1 < all.size() && all[i + 1] == '\n' ? i + 2 : i + 1;
      if (pending) {
        if (!store(i)) return result;
      } else if (i == lineStart) {
        fieldStart = i;
        if (!store(i)) return result;
      }
      fieldStart = lineStart = next;
      pending = doubleQuoted = singleQuoted = seen = false;
      i = next;
      continue;
    } else if (c == '"') {
      doubleQuoted = !doubleQuoted;
      seen = true;
    } else if (c == '\'') {
      singleQuoted = !singleQuoted;
      seen = true;
    } else if ((c == ' ' || c == '\t') && !seen) {
      // Each leading blank or tab moves the field start past it. Once a quote or any other
      // character is seen, later blanks stay in the field.
      fieldStart = i + 1;
    } else {
      seen = true;
    }
    i += length;
  }
  return result;
}

int HandleTextTable(Engine& engine) {
  if (FetchArguments(engine, Opcode::TEXT_TABLE) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  const bool count = ev.Has(kTextTableCount) && ev.Int(kTextTableCount) != 0;
  const bool load = ev.Has(kTextTableLoad) && ev.Int(kTextTableLoad) != 0;
  // With neither flag set, the file is never read.
  if (!count && !load) return 0;

  std::string name = FileCommandName(ev.TextOf(kTextTableFile));
  std::string normalised;
  // Backslashes become slashes for NormaliseName, and the result is turned back afterwards.
  std::string slashes = name;
  SjisReplaceByte(slashes, '\\', '/');
  if (NormaliseName(engine, normalised, slashes, {}, Spaces::kAllowed) < 0) return -1;
  SjisReplaceByte(normalised, '/', '\\');
  std::vector<uint8_t> bytes;
  if (ReadNamedFile(engine, normalised, bytes) != 0) return -1;

  VariableRef out;
  // A missing destination fails only when the evaluator has failed.
  if (!DestinationVariable(engine, kTextTableResult, out)) return ev.failed ? -1 : 0;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  int64_t element = 0;
  bool stored = true;
  const TextTableResult result = SplitTextTable(text, [&](std::string_view value) {
    // After a failed store, nothing more is stored but elements are still counted; the command
    // then returns -1.
    if (load && stored) stored = StoreString(engine, out.number, element, value);
    ++element;
  });
  if (result.fieldTooLong) {
    ReportError(engine, kErrorTextTableField, Fatal::kYes, normalised);
    return -1;
  }
  if (!stored) return -1;
  // With load set, the count is never stored. The count includes the final empty field from the
  // added line end.
  if (!load) return StoreNumber(engine, out, static_cast<int64_t>(result.count)) ? 0 : -1;
  return 0;
}

}  // namespace korvas
