/*
 * Paces frames and keeps the clocks that scripts read. StartFrameClock sets the schedule.
 * FrameWait then runs once per frame: it adds the 16.16 period, sleeps off what remains or moves
 * the schedule past an overrun, and rolls the per-second counters, which CountRenderedFrame and
 * SetFrameRate also touch. The script clocks are plain base times: SwitchScriptClock and
 * UpdatePauseState push a base forward by time spent off or paused, and ScriptClock and
 * ReadPacerInteger read now minus base.
 */
#include "shell/frame_pacer.h"

#include "core/engine.h"
#include "core/system_readers.h"
#include "shell/windows.h"

namespace korvas {

bool FrameWait(Engine& engine) {
  FramePacer& p = engine.pacer;
  Platform& platform = engine.platform;
  uint32_t now = platform.Milliseconds();
  p.frameTime = now;
  // Only the fraction of the accumulator is carried over. At 60 per second each period adds
  // 1092266: 1092266>>16 = 16 with 43690 left over, then 1135956>>16 = 17, then 1114110>>16 = 16.
  p.periodAccumulator = (p.periodAccumulator & 0xFFFF) + 65536000u / static_cast<uint32_t>(p.frameRate);
  uint32_t target = p.periodAccumulator >> 16;
  // Unsigned subtraction keeps this right across a wrap of the millisecond clock.
  uint32_t elapsed = now - p.frameStart;
  // Not yet built: the E-mote players, which would be advanced by the
  // elapsed time here.
  bool skip = false;
  if (elapsed < target) {
    platform.Sleep(target - elapsed);
    // The start moves by exactly the target, not to the time after the sleep.
    p.frameStart += target;
    p.frameTime = platform.Milliseconds();
  } else {
    uint32_t over = elapsed - target;
    if (over >= kStallMs) over = 0;
    // For example, with a target of 16 an overrun of 48 or more skips the next drawing, as long as
    // skipping is enabled.
    skip = over >= 3 * target && p.frameSkipEnabled;
    // The next frame is scheduled the overrun beyond now (not back by it):
    // a slow frame is never caught up on.
    p.frameTime = now + over;
    p.frameStart = now + over;
  }
  // A new second starts whenever the frame time crosses into a different thousand, and the
  // counters of the second that ended are published.
  if (p.frameTime / 1000 != p.secondStart / 1000) {
    p.lastSecondFrames = p.framesThisSecond;
    p.lastSecondRenders = p.rendersThisSecond;
    p.rendersThisSecond = 0;
    p.secondStart = p.frameTime;
    p.framesThisSecond = 0;
  }
  ++p.framesThisSecond;
  return skip;
}

void CountRenderedFrame(Engine& engine) { ++engine.pacer.rendersThisSecond; }

void SetFrameRate(Engine& engine, int32_t rate) {
  FramePacer& p = engine.pacer;
  if (rate <= 0) return;
  p.frameRate = rate;
  p.lastSecondFrames = p.framesThisSecond;
  p.lastSecondRenders = p.rendersThisSecond;
  p.framesThisSecond = 0;
  p.rendersThisSecond = 0;
  p.secondStart = engine.platform.Milliseconds();
}

void UpdatePauseState(Engine& engine) {
  FramePacer& p = engine.pacer;
  if (p.backgroundRun) {
    p.paused = false;
    return;
  }
  bool active = MainWindowActive(engine);
  if (!active && !p.paused) {
    p.paused = true;
    p.pauseStart = engine.platform.Milliseconds();
  } else if (active && p.paused) {
    // The paused span is added to the base of each running clock so their readings skip it; clocks
    // that are off are left alone.
    uint32_t d = engine.platform.Milliseconds() - p.pauseStart;
    for (size_t i = 0; i < p.clockBase.size(); ++i) {
      if (p.clockOn[i]) p.clockBase[i] += d;
    }
    p.paused = false;
    p.pauseStart = 0;
  }
}

void StartFrameClock(Engine& engine) {
  uint32_t now = engine.platform.Milliseconds();
  engine.pacer.frameStart = now;
  engine.pacer.frameTime = now;
}

void StartScriptClocks(Engine& engine) { engine.pacer.clockBase.fill(engine.platform.Milliseconds()); }

void SwitchScriptClock(Engine& engine, size_t index, bool on) {
  FramePacer& p = engine.pacer;
  if (index >= kScriptClocks || p.clockOn[index] == on) return;
  const uint32_t now = engine.platform.Milliseconds();
  if (on) {
    // Moving the base by the time spent off makes the clock resume from the value it showed while
    // off.
    p.clockBase[index] += now - p.clockOffTime[index];
  } else {
    p.clockOffTime[index] = now;
  }
  p.clockOn[index] = on;
}

uint32_t ScriptClock(Engine& engine, size_t index) {
  const FramePacer& p = engine.pacer;
  if (index >= kScriptClocks) return 0;
  const uint32_t now = p.clockOn[index] ? engine.platform.Milliseconds() : p.clockOffTime[index];
  return now - p.clockBase[index];
}

bool ReadPacerInteger(Engine& engine, int32_t number, int64_t element, int64_t& value) {
  switch (number) {
    case kSysTimer:
      if (element == 0) {
        value = engine.platform.Milliseconds();
      } else {
        // Element 0 is the raw platform clock, elements 1..4 are script clocks 0..3, and any other
        // element reads 0.
        value = element >= 1 && element <= 4 ? ScriptClock(engine, static_cast<size_t>(element - 1)) : 0;
      }
      return true;
    case kSysScriptTimer:
      value = ScriptClock(engine, 0);
      return true;
    default:
      return false;
  }
}

}  // namespace korvas
