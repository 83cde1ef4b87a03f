// Frame pacing: the frame wait, the per-second counters, the script clocks
// and the pause while the main window is inactive.
//
// The period is kept in 16.16 fixed-point milliseconds so that rates such as
// 60 per second come out exact on average (16, 17, 16, 17, 17, 16, ...). A
// frame that overruns its period moves the schedule forward; a stall of
// 250 ms or more is forgiven rather than raced after. All times are the
// platform's wrapping millisecond clock. A frame that overran by three
// periods or more lets the next frame skip its drawing (scripts still run),
// so a slow machine keeps the script's pace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvas {

struct Engine;

inline constexpr size_t kScriptClocks = 4;
inline constexpr int32_t kDefaultFrameRate = 60;
inline constexpr uint32_t kStallMs = 250;  // an overrun this long is forgiven

struct FramePacer {
  int32_t frameRate = kDefaultFrameRate;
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
  // The four script clocks read now - base. A clock switched off reads the
  // time it was switched off instead of now; one that is on skips the time
  // the program was paused.
  std::array<uint32_t, kScriptClocks> clockBase{};
  std::array<bool, kScriptClocks> clockOn = {true, true, true, true};
  std::array<uint32_t, kScriptClocks> clockOffTime{};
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
// Switches script clock `index` (0..3) on or off; on again, its origin moves
// forward by the time it was off.
void SwitchScriptClock(Engine& engine, size_t index, bool on);
// What script clock `index` (0..3) reads now.
uint32_t ScriptClock(Engine& engine, size_t index);

}  // namespace korvas
