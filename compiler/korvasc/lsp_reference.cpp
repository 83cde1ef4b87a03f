// What the language server tells of the language's fixed names: a command
// (its line of the command table, its parameters with kinds and ranges, the
// prose of docs/command-notes), a parameter and a system variable. The
// texts are built into the program (lsp_embedded.inc, written by the build
// from the same sources the generated docs/commands.md comes from).
#include "lsp_reference.h"

#include <string_view>
#include <utility>

#include "base/command_defs.h"
#include "base/sjis.h"
#include "base/system_variables.h"

namespace korvasc::lsp {

namespace {

#include "lsp_embedded.inc"

// The comment of a command's row in the command table.
std::string_view TableDescription(std::string_view name) {
  // Scans the embedded command table for rows that begin with `COMMAND(`. The row's name is the
  // second comma-separated field with its leading spaces trimmed, and the description is whatever
  // follows `//` on that row.
  const std::string head = "COMMAND(";
  for (size_t at = kCommandTableText.find(head); at != std::string_view::npos;
       at = kCommandTableText.find(head, at + 1)) {
    // A `COMMAND(` in the middle of a line is skipped, so only rows that start with it count.
    if (at > 0 && kCommandTableText[at - 1] != '\n') continue;
    // On a last row with no trailing newline, `end` is npos and substr takes the rest of the text.
    const size_t end = kCommandTableText.find('\n', at);
    const std::string_view row = kCommandTableText.substr(at, end - at);
    const size_t comma = row.find(',');
    const size_t comma2 = row.find(',', comma + 1);
    if (comma == std::string_view::npos || comma2 == std::string_view::npos) continue;
    std::string_view rowName = row.substr(comma + 1, comma2 - comma - 1);
    while (!rowName.empty() && rowName.front() == ' ') rowName.remove_prefix(1);
    // Names are compared exactly, case included.
    if (rowName != name) continue;
    const size_t comment = row.find("//");
    // A matching row without `//` gives an empty text, and the search ends there without looking
    // for a later row.
    if (comment == std::string_view::npos) return {};
    std::string_view text = row.substr(comment + 2);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
  }
  return {};
}

std::string_view Notes(std::string_view name) {
  // Note keys are compared with the name as lowered by SjisLowerAsciiCopy; an empty key never
  // matches.
  const std::string lower = korvas::SjisLowerAsciiCopy(name);
  for (const auto& [note, text] : kCommandNotes) {
    if (!note.empty() && note == lower) return text;
  }
  return {};
}

const char* KindName(korvas::ParamKind kind) {
  switch (kind) {
    case korvas::ParamKind::kInteger:
      return "integer";
    case korvas::ParamKind::kString:
      return "text";
    case korvas::ParamKind::kLocated:
      return "variable or expression";
    case korvas::ParamKind::kNone:
      return "structure";
  }
  return "";
}

// Turns a parameter's range check into the text shown by hover and completion. For example, kRange
// with min 0 and max 1024 gives "0..1024", while kNone gives "" so that callers leave the range
// out.
std::string RangeText(korvas::RangeCheckCode code) {
  const korvas::RangeCheck& r = korvas::kRangeChecks[code];
  switch (r.rule) {
    case korvas::CheckRule::kNone:
      return "";
    case korvas::CheckRule::kAtLeast:
      return ">= " + std::to_string(r.min);
    case korvas::CheckRule::kRange:
      return std::to_string(r.min) + ".." + std::to_string(r.max);
    case korvas::CheckRule::kColourOrNone:
      return "-1 or a colour 0..0xFFFFFF";
    case korvas::CheckRule::kColour:
      return "a colour 0..0xFFFFFF";
    case korvas::CheckRule::kGameX:
      return "0..game width - 1";
    case korvas::CheckRule::kGameY:
      return "0..game height - 1";
    case korvas::CheckRule::kQuadrant:
      return "0..3";
  }
  return "";
}

const char* TypeName(korvas::VarType type) {
  switch (type) {
    case korvas::VarType::kNone:
      return "";
    case korvas::VarType::kInteger:
      return "INT";
    case korvas::VarType::kReal:
      return "FLT";
    case korvas::VarType::kString:
      return "STR";
  }
  return "";
}

}  // namespace

std::string CommandSummary(std::string_view name) { return std::string(TableDescription(name)); }

// The kind alone when there is no range, such as "integer"; otherwise the kind and range joined by
// a comma, such as "integer, 0..1024".
std::string ParameterSummary(const korvas::ParamDef& p) {
  std::string text = KindName(p.kind);
  const std::string range = RangeText(p.check);
  if (!range.empty()) text += ", " + range;
  return text;
}

// Builds a markdown hover: the bold name, the table description after a dash when there is one,
// and a parameter table only when the command has parameters. The notes follow after a blank line.
std::string CommandHover(const korvas::CommandDef& def) {
  std::string text = "**" + std::string(def.name) + "**";
  const std::string_view description = TableDescription(def.name);
  if (!description.empty()) text += " — " + std::string(description);
  text += "\n";
  if (!def.params.empty()) {
    text += "\n| parameter | kind | range |\n|---|---|---|\n";
    for (const korvas::ParamDef& p : def.params) {
      const std::string range = RangeText(p.check);
      text += "| `" + std::string(p.name) + "` | " + KindName(p.kind) + " | " + (range.empty() ? "" : range) + " |\n";
    }
  }
  const std::string_view notes = Notes(def.name);
  if (!notes.empty()) text += "\n" + std::string(notes);
  return text;
}

std::string ParameterHover(const korvas::CommandDef& def, const korvas::ParamDef& p) {
  return "`" + std::string(p.name) + "` of **" + std::string(def.name) + "**: " + ParameterSummary(p);
}

std::string SystemVariableSummary(const korvas::SystemVariable& v) {
  std::string text = std::string(TypeName(v.type)) + " " + v.name;
  // Zero elements means a scalar; a positive count is shown as an array size, so 16 gives `[16]`.
  if (v.elements > 0) text += "[" + std::to_string(v.elements) + "]";
  text += v.access == korvas::Access::kAssignable ? ", assignable" : ", read-only";
  return text;
}

std::string SystemVariableHover(const korvas::SystemVariable& v) {
  return "**" + v.name + "** — system variable (" + SystemVariableSummary(v) + ")\n\n" + v.meaning;
}

}  // namespace korvasc::lsp
