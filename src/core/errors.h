// Error reporting by number.
//
// Every script, data and start-up error is reported by number through one
// path. The texts of most numbers ship with the title's compiled files (so a
// title can word its messages); a few storage and memory texts are built in
// and win over the file. A located report starts with the script file and
// line of the current instruction. Only the first report of a run opens the
// error dialog; every report sets the quit flag to its fatal argument.
//
// The texts are printf-style formats that come from a file, so they are not
// trusted: `FormatErrorText` takes typed arguments and renders each
// conversion from what was actually passed (a missing argument renders as
// nothing, a %s given a number renders the number), never reading past them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace korvas {

struct Engine;

enum class Fatal : uint8_t { kNo = 0, kYes = 1 };

class ErrorArg {
 public:
  enum class Type : uint8_t { kInteger, kReal, kText };
  ErrorArg(int v) : type_(Type::kInteger), integer_(v) {}
  ErrorArg(unsigned v) : type_(Type::kInteger), integer_(v) {}
  ErrorArg(long v) : type_(Type::kInteger), integer_(v) {}
  ErrorArg(long long v) : type_(Type::kInteger), integer_(v) {}
  ErrorArg(unsigned long v) : type_(Type::kInteger), integer_(static_cast<int64_t>(v)) {}
  ErrorArg(double v) : type_(Type::kReal), real_(v) {}
  ErrorArg(std::string_view v) : type_(Type::kText), text_(v) {}
  ErrorArg(const char* v) : type_(Type::kText), text_(v ? v : "") {}
  ErrorArg(const std::string& v) : type_(Type::kText), text_(v) {}

  Type type() const { return type_; }
  int64_t integer() const { return integer_; }
  double real() const { return real_; }
  std::string_view text() const { return text_; }

 private:
  Type type_;
  int64_t integer_ = 0;
  double real_ = 0.0;
  std::string_view text_;
};

// printf-style formatting over typed arguments (see above).
std::string FormatErrorText(std::string_view format, std::span<const ErrorArg> args);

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
  int lastNumber = 0;
  int reportCount = 0;
};

// Reads zqbin\zqe.qbn into the reporter; 0, or -1 (reported).
int LoadErrorTexts(Engine& engine);
// Parses an error text file in memory; false when damaged.
bool ParseErrorTexts(std::map<int32_t, std::string>& texts, std::span<const uint8_t> file);

// The texts built into the engine (UTF-8); they win over the title's file.
struct BuiltinErrorText {
  int number;
  const char* utf8;
};
std::span<const BuiltinErrorText> BuiltinErrorTexts();

// The text for an error number: built-in texts first, then the file's,
// then the internal-error text.
std::string_view ErrorText(const ErrorReporter& reporter, int number);

enum class Located : uint8_t { kNo, kYes };

void ReportErrorWith(Engine& engine, int number, Fatal fatal, Located located, bool formatArgs,
                     std::span<const ErrorArg> args);

template <class... Args>
void ReportError(Engine& engine, int number, Fatal fatal, const Args&... args) {
  const ErrorArg list[] = {ErrorArg(args)..., ErrorArg(0)};
  ReportErrorWith(engine, number, fatal, Located::kYes, true, std::span<const ErrorArg>(list, sizeof...(Args)));
}

template <class... Args>
void ReportErrorPlain(Engine& engine, int number, Fatal fatal, const Args&... args) {
  const ErrorArg list[] = {ErrorArg(args)..., ErrorArg(0)};
  ReportErrorWith(engine, number, fatal, Located::kNo, true, std::span<const ErrorArg>(list, sizeof...(Args)));
}

inline void ReportErrorNoArgs(Engine& engine, int number, Fatal fatal) {
  ReportErrorWith(engine, number, fatal, Located::kYes, false, {});
}

inline void ReportErrorPlainNoArgs(Engine& engine, int number, Fatal fatal) {
  ReportErrorWith(engine, number, fatal, Located::kNo, false, {});
}

}  // namespace korvas
