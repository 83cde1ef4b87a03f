/*
 * Builds, records and shows the engine's run-time error messages. Error texts come from two
 * tables: built-in texts, converted once to Shift-JIS on first use, and the numbered texts that
 * LoadErrorTexts reads from the error-text file. ErrorText looks in the built-in table first, then
 * in the file's table. ReportErrorWith formats the chosen text and, when asked and a task is
 * current, puts the script file and line in front of it. It then records the report on the
 * ErrorReporter, sets the run's quit flag, writes a GOSUB trail to stderr in development mode and
 * hands the message to ShowErrorDialog.
 */
#include "core/errors.h"

#include <algorithm>
#include <cstdio>

#include "base/byte_reader.h"
#include "base/sjis.h"
#include "base/text_codec.h"
#include "core/engine.h"
#include "devmode/compiler_link.h"
#include "devmode/editor_jump.h"
#include "devmode/source_position.h"
#include "shell/windows.h"
#include "storage/file_sources.h"

namespace korvas {
namespace {

// ErrorText returns this text when a number is in neither table.
constexpr const char* kUnknownNumberText =
    "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";
// FormatLocationPrefix fills this format: the %s gets the script file and the %d gets the line.
constexpr const char* kLocationPrefix = "[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n";
constexpr const char* kEditButton = "編集(&E)";
constexpr const char* kExitButton = "終了(&X)";

struct SjisTexts {
  std::map<int32_t, std::string> builtins;
  std::string unknown;
  std::string prefix;
};

// The static is built on the first call and then kept. Converting the UTF-8 constants here gives
// them the same Shift-JIS encoding as the file's texts, and the dialog converts the joined message
// back to UTF-8.
const SjisTexts& Texts() {
  static const SjisTexts texts = [] {
    SjisTexts t;
    for (const ErrorTextEntry& e : ErrorTextTable()) {
      if (e.builtIn) t.builtins[e.number] = Utf8ToSjis(e.builtIn);
    }
    t.unknown = Utf8ToSjis(kUnknownNumberText);
    t.prefix = Utf8ToSjis(kLocationPrefix);
    return t;
  }();
  return texts;
}

std::string FormatLocationPrefix(const std::string& file, int line) {
  ErrorArg args[] = {ErrorArg(file), ErrorArg(line)};
  return FormatErrorText(Texts().prefix, args);
}

// This fails when no task is current, which FrameStep arranges between passes, or when the script
// list is not loaded. The line stays 1 when the instruction index falls outside code->lines.
bool CurrentLocation(const Engine& engine, ErrorLocation& location) {
  const Interpreter& interp = engine.interp;
  if (!interp.task || !engine.scripts.listLoaded) return false;
  location.file = std::string(engine.scripts.ScriptName(interp.task->scriptNumber));
  location.line = 1;
  const ScriptCode* code = interp.task->code;
  if (code && interp.instruction >= 0 && static_cast<size_t>(interp.instruction) < code->lines.size()) {
    location.line = code->lines[static_cast<size_t>(interp.instruction)];
  }
  return true;
}

void ShowErrorDialog(Engine& engine, const std::string& message) {
  ErrorReporter& r = engine.errors;
  // Once dialogShown is set, later reports are only recorded. They leave lastShown false, and
  // RunEngine then prints the last one on stderr.
  if (r.dialogShown) return;
  r.dialogShown = true;
  engine.platform.SetCursorVisible(true);

  MessageBoxDesc box;
  box.owner = engine.windows.slots[0].handle;
  box.caption = SjisToUtf8(r.caption);
  box.text = SjisToUtf8(message);
  box.icon = MessageBoxIcon::kError;
  bool canEdit = engine.config.debug != 0 && !r.location.file.empty();
  if (canEdit) {
    box.customButtons = {kEditButton, kExitButton};
    box.customButtonWords = {"edit", "exit"};
    box.defaultButton = 0;
  } else {
    box.customButtons = {kExitButton};
    box.customButtonWords = {"exit"};
    box.defaultButton = 0;
  }
  // Button index 0 is Edit when it is offered. Edit opens the editor and shows the box again,
  // while Exit, or a box with Exit alone, ends the loop.
  for (;;) {
    MessageBoxAnswer answer = engine.platform.ShowMessageBox(box);
    if (!canEdit || answer.customChoice != 0) break;
    // The edit button opens the script in the developer's editor and
    // leaves the dialog open. Without windows nobody could press Exit.
    OpenInEditor(engine, r.location.file, r.location.line);
    if (!engine.platform.HasFeature(PlatformFeature::kWindows)) break;
  }
}

std::string DescribeSpot(const Engine& engine, const ScriptSpot& spot) {
  const std::string_view name = engine.scripts.ScriptName(spot.script);
  std::string out = SourceDisplayName(name) + ":" + std::to_string(spot.line);
  if (const int column = StatementColumn(engine, name, spot.line); column > 0) out += ":" + std::to_string(column);
  return out;
}

}  // namespace

// The trail runs outermost first: each call frame's return script and call line, then the current
// spot last, and null frames are skipped. With a callDepth of 2 it holds three spots.
ScriptTrail CurrentScriptTrail(const Engine& engine) {
  ErrorLocation here;
  if (!CurrentLocation(engine, here)) return {};
  const TaskRecord& task = *engine.interp.task;
  ScriptTrail trail;
  trail.reserve(static_cast<size_t>(task.callDepth) + 1);
  for (int k = 0; k < task.callDepth; ++k) {
    const CallFrame* frame = task.calls[static_cast<size_t>(k)].get();
    if (frame) trail.push_back({frame->returnScript, frame->callLine});
  }
  trail.push_back({task.scriptNumber, here.line});
  return trail;
}

// For a trail {A:10, B:20, C:5} the result is "C:5: what; GOSUBs, outermost first: A:10 > B:20".
std::string DescribeAtTrail(const Engine& engine, const ScriptTrail& trail, std::string_view what) {
  if (trail.empty()) return "korvas: " + std::string(what);
  std::string out = DescribeSpot(engine, trail.back()) + ": " + std::string(what);
  for (size_t k = 0; k + 1 < trail.size(); ++k) {
    out += k == 0 ? "; GOSUBs, outermost first: " : " > ";
    out += DescribeSpot(engine, trail[k]);
  }
  return out;
}

bool DevelopmentMode(const Engine& engine) { return engine.compilerLink.linked || engine.config.debug != 0; }

// zqbin\zqe.qbn, the error texts (little-endian):
//
//   offset  size  content
//   0       8     header, not examined
//   8       4     C: number of texts (i32)
//   12      4     not examined
//   16      ...   C records: i32 error number, NUL-terminated text (a
//                 printf-style format)
bool ParseErrorTexts(std::map<int32_t, std::string>& texts, std::span<const uint8_t> file) {
  texts.clear();
  ByteReader in(file, 8);
  const int32_t count = in.I32();
  in.Skip(4);
  // Each record takes at least 5 bytes, a 4-byte number and a NUL. A count above remaining/5 is
  // therefore rejected before the loop starts: 100 bytes left allow at most 20 records.
  if (!in.ok() || count < 0 || static_cast<size_t>(count) > in.remaining() / 5) return false;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t number = in.I32();
    std::string_view text = in.CString();
    if (!in.ok()) return false;
    // emplace keeps the first text when a number appears twice.
    texts.emplace(number, std::string(text));
  }
  return true;
}

