// Programs run as child processes: the `korvas` engine (headless, on a
// test title), an engine with an archive appended, or the `korvasc`
// compiler. Arguments go to the program as they are (no shell, no
// quoting); what it writes to stdout and to stderr is collected.
//
//   ProcessResult run = RunProcess({KORVAS_BINARY, "--game", dir, "--headless", "--frames", "5"});
//   EXPECT_EQ(run.status, 0) << run.errors;
//
//   ChildProcess engine({KORVAS_BINARY, "--game", dir, "--headless"});  // runs beside the test
//   ...
//   engine.Stop();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace korvas::testing {

// What `Wait` and `RunProcess` give for a process that could not start or
// is still running.
inline constexpr int kNotEnded = -1;

class ChildProcess {
 public:
  // Starts arguments[0] with the rest as its arguments.
  explicit ChildProcess(const std::vector<std::string>& arguments);
  // A process still running is killed.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits up to `limit` for the process to end: its exit status (128 + the
  // signal's number when a signal ended it), or kNotEnded.
  int Wait(std::chrono::milliseconds limit);
  // Asks the process to end (SIGTERM) and waits for it; a process that
  // does not end within `limit` is killed.
  int Stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // What the process wrote to stdout, and to stderr, so far.
  std::string Output() const;
  std::string Errors() const;

 private:
  pid_t pid_ = -1;
  int status_ = kNotEnded;
  std::filesystem::path outputFile_, errorFile_;
};

struct ProcessResult {
  int status = kNotEnded;  // as ChildProcess::Wait gives it
  std::string output;      // stdout
  std::string errors;      // stderr
};

// Runs a program to its end. One that outlives `limit` is killed and its
// status is kNotEnded, so that a hanging run fails instead of holding the
// test up.
ProcessResult RunProcess(const std::vector<std::string>& arguments,
                         std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace korvas::testing
