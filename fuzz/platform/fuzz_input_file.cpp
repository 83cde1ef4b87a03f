// libFuzzer target for the headless input file: any text is read as one,
// and every event it delivers goes through the window events and the input
// step of an engine with a main window, its joysticks switched on.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/engine.h"
#include "shell/input.h"
#include "shell/windows.h"

namespace {

using namespace korvas;

// One file per fuzzing process, rewritten for every input.
const std::string& InputPath() {
  static const std::string path = "/tmp/korvas_fuzz_input_" + std::to_string(getpid()) + ".txt";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(InputPath().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  auto platform = CreatePlatform(Backend::kHeadless, HeadlessOptions{InputPath(), ""});
  Engine engine(*platform, EngineOptions{});
  engine.errors.dialogShown = true;
  InitGameWindows(engine);
  ReadDisplayCapabilities(engine);
  engine.config.gameWidth = 320;
  engine.config.gameHeight = 240;
  if (CreateMainWindow(engine) != 0) return 0;
  InitInput(engine);
  engine.interp.joystickEnabled = 1;
  // Sixty frames of 50 ms: three seconds of events.
  for (int frame = 0; frame < 60 && !engine.run.quit; ++frame) {
    PlatformEvent event;
    for (int n = 0; n < 10000 && platform->PollEvent(event); ++n) HandleWindowEvent(engine, event);
    PollInput(engine);
    InputStep(engine);
    platform->Sleep(50);
  }
  return 0;
}
