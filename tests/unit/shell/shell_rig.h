// A headless engine with a main window, for the shell's tests.
#pragma once

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

#include "core/engine.h"
#include "shell/windows.h"

namespace korvas {

struct ShellRig {
  // `input`: lines of a headless input script (answers to message boxes);
  // `wrap`: puts a test's own platform around the headless one.
  using Wrap = std::function<std::unique_ptr<Platform>(std::unique_ptr<Platform>)>;
  explicit ShellRig(int gameWidth, int gameHeight, const std::string& input = "", const Wrap& wrap = nullptr) {
    HeadlessOptions options;
    if (!input.empty()) {
      char path[] = "/tmp/korvas_shell_inputXXXXXX";
      int fd = mkstemp(path);
      if (fd >= 0) close(fd);
      inputPath = path;
      std::ofstream(inputPath) << input;
      options.inputScript = inputPath;
    }
    platform = CreatePlatform(Backend::kHeadless, options);
    if (wrap) platform = wrap(std::move(platform));
    engine = std::make_unique<Engine>(*platform, EngineOptions{});
    InitGameWindows(*engine);
    ReadDisplayCapabilities(*engine);
    engine->config.gameWidth = gameWidth;
    engine->config.gameHeight = gameHeight;
    created = CreateMainWindow(*engine) == 0;
  }
  ~ShellRig() {
    engine.reset();
    if (!inputPath.empty()) std::remove(inputPath.c_str());
  }
  GameWindow& window(int i) { return engine->windows.slots[static_cast<size_t>(i)]; }
  DisplayState& display() { return engine->windows.display; }

  std::string inputPath;
  std::unique_ptr<Platform> platform;
  std::unique_ptr<Engine> engine;
  bool created = false;
};

}  // namespace korvas
