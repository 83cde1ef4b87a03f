// The frame wait on the headless clock, which moves only when the engine
// sleeps: a frame's work is a sleep before the wait.
#include "shell/frame_pacer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/engine.h"
#include "support/qbn_builder.h"

namespace korvas {
namespace {

struct PacerRig {
  explicit PacerRig(int32_t rate = kDefaultFrameRate) {
    SetFrameRate(engine, rate);
    StartFrameClock(engine);
  }
  uint32_t Now() { return platform->Milliseconds(); }
  // One frame whose work takes `workMs`; the skip flag of its wait.
  bool Frame(uint32_t workMs = 0) {
    platform->Sleep(workMs);
    return FrameWait(engine);
  }
  std::unique_ptr<Platform> platform = CreatePlatform(Backend::kHeadless);
  Engine engine{*platform, EngineOptions{}};
};

TEST(FramePacer, SixtyPerSecondInSixteenAndSeventeenMillisecondSteps) {
  PacerRig rig;
  std::vector<uint32_t> periods;
  uint32_t before = rig.Now();
  for (int i = 0; i < 60; ++i) {
    EXPECT_FALSE(rig.Frame());
    periods.push_back(rig.Now() - before);
    before = rig.Now();
  }
  EXPECT_EQ(std::vector<uint32_t>(periods.begin(), periods.begin() + 9),
            (std::vector<uint32_t>{16, 17, 16, 17, 17, 16, 17, 17, 16}));
  EXPECT_EQ(rig.Now(), 999u);
  // The frames of the first second are counted once the next one begins.
  EXPECT_EQ(rig.engine.pacer.lastSecondFrames, 0);
  rig.Frame();
  EXPECT_EQ(rig.engine.pacer.lastSecondFrames, 60);
}

TEST(FramePacer, SkipOnlyAfterAnOverrunOfThreePeriodsAndStallsForgiven) {
  struct Case {
    const char* what;
    uint32_t workMs;
    bool skipEnabled;
    bool skip;
    uint32_t nextFrameEnds;  // the clock after one more frame without work
  };
  // 30 per second: periods of 33 ms (then 33, 34, ...).
  const Case cases[] = {
      {"140 ms: over 107, at least 3 x 33", 140, true, true, 0},
      {"140 ms, skipping switched off", 140, false, false, 0},
      {"120 ms: over 87", 120, true, false, 0},
      {"a 400 ms stall: the schedule restarts now", 400, true, false, 400 + 33},
  };
  for (const Case& c : cases) {
    PacerRig rig(30);
    rig.engine.pacer.frameSkipEnabled = c.skipEnabled;
    EXPECT_EQ(rig.Frame(c.workMs), c.skip) << c.what;
    if (c.nextFrameEnds != 0) {
      EXPECT_EQ(rig.engine.pacer.frameStart, c.workMs) << c.what;
      EXPECT_FALSE(rig.Frame()) << c.what;
      EXPECT_EQ(rig.Now(), c.nextFrameEnds) << c.what;
    }
  }
}

// FRAME_RATE through a title whose command table checks nothing (another
// compiler's): a rate of 0 keeps the one there is; a new rate publishes and
// restarts the per-second counts.
TEST(FramePacer, FrameRateCommand) {
  using namespace korvas::testing;
  TitleBuilder title;
  static constexpr ParamDef kUnchecked[] = {{kFrameRateFramesPerSecond, "fps", ParamKind::kInteger, kNoCheck},
                                            {kFrameRateFrameSkip, "skip", ParamKind::kInteger, kNoCheck}};
  title.commands[static_cast<size_t>(Opcode::FRAME_RATE)].params = kUnchecked;
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 4)});  // frame 6 changes the rate
  s.Add(Opcode::FRAME_RATE, {Arg::Int(kFrameRateFramesPerSecond, 30), Arg::Int(kFrameRateFrameSkip, 0)});
  s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
  s.Add(Opcode::FRAME_RATE, {Arg::Int(kFrameRateFramesPerSecond, 0)});
  s.Add(Opcode::FRAME_RATE, {Arg::Int(kFrameRateFramesPerSecond, -5)});
  s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1000)});
  TempGame game;
  title.WriteTo(game.path());
  TitleRun run(game.path());
  ASSERT_EQ(run.initResult, 0);
  FramePacer& pacer = run.engine().pacer;

  run.Frames(6);
  EXPECT_EQ(pacer.frameRate, 30);
  EXPECT_FALSE(pacer.frameSkipEnabled);
  EXPECT_EQ(pacer.lastSecondFrames, 5);  // the counts so far, published at the change
  EXPECT_EQ(pacer.framesThisSecond, 1);  // counting again from frame 6
  const uint32_t before = run.engine().platform.Milliseconds();
  run.Frames(2);
  EXPECT_EQ(pacer.frameRate, 30);
  EXPECT_EQ(run.LastError(), 0);
  EXPECT_GE(run.engine().platform.Milliseconds() - before, 66u);  // two frames at 30 per second
}

// A clock switched off reads the time it stopped; switched on again it goes
// on from there. A pause moves the clocks that are on past the paused time.
TEST(FramePacer, ScriptClocksSwitchedOffAndPaused) {
  PacerRig rig;
  Engine& e = rig.engine;
  StartScriptClocks(e);
  rig.platform->Sleep(100);
  SwitchScriptClock(e, 1, false);
  rig.platform->Sleep(50);
  EXPECT_EQ(ScriptClock(e, 0), 150u);
  EXPECT_EQ(ScriptClock(e, 1), 100u);
  SwitchScriptClock(e, 1, true);
  rig.platform->Sleep(10);
  EXPECT_EQ(ScriptClock(e, 1), 110u);

  // Paused for 300 ms while inactive (no window: UpdatePauseState sees an
  // active main window, so the pause is entered by hand).
  e.pacer.backgroundRun = false;
  e.pacer.paused = true;
  e.pacer.pauseStart = rig.Now();
  SwitchScriptClock(e, 2, false);
  rig.platform->Sleep(300);
  UpdatePauseState(e);
  EXPECT_FALSE(e.pacer.paused);
  EXPECT_EQ(ScriptClock(e, 0), 160u);
  EXPECT_EQ(ScriptClock(e, 2), 160u);  // off: stopped before the pause
  SwitchScriptClock(e, 2, true);
  EXPECT_EQ(ScriptClock(e, 2), 160u);
}

}  // namespace
}  // namespace korvas