int LoadErrorTexts(Engine& engine) {
  constexpr const char* kName = "zqbin\\zqe.qbn";
  std::vector<uint8_t> data;
  if (ReadNamedFile(engine, kName, data) != 0) return -1;
  // Clearing the table drops records parsed before the failure. The report below then takes its
  // text from the built-in table or falls back to the unknown-number text.
  if (!ParseErrorTexts(engine.errors.texts, data)) {
    engine.errors.texts.clear();
    ReportErrorPlain(engine, kErrorFileRead, Fatal::kYes, kName);
    return -1;
  }
  return 0;
}

std::string_view ErrorText(const ErrorReporter& reporter, int32_t number) {
  const SjisTexts& texts = Texts();
  if (auto it = texts.builtins.find(number); it != texts.builtins.end()) return it->second;
  if (auto it = reporter.texts.find(number); it != reporter.texts.end()) return it->second;
  return texts.unknown;
}

void ReportErrorWith(Engine& engine, ErrorNumber number, Fatal fatal, Located located, bool formatArgs,
                     std::span<const ErrorArg> args) {
  ErrorReporter& r = engine.errors;
  std::string message;
  if (located == Located::kYes && CurrentLocation(engine, r.location)) {
    message = FormatLocationPrefix(r.location.file, r.location.line);
  } else {
    // A location left over from an earlier report would offer Edit on a stale file, so it is reset
    // here.
    r.location = ErrorLocation{};
  }
  // When formatArgs is false, the text is formatted with no arguments.
  message += FormatErrorText(ErrorText(r, number), formatArgs ? args : std::span<const ErrorArg>());

  r.lastMessage = message;
  r.lastNumber = number;
  ++r.reportCount;
  // These flags are set from this report alone, so a non-fatal report that follows a fatal one
  // clears both fatalReported and quit.
  r.fatalReported = fatal == Fatal::kYes;
  r.lastShown = !r.dialogShown;
  engine.run.quit = fatal == Fatal::kYes;
  Trace(engine, "error %d%s", number, fatal == Fatal::kYes ? " (fatal)" : "");
  if (DevelopmentMode(engine)) {
    const ScriptTrail trail = located == Located::kYes ? CurrentScriptTrail(engine) : ScriptTrail{};
    std::fprintf(stderr, "%s\n", DescribeAtTrail(engine, trail, "run-time error " + std::to_string(number)).c_str());
    std::fflush(stderr);
  }
  ShowErrorDialog(engine, message);
}

}  // namespace korvas
