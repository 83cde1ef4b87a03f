// Error reporting by number.
//
// Every script, data and start-up error is reported by number through one
// path. The texts of most numbers ship with the title's compiled files (so a
// title can word its messages); a few storage and memory texts are built in
// and win over the file. A located report starts with the script file and
// line of the current instruction. Only the first report of a run opens the
// error dialog; every report sets the quit flag to its fatal argument.
//
// Numbers have names (base/error_numbers.def); the texts are untrusted
// printf formats rendered by `FormatErrorText` (base/message_format.h).
//
// In development mode (the title was compiled through the compiler link,
// or its debug switch is on) every report also writes one line on stderr
// for the developer, in English and in the form compilers use, whatever
// the dialog's language:
//
//   main.kvs:12:5: run-time error 104060; GOSUBs, outermost first: main.kvs:3:1 > lib/menu.kvs:20:3
//
// (`korvas: run-time error N` when no script runs; the column is left out
// where the source cannot be read).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_numbers.h"
#include "base/message_format.h"

namespace korvas {

struct Engine;

enum class Fatal : uint8_t { kNo = 0, kYes = 1 };

// Where a located report happened.
struct ErrorLocation {
  std::string file;  // script file name; empty when none
  int line = 1;
};

struct ErrorReporter {
  std::string caption = "KORVAS Debug Info.";
  std::map<int32_t, std::string> texts;  // from the compiled error file
  ErrorLocation location;
  bool dialogShown = false;
  bool fatalReported = false;  // a fatal report ended (or will end) the run
  bool lastShown = false;      // the last report had the run's one dialog
  std::string lastMessage;     // the last formatted message (Shift-JIS)
  int32_t lastNumber = 0;
  int reportCount = 0;
};

// Reads zqbin\zqe.qbn into the reporter; 0, or -1 (reported).
int LoadErrorTexts(Engine& engine);
// Parses an error text file in memory; false when damaged.
bool ParseErrorTexts(std::map<int32_t, std::string>& texts, std::span<const uint8_t> file);

// The text for an error number: built-in texts first, then the file's,
// then the internal-error text.
std::string_view ErrorText(const ErrorReporter& reporter, int32_t number);

// A place in the scripts: a script number and a source line.
struct ScriptSpot {
  int script = -1;
  int line = 0;
};
// The current instruction with the GOSUBs that led to it: the calls,
// outermost first, then the instruction itself; empty between tasks.
using ScriptTrail = std::vector<ScriptSpot>;
ScriptTrail CurrentScriptTrail(const Engine& engine);

// One line for the developer: `what` at the trail's last place, after the
// GOSUBs before it ("main.kvs:12:5: what; GOSUBs, outermost first: ...");
// "korvas: what" for an empty trail.
std::string DescribeAtTrail(const Engine& engine, const ScriptTrail& trail, std::string_view what);

// The title runs from its sources (the compiler link) or in debug mode.
bool DevelopmentMode(const Engine& engine);

enum class Located : uint8_t { kNo, kYes };

void ReportErrorWith(Engine& engine, ErrorNumber number, Fatal fatal, Located located, bool formatArgs,
                     std::span<const ErrorArg> args);

template <class... Args>
void ReportError(Engine& engine, ErrorNumber number, Fatal fatal, const Args&... args) {
  const ErrorArg list[] = {ErrorArg(args)..., ErrorArg(0)};
  ReportErrorWith(engine, number, fatal, Located::kYes, true, std::span<const ErrorArg>(list, sizeof...(Args)));
}

template <class... Args>
void ReportErrorPlain(Engine& engine, ErrorNumber number, Fatal fatal, const Args&... args) {
  const ErrorArg list[] = {ErrorArg(args)..., ErrorArg(0)};
  ReportErrorWith(engine, number, fatal, Located::kNo, true, std::span<const ErrorArg>(list, sizeof...(Args)));
}

inline void ReportErrorNoArgs(Engine& engine, ErrorNumber number, Fatal fatal) {
  ReportErrorWith(engine, number, fatal, Located::kYes, false, {});
}

inline void ReportErrorPlainNoArgs(Engine& engine, ErrorNumber number, Fatal fatal) {
  ReportErrorWith(engine, number, fatal, Located::kNo, false, {});
}

}  // namespace korvas
