// Live reload in development mode: a title compiled by korvasc through the
// link runs on the headless engine in this process, the test rewrites its
// scripts between frame steps, and the engine compiles them again and runs
// the new code with the run's state kept.
#include "devmode/live_reload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/engine.h"
#include "devmode/compiler_link.h"
#include "devmode/symbol_map.h"
#include "support/child_process.h"
#include "support/qbn_builder.h"

namespace korvas {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTitle = "title = Reload\nsize = 320x240\nsound = 0\n";

// The loop every test edits: `starts` counts entries at SYSTEM_START (a
// task that started again would show it), `counter` the passes at *tick.
std::string MainScript(const std::string& declarations, const std::string& value) {
  return declarations +
         "GLOBAL INT starts = 0\nGLOBAL INT counter = 0\nGLOBAL INT value = 0\n"
         "*SYSTEM_START\nstarts += 1\n"
         "*tick\ncounter += 1\nGOSUB *helper\nvalue = " + value + "\nWAIT frames=1\nGOTO *tick\n";
}

class LiveReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game_.path() / "system" / "ZQCom");
    fs::create_directories(game_.path() / "lib");
    fs::create_symlink(KORVASC_BINARY, game_.path() / "system" / "ZQCom" / "ZQCom");
    std::ofstream(game_.path() / "title.cfg") << kTitle;
    std::ofstream(game_.path() / "lib" / "helper.kvs") << "GLOBAL INT helped = 0\n*helper\nhelped += 1\nRETURN\n";
    Save("main.kvs", MainScript("", "1"));
    run_ = std::make_unique<testing::TitleRun>(game_.path());
    ASSERT_EQ(run_->initResult, 0);
  }

  // As an editor saves: a temporary file renamed over the script.
  void Save(const std::string& name, const std::string& text) {
    const fs::path temp = game_.path() / (name + ".tmp~");
    std::ofstream(temp) << text;
    fs::rename(temp, game_.path() / name);
  }

  int64_t Global(const std::string& name) {
    for (const auto& [number, n] : LoadVariableNames(run_->engine())) {
      if (n == name) return run_->Int(number);
    }
    ADD_FAILURE() << "no variable " << name;
    return -1;
  }

  // Steps frames until `value` is `want` (at most 60 frames); false when it
  // never was.
  bool FramesUntilValue(int64_t want) {
    for (int i = 0; i < 60; ++i) {
      if (run_->Frames(1)) return false;
      if (Global("value") == want) return true;
    }
    return false;
  }

  const LiveReload& Reload() { return run_->engine().compilerLink.reload; }

  testing::TempGame game_;
  std::unique_ptr<testing::TitleRun> run_;
};

// The changed statement runs from the label the task passed last; the
// counters, including one in an unchanged script, keep their values, and
// SYSTEM_START is not entered again.
TEST_F(LiveReloadTest, TheNewCodeRunsFromTheLabelWithTheVariablesKept) {
  ASSERT_FALSE(run_->Frames(10));
  ASSERT_EQ(Global("value"), 1);
  const int64_t before = Global("counter");
  ASSERT_GE(before, 5);
  Save("main.kvs", MainScript("", "2"));
  Save("main.kvs", MainScript("", "2"));  // a second save close behind: still one reload
  ASSERT_TRUE(FramesUntilValue(2));
  EXPECT_EQ(Reload().reloads, 1);
  EXPECT_GT(Global("counter"), before);
  EXPECT_EQ(Global("starts"), 1);
  EXPECT_EQ(Global("helped"), Global("counter"));
  ASSERT_FALSE(run_->Frames(20));
  EXPECT_EQ(Reload().reloads, 1);
}

// A mistake keeps the old code running and is told on stderr (the
// compiler's own message and the engine's line); the next good save loads.
TEST_F(LiveReloadTest, ACompileErrorKeepsTheOldCodeRunning) {
  ASSERT_FALSE(run_->Frames(5));
  ::testing::internal::CaptureStderr();
  Save("main.kvs", MainScript("", "(1 +"));
  bool ended = run_->Frames(30);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(ended);
  EXPECT_EQ(Reload().failures, 1);
  EXPECT_EQ(Reload().reloads, 0);
  EXPECT_NE(errors.find("main.kvs:"), std::string::npos) << errors;
  EXPECT_NE(errors.find("korvas: live reload: the scripts did not compile"), std::string::npos) << errors;
  const int64_t counter = Global("counter");
  ASSERT_FALSE(run_->Frames(3));
  EXPECT_GT(Global("counter"), counter) << "the old code runs on";
  EXPECT_EQ(Global("value"), 1);
  Save("main.kvs", MainScript("", "3"));
  ASSERT_TRUE(FramesUntilValue(3));
  EXPECT_EQ(Reload().reloads, 1);
}

