// The frame-rate command.
#include <algorithm>
#include <cstdint>

#include "core/command_support.h"
#include "core/engine.h"
#include "shell/frame_pacer.h"

namespace korvas {

// FRAME_RATE: each given parameter changes its setting. A rate of 0 or
// less keeps the rate there is (the period is divided by it); a title's
// command table need not check it.
int HandleFrameRate(Engine& engine) {
  if (FetchArguments(engine, Opcode::FRAME_RATE) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  if (ev.Has(kFrameRateFramesPerSecond)) {
    const int64_t rate = ev.Int(kFrameRateFramesPerSecond);
    if (rate > 0) SetFrameRate(engine, static_cast<int32_t>(std::min<int64_t>(rate, INT32_MAX)));
  }
  if (ev.Has(kFrameRateFrameSkip)) engine.pacer.frameSkipEnabled = ev.Int(kFrameRateFrameSkip) != 0;
  return 0;
}

}  // namespace korvas
