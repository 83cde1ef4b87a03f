// The engine as a process: one engine per title, and the relaunch that the
// end command can ask for.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/forwarding_platform.h"
#include "support/qbn_builder.h"

extern char** environ;

namespace korvas::testing {
namespace {

using namespace std::chrono_literals;

// A title whose SYSTEM task waits one frame after another, forever.
TitleBuilder EndlessTitle() {
  TitleBuilder title;
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  int loop = s.Loop(Expr().Int(-1));
  s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
  s.EndLoop(loop);
  return title;
}

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Waits for a child; -1 when it has not ended in time.
int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The name the engine locks its game folder under.
std::string FolderLockName(const std::filesystem::path& game) {
  char real[PATH_MAX];
  std::string folder = realpath(game.c_str(), real) ? real : game.string();
  folder += '/';
  for (char& c : folder) {
    if (c == '/') c = ':';
  }
  return folder;
}

TEST(EngineProcess, SecondStartOfATitleEndsAndBringsTheFirstToTheFront) {
  TempGame game;
  EndlessTitle().WriteTo(game.path());
  const std::string trace = (game.path() / "first.trace").string();
  const std::string folder = game.path().string();

  pid_t first = Spawn({KORVAS_BINARY, "--game", folder, "--headless", "--trace", trace});
  ASSERT_GT(first, 0);
  // The first engine holds the folder lock once its title is loaded.
  auto probe = CreatePlatform(Backend::kHeadless);
  bool held = false;
  for (int i = 0; i < 500 && !held; ++i) {
    held = probe->TryLock(FolderLockName(game.path())) == nullptr;
    if (!held) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(held) << ReadFile(trace);

  pid_t second = Spawn({KORVAS_BINARY, "--game", folder, "--headless"});
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitFor(second, 10s), 0);

  bool raised = false;
  for (int i = 0; i < 500 && !raised; ++i) {
    raised = ReadFile(trace).find("main window comes to the front") != std::string::npos;
    if (!raised) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(raised) << ReadFile(trace);
  kill(first, SIGTERM);
  WaitFor(first, 10s);
}

// Records the processes the engine starts instead of starting them, and
// whether the title's folder was free again at that moment.
class RecordingPlatform : public ForwardingPlatform {
 public:
  RecordingPlatform(std::string folderLock)
      : ForwardingPlatform(CreatePlatform(Backend::kHeadless)), folderLock_(std::move(folderLock)) {}
  std::unique_ptr<Process> StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                                        const ProcessOptions& options) override {
    started.push_back({program, arguments});
    folderFreeAtStart = inner().TryLock(folderLock_) != nullptr;
    return nullptr;
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> started;
  bool folderFreeAtStart = false;

 private:
  std::string folderLock_;
};

TEST(EngineProcess, EndWithRelaunchStartsExactlyOneNewEngineAfterReleasingItsLocks) {
  struct Case {
    int relaunch;  // -1: END without the parameter
    size_t starts;
  };
  for (Case c : {Case{1, 1}, Case{0, 0}, Case{-1, 0}}) {
    TitleBuilder title;
    ScriptBuilder& s = title.Script(0, "main.txt");
    title.AddLabel("SYSTEM_START", 0, 0);
    if (c.relaunch < 0) {
      s.Add(Opcode::END, {});
    } else {
      s.Add(Opcode::END, {Arg::Int(kEndRelaunch, c.relaunch)});
    }
    TempGame game;
    title.WriteTo(game.path());

    RecordingPlatform platform(FolderLockName(game.path()));
    EngineOptions options;
    options.gameFolder = game.path().string();
    options.headless = true;
    options.processArguments = {"--game", options.gameFolder, "--headless"};
    Engine engine(platform, options);
    EXPECT_EQ(RunEngine(engine), kExitNormal);
    ASSERT_EQ(platform.started.size(), c.starts) << "relaunch " << c.relaunch;
    if (c.starts == 1) {
      EXPECT_EQ(platform.started[0].first, engine.executablePath);
      EXPECT_EQ(platform.started[0].second, options.processArguments);
      EXPECT_TRUE(platform.folderFreeAtStart);
    }
  }
}

}  // namespace
}  // namespace korvas::testing
