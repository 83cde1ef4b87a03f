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
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>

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