// A GLOBAL added in front of the others gets its initial value, and the
// others keep theirs by name though their numbers moved.
TEST_F(LiveReloadTest, ANewGlobalGetsItsInitialValue) {
  ASSERT_FALSE(run_->Frames(8));
  const int64_t before = Global("counter");
  Save("main.kvs", MainScript("GLOBAL INT added = 7\nGLOBAL INT a2 = 5\n", "added"));
  ASSERT_TRUE(FramesUntilValue(7));
  EXPECT_EQ(Global("added"), 7);
  EXPECT_EQ(Global("a2"), 5);
  EXPECT_GT(Global("counter"), before);
  EXPECT_EQ(Global("starts"), 1);
}

// A task waiting inside a changed subroutine goes on at the subroutine's
// label and still returns into its unchanged caller; a task whose label is
// gone goes on at the label before it (here SYSTEM_START, entered again).
TEST_F(LiveReloadTest, CallsReturnIntoTheirCallerAndAMissingLabelFallsBack) {
  Save("lib/helper.kvs", "GLOBAL INT helped = 0\n*helper\nhelped += 1\nWAIT frames=1\nRETURN\n");
  for (int i = 0; i < 60 && Reload().reloads < 1; ++i) ASSERT_FALSE(run_->Frames(1));
  ASSERT_EQ(Reload().reloads, 1);  // from now on the task waits inside the call
  ASSERT_FALSE(run_->Frames(4));
  Save("lib/helper.kvs", "GLOBAL INT helped = 0\n*helper\nhelped += 100\nWAIT frames=1\nRETURN\n");
  for (int i = 0; i < 60 && Global("helped") < 100; ++i) ASSERT_FALSE(run_->Frames(1));
  ASSERT_EQ(Reload().reloads, 2);
  const int64_t counter = Global("counter");
  ASSERT_FALSE(run_->Frames(6));
  EXPECT_GT(Global("counter"), counter) << "the call returned into main.kvs";
  EXPECT_EQ(Global("starts"), 1);

  std::string renamed = MainScript("", "4");
  renamed.replace(renamed.find("*tick"), 5, "*tock");
  renamed.replace(renamed.find("GOTO *tick"), 10, "GOTO *tock");
  Save("main.kvs", renamed);
  ASSERT_TRUE(FramesUntilValue(4));
  EXPECT_EQ(Global("starts"), 2);
}

// A saved script in a sub-folder made after the start is seen too; a file
// that is no script is not.
TEST_F(LiveReloadTest, SourcesInNewSubFoldersReloadAndOtherFilesDoNot) {
  ASSERT_FALSE(run_->Frames(3));
  std::ofstream(game_.path() / "notes.txt") << "not a script\n";
  ASSERT_FALSE(run_->Frames(15));
  EXPECT_EQ(Reload().reloads, 0);
  fs::create_directories(game_.path() / "extra" / "deeper");
  std::ofstream(game_.path() / "extra" / "deeper" / "more.kvs") << "*more\nRETURN\n";
  ASSERT_FALSE(run_->Frames(15));
  EXPECT_EQ(Reload().reloads, 1);
  EXPECT_EQ(Global("value"), 1);
}

// `--no-reload` leaves the watcher off, and the trace says so.
TEST(LiveReloadOption, NoReloadTurnsItOff) {
  testing::TempGame game;
  fs::create_directories(game.path() / "system" / "ZQCom");
  fs::create_symlink(KORVASC_BINARY, game.path() / "system" / "ZQCom" / "ZQCom");
  std::ofstream(game.path() / "title.cfg") << kTitle;
  std::ofstream(game.path() / "main.kvs") << "*SYSTEM_START\nWAIT frames=1\nGOTO *SYSTEM_START\n";
  for (const bool off : {false, true}) {
    std::vector<std::string> command = {KORVAS_BINARY, "--headless", "--frames", "3", "--trace", "-", "--game",
                                        game.path().string()};
    if (off) command.insert(command.begin() + 1, "--no-reload");
    const testing::ProcessResult run = testing::RunProcess(command);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors.find("live reload: off") != std::string::npos, off) << run.errors;
    EXPECT_EQ(run.errors.find("live reload: watching") != std::string::npos, !off) << run.errors;
  }
}

}  // namespace
}  // namespace korvas
