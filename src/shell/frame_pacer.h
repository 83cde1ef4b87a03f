// Frame pacing: the frame wait, the per-second counters, the script clocks
// and the pause while the main window is inactive.
//
// The period is kept in 16.16 fixed-point milliseconds so that rates such as
// 60 per second come out exact on average (16, 17, 17, 16, 17, 17, ...). A
// frame that overruns its period moves the schedule forward; a stall of
// 250 ms or more is forgiven rather than raced after. All times are the
// platform's wrapping millisecond clock.
#pragma once

#include <array>
#include <cstdint>

namespace korvas {

struct Engine;

struct FramePacer {
  int32_t frameRate = 60;
  bool frameSkipEnabled = true;
  uint32_t periodAccumulator = 0;  // 16.16 ms
  uint32_t frameStart = 0;
  uint32_t frameTime = 0;
  uint32_t secondStart = 0;
  int32_t framesThisSecond = 0;
  int32_t rendersThisSecond = 0;
  int32_t lastSecondFrames = 0;
  int32_t lastSecondRenders = 0;

  bool backgroundRun = true;  // keep running while the main window is inactive
  bool paused = false;
  uint32_t pauseStart = 0;
  std::array<uint32_t, 4> clockBase{};
  std::array<bool, 4> clockOn = {true, true, true, true};
};

// Sleeps away the rest of the frame period; true: skip the next frame's drawing.
bool FrameWait(Engine& engine);
// Counts a frame whose windows were presented.
void CountRenderedFrame(Engine& engine);
// Changes the rate (ignored unless positive) and restarts the counters.
void SetFrameRate(Engine& engine, int32_t rate);
// Pauses or resumes with the main window's activation (see above).
void UpdatePauseState(Engine& engine);
// The frame schedule and the script clocks start now.
void StartFrameClock(Engine& engine);
void StartScriptClocks(Engine& engine);

}  // namespace korvas
