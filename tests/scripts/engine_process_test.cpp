// The engine as a process: one engine per title, and the relaunch that the
// end command can ask for.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/forwarding_platform.h"
#include "support/qbn_builder.h"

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

  ChildProcess first({KORVAS_BINARY, "--game", folder, "--headless", "--trace", trace});
  ASSERT_TRUE(first.started());
  // The first engine holds the folder lock once its title is loaded.
  auto probe = CreatePlatform(Backend::kHeadless);
  bool held = false;
  for (int i = 0; i < 500 && !held; ++i) {
    held = probe->TryLock(FolderLockName(game.path())) == nullptr;
    if (!held) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(held) << ReadFile(trace);

  ChildProcess second({KORVAS_BINARY, "--game", folder, "--headless"});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.Wait(10s), 0) << second.Errors();

  bool raised = false;
  for (int i = 0; i < 500 && !raised; ++i) {
    raised = ReadFile(trace).find("main window comes to the front") != std::string::npos;
    if (!raised) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(raised) << ReadFile(trace);
  first.Stop();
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
    options.backend = Backend::kHeadless;
    options.processArguments = {"--game", options.gameFolder, "--headless"};
    Engine engine(platform, options);
    EXPECT_EQ(RunEngine(engine), kExitNormal);
    ASSERT_EQ(platform.started.size(), c.starts) << "relaunch " << c.relaunch;
    if (c.starts == 1) {
      EXPECT_EQ(platform.started[0].first, engine.process.executablePath);
      EXPECT_EQ(platform.started[0].second, options.processArguments);
      EXPECT_TRUE(platform.folderFreeAtStart);
    }
  }
}

}  // namespace
}  // namespace korvas::testing
