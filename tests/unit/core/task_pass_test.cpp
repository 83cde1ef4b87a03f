// The interpreter's pass over the task tree, driven by hand-made one-line
// scripts whose handler logs the task it runs in.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine.h"
#include "shell/frame_pacer.h"
#include "shell/windows.h"

namespace korvas {
namespace {

// What the test handlers saw, per engine run (handlers are plain functions).
struct Log {
  // These tests drive RunTaskTree and the frame loop on a headless engine, using tasks whose
  // one-instruction scripts call the test handlers. Each handler logs the running node's name and
  // the platform clock into the global Log, then resets pc to 0 so the task repeats the same
  // instruction on its next visit. The variants also set a frame wait, a deadline, a rerun request
  // or the quit flag. The TaskPass fixture points gLog at its own Log for each test and builds the
  // engine and task tree. Each pass increments passCounter first, because a task already run under
  // the current counter is not run again.
  std::vector<std::string> tasks;
  // Milliseconds on the headless clock, which the deadline test moves forward only through Sleep.
  std::vector<uint32_t> times;
};
// Plain-function handlers cannot capture state, so they reach the fixture's log through this
// pointer. It is null outside a test.
Log* gLog = nullptr;

int LogAndYield(Engine& engine) {
  gLog->tasks.push_back(engine.interp.node->name);
  gLog->times.push_back(engine.platform.Milliseconds());
  engine.interp.task->pc = 0;  // run the same line again next time
  return -1;
}

int WaitOneFrame(Engine& engine) {
  LogAndYield(engine);
  // One frame of waiting makes the task skip the next pass, so it runs on passes 1, 3 and 5.
  engine.interp.task->waitFrames = 1;
  return -1;
}

int WaitFiftyMilliseconds(Engine& engine) {
  LogAndYield(engine);
  // The deadline is an absolute clock value, 50 ms after this visit.
  engine.interp.task->deadline = engine.platform.Milliseconds() + 50;
  return -1;
}

int AskForRerunOnce(Engine& engine) {
  LogAndYield(engine);
  // The request is made only on the first logged run, so exactly one extra pass follows.
  if (gLog->tasks.size() == 1) engine.run.rerun = 1;
  return -1;
}

int QuitAtFifthRun(Engine& engine) {
  LogAndYield(engine);
  // The fifth run sets quit, and MainLoop stops after that frame, which is why frameCounter is
  // expected to be 5.
  if (gLog->tasks.size() == 5) engine.run.quit = true;
  return -1;
}

// One instruction and no source lines: table 0 holds PausePreStep and table 1 holds the handler
// under test.
ScriptCode OneLineScript(Handler handler) {
  ScriptCode code;
  code.instructionCount = 1;
  code.tables[0] = {&PausePreStep};
  code.tables[1] = {handler};
  code.lines = {};
  return code;
}

class TaskPass : public ::testing::Test {
 protected:
  void SetUp() override { gLog = &log_; }
  void TearDown() override { gLog = nullptr; }

  // MakeEngine replaces any earlier platform and engine. InitTaskTree creates the userGroup that
  // the tests attach tasks to.
  void MakeEngine(const HeadlessOptions& headless = {}) {
    platform_ = CreatePlatform(Backend::kHeadless, headless);
    engine_ = std::make_unique<Engine>(*platform_, EngineOptions{});
    InitTaskTree(*engine_);
  }

  // EnterScript positions the new record at the start of code, so the first visit runs the
  // handler.
  TaskNode* AddTask(TaskNode* parent, const std::string& name, int64_t key, const ScriptCode& code) {
    TaskNode* node = engine_->interp.tasks.CreateChild(parent, name, NodeKind::kLeaf, key);
    node->record = std::make_shared<TaskRecord>();
    EnterScript(*node->record, code);
    return node;
  }

  // A group gets a record too, because that record carries the run flags the flags test sets.
  TaskNode* AddGroup(TaskNode* parent, const std::string& name, int64_t key) {
    TaskNode* node = engine_->interp.tasks.CreateChild(parent, name, NodeKind::kGroup, key);
    node->record = std::make_shared<TaskRecord>();
    return node;
  }

  void Pass() {
    ++engine_->run.passCounter;
    RunTaskTree(*engine_, engine_->interp.tasks.root());
  }

