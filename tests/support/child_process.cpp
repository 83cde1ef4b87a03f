/*
 * Starts a program with posix_spawn, with stdin from /dev/null and stdout and stderr sent to two
 * temporary files, then polls or reaps it by its pid. ChildProcess holds the pid, the recorded
 * exit status and the two file paths. Wait and Stop store the status, so later calls return it
 * without waiting again. The destructor kills a child still running and deletes both files, and
 * RunProcess runs one ChildProcess through Wait, Stop on overrun, then reads the files.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

// Passed to posix_spawn so the child inherits this process's environment unchanged.
extern char** environ;

namespace korvas::testing {
namespace {

// A new empty file in the temporary folder; empty when none could be made.
std::filesystem::path TempFile() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvas-output-XXXXXX").string();
  // mkstemp fills in the XXXXXX of `pattern` in place; the descriptor is closed because only the
  // path is kept.
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return {};
  close(fd);
  return pattern;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return;
  outputFile_ = TempFile();
  errorFile_ = TempFile();
  // pid_ stays -1 here, so started() is false and Wait returns kNotEnded.
  if (outputFile_.empty() || errorFile_.empty()) return;

  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // No O_CREAT: the file must already exist, which TempFile ensures.
  posix_spawn_file_actions_addopen(&actions, 1, outputFile_.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile_.c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (started() && status_ == kNotEnded) {
    kill(pid_, SIGKILL);
    int status = 0;
    // Blocking waitpid reaps the killed child before its files are removed.
    waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  if (!outputFile_.empty()) std::filesystem::remove(outputFile_, ignored);
  if (!errorFile_.empty()) std::filesystem::remove(errorFile_, ignored);
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (!started() || status_ != kNotEnded) return status_;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A child killed by SIGKILL (9) gives 128 + 9 = 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // A zero limit makes this a single non-blocking check.
    if (std::chrono::steady_clock::now() >= end) return kNotEnded;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int ChildProcess::Stop(std::chrono::milliseconds limit) {
  if (!started() || status_ != kNotEnded) return status_;
  kill(pid_, SIGTERM);
  if (Wait(limit) != kNotEnded) return status_;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  status_ = 128 + SIGKILL;
  return status_;
}

std::string ChildProcess::Output() const { return ReadText(outputFile_); }
std::string ChildProcess::Errors() const { return ReadText(errorFile_); }

ProcessResult RunProcess(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
  ChildProcess process(arguments);
  ProcessResult result;
  result.status = process.Wait(limit);
  if (!process.started()) {
    result.errors = "cannot start " + (arguments.empty() ? std::string() : arguments[0]);
    return result;
  }
  // A zero limit sends SIGTERM, polls once, then kills.
  if (result.status == kNotEnded) process.Stop(std::chrono::milliseconds(0));
  result.output = process.Output();
  result.errors = process.Errors();
  if (result.status == kNotEnded) {
    result.errors += "\n(still running after " + std::to_string(limit.count()) + " ms: killed)";
  }
  return result;
}

}  // namespace korvas::testing