  Log log_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<Engine> engine_;
};

// c has the highest key and runs first. b and a share key 1, and b, added later, runs before a.
TEST_F(TaskPass, LastChildFirstAndEqualKeysLaterFirst) {
  MakeEngine();
  ScriptCode code = OneLineScript(LogAndYield);
  TaskNode* group = engine_->interp.userGroup;
  AddTask(group, "a", 1, code);
  AddTask(group, "b", 1, code);
  AddTask(group, "c", 5, code);
  Pass();
  EXPECT_EQ(log_.tasks, (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(TaskPass, RunFlagsSkipTheWholeSubtree) {
  MakeEngine();
  ScriptCode code = OneLineScript(LogAndYield);
  TaskNode* group = AddGroup(engine_->interp.userGroup, "g", 1);
  AddTask(group, "inner", 1, code);
  AddTask(engine_->interp.userGroup, "outer", 0, code);

  struct Case {
    uint8_t a, b;
    bool runs;
  };
  // outer, the group's sibling, must run in every case, while inner runs only when the group's
  // flags allow it. inner comes before outer because the group has key 1 and outer has key 0.
  for (Case c : {Case{1, 1, true}, Case{0, 1, false}, Case{1, 2, false}, Case{3, 2, true}}) {
    group->record->runFlagA = c.a;
    group->record->runFlagB = c.b;
    log_.tasks.clear();
    Pass();
    // inner is expected before outer whenever it runs.
    std::vector<std::string> expected = c.runs ? std::vector<std::string>{"inner", "outer"}
                                               : std::vector<std::string>{"outer"};
    EXPECT_EQ(log_.tasks, expected) << "flags " << int(c.a) << "," << int(c.b);
  }
}

TEST_F(TaskPass, WaitOfOneFrameRunsEverySecondPass) {
  MakeEngine();
  ScriptCode code = OneLineScript(WaitOneFrame);
  AddTask(engine_->interp.userGroup, "w", 1, code);
  std::vector<int> ranIn;
  for (int pass = 1; pass <= 6; ++pass) {
    size_t before = log_.tasks.size();
    Pass();
    if (log_.tasks.size() > before) ranIn.push_back(pass);
  }
  EXPECT_EQ(ranIn, (std::vector<int>{1, 3, 5}));
}

TEST_F(TaskPass, DeadlineIsComparedWithTheClockAtEveryVisit) {
  MakeEngine();
  ScriptCode code = OneLineScript(WaitFiftyMilliseconds);
  AddTask(engine_->interp.userGroup, "d", 1, code);
  // Visits fall at 0, 16, 32, 48, 64 ms and so on. The first visit at or after 50 is at 64, which
  // sets the next deadline to 114, and that is first met at 128.
  for (int pass = 0; pass < 10; ++pass) {
    Pass();
    platform_->Sleep(16);
  }
  // Runs at 0, then at the first visit at or after 50 ms, and so on.
  EXPECT_EQ(log_.times, (std::vector<uint32_t>{0, 64, 128}));
}

TEST_F(TaskPass, PassStampStopsASecondRunUntilARerunPass) {
  MakeEngine();
  ScriptCode code = OneLineScript(LogAndYield);
  AddTask(engine_->interp.userGroup, "t", 1, code);
  ++engine_->run.passCounter;
  RunTaskTree(*engine_, engine_->interp.tasks.root());
  // No passCounter increment between the two calls, so the second call finds the task already
  // stamped.
  RunTaskTree(*engine_, engine_->interp.tasks.root());  // same pass: stamped
  EXPECT_EQ(log_.tasks.size(), 1u);

  // Through the frame step: a re-run request makes one more pass in the frame.
  ScriptCode rerun = OneLineScript(AskForRerunOnce);
  log_.tasks.clear();
  MakeEngine();
  AddTask(engine_->interp.userGroup, "r", 1, rerun);
  // One frame step makes the normal pass and the requested re-run pass, so the task runs twice and
  // passCounter reaches 2.
  FrameStep(*engine_);
  EXPECT_EQ(log_.tasks.size(), 2u);
  EXPECT_EQ(engine_->run.passCounter, 2u);
  // Only the first run asked for a re-run, so this frame adds a single run.
  FrameStep(*engine_);
  EXPECT_EQ(log_.tasks.size(), 3u);
}

TEST_F(TaskPass, PausedEngineRunsNoScriptAndClocksSkipThePause) {
  std::string input = ::testing::TempDir() + "pause_input.txt";
  // Scripted window events for the headless platform: deactivated at 0 ms and activated again at
  // 1000 ms.
  std::ofstream(input) << "0 deactivate\n1000 activate\n";
  MakeEngine(HeadlessOptions{input, ""});
  WindowDesc desc;
  engine_->windows.slots[0].handle = platform_->CreateWindow(desc);
  // With background running off, losing activation pauses the engine, as the assertion below
  // requires.
  engine_->pacer.backgroundRun = false;
  // The script clocks get their base before the pause, so the check below can see that the base
  // moved by the paused time.
  StartScriptClocks(*engine_);
  ScriptCode code = OneLineScript(LogAndYield);
  AddTask(engine_->interp.userGroup, "p", 1, code);

  PlatformEvent event;
  while (platform_->PollEvent(event)) HandleWindowEvent(*engine_, event);
  UpdatePauseState(*engine_);
  ASSERT_TRUE(engine_->pacer.paused);

  // The pass waits out the pause, so its only handler run is logged at 1000 ms or later.
  Pass();
  ASSERT_EQ(log_.times.size(), 1u);
  EXPECT_GE(log_.times[0], 1000u);  // the handler ran only once active again
  EXPECT_FALSE(engine_->pacer.paused);
  // The script clocks moved on by the paused time: they read 0 when the
  // script runs again, as if no time had passed.
  EXPECT_EQ(engine_->pacer.clockBase[0], log_.times[0]);
  std::remove(input.c_str());
}

TEST_F(TaskPass, QuitFlagEndsTheLoopInBothModes) {
  // Both the single-thread loop and the separate frame thread must stop on quit. The log is reset
  // for each mode.
  for (bool threaded : {false, true}) {
    log_ = {};
    MakeEngine();
    ScriptCode code = OneLineScript(QuitAtFifthRun);
    AddTask(engine_->interp.userGroup, "q", 1, code);
    engine_->run.threaded = threaded;
    if (threaded) StartFrameThread(*engine_);
    MainLoop(*engine_);
    // After Shutdown the frame thread must no longer be joinable in either mode.
    Shutdown(*engine_);
    EXPECT_EQ(log_.tasks.size(), 5u) << "threaded " << threaded;
    EXPECT_EQ(engine_->run.frameCounter, 5u) << "threaded " << threaded;
    EXPECT_FALSE(engine_->threads.frameThread.joinable());
    if (threaded) {
      EXPECT_EQ(engine_->threads.frameThreadDone, 1);
    }
  }
}

}  // namespace
}  // namespace korvas
