// A title run on the SDL backend, on the X server the desktop tests share
// (or on a Wayland compositor).
//
// The window, the picture and the input go through SDL and the display
// server as they do for a player. Only the clock is the headless one's: it
// moves by what the engine sleeps, so frame n of a run here is frame n of
// the same title run headless, and the two pictures can be compared byte for
// byte. Where a device keeps real time (the sound output), the clock is the
// real one.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/engine.h"
#include "desktop/x_session.h"
#include "shell/input.h"
#include "shell/windows.h"
#include "support/forwarding_platform.h"
#include "support/qbn_builder.h"

namespace korvas::testing {

// The stepped clock, or the real one where a device keeps real time (the
// sound output).
enum class DesktopClock : uint8_t { kStepped, kReal };

// Whether the test gives the window the keyboard focus, as a window manager
// would; the test's X server has none.
enum class DesktopFocus : uint8_t { kGiven, kNone };

class SteppedSdlPlatform final : public ForwardingPlatform {
 public:
  SteppedSdlPlatform(std::unique_ptr<Platform> sdl, DesktopClock clock)
      : ForwardingPlatform(std::move(sdl)), clockKind_(clock) {}

  uint32_t Milliseconds() override {
    switch (clockKind_) {
      case DesktopClock::kStepped:
        return clock_;
      case DesktopClock::kReal:
        break;
    }
    return inner().Milliseconds();
  }
  void Sleep(uint32_t milliseconds) override {
    switch (clockKind_) {
      case DesktopClock::kStepped:
        clock_ += milliseconds;
        inner().Sleep(0);  // the main thread's queued window calls
        return;
      case DesktopClock::kReal:
        break;
    }
    inner().Sleep(milliseconds);
  }
  // Nobody is at the screen to answer a box: it takes its default button,
  // and the test hears of it.
  MessageBoxAnswer ShowMessageBox(const MessageBoxDesc& desc) override {
    boxes.push_back(desc.text);
    MessageBoxAnswer answer;
    answer.customChoice = desc.defaultButton;
    switch (desc.buttons) {
      case MessageBoxButtons::kOk:
        answer.result = MessageBoxResult::kOk;
        break;
      case MessageBoxButtons::kOkCancel:
        answer.result = desc.defaultButton == 0 ? MessageBoxResult::kOk : MessageBoxResult::kCancel;
        break;
      case MessageBoxButtons::kYesNo:
      case MessageBoxButtons::kYesNoCancel:
        answer.result = desc.defaultButton == 0   ? MessageBoxResult::kYes
                        : desc.defaultButton == 1 ? MessageBoxResult::kNo
                                                  : MessageBoxResult::kCancel;
        break;
    }
    return answer;
  }

  std::vector<std::string> boxes;

 private:
  DesktopClock clockKind_;
  std::atomic<uint32_t> clock_{0};  // a frame thread sleeps too
};

// The display server the SDL backend draws on.
enum class DesktopServer : uint8_t { kX, kWayland };

// The shared X connection; the tests skip when there is none.
inline XSession& X() {
  static XSession session;
  return session;
}

// Under scripts/run-under-x.sh the server is there, so a test that cannot
// reach it fails.
#define KORVAS_NEED_X()                                                                 \
  do {                                                                                  \
    if (!::korvas::testing::X().ok()) {                                                 \
      if (std::getenv("KORVAS_X_REQUIRED")) FAIL() << ::korvas::testing::X().problem(); \
      GTEST_SKIP() << ::korvas::testing::X().problem();                                 \
    }                                                                                   \
  } while (0)

// n frames as the main loop runs them: the events that have come, the
// input poll, the frame step.
inline void MainLoopFrames(TitleRun& run, int n) {
  Engine& engine = run.engine();
  for (int i = 0; i < n; ++i) {
    PlatformEvent event;
    while (engine.platform.PollEvent(event)) HandleWindowEvent(engine, event);
    PollInput(engine);
    if (FrameStep(engine)) return;
  }
}

// Under scripts/run-under-wayland.sh SDL draws on a Wayland compositor.
#define KORVAS_NEED_WAYLAND()                                                            \
  do {                                                                                   \
    const char* wayland = std::getenv("WAYLAND_DISPLAY");                                \
    if (!wayland || !*wayland) {                                                         \
      if (std::getenv("KORVAS_WAYLAND_REQUIRED")) FAIL() << "no WAYLAND_DISPLAY";        \
      GTEST_SKIP() << "no Wayland compositor: run through scripts/run-under-wayland.sh"; \
    }                                                                                    \
  } while (0)

// A title started on the SDL backend and run until its window shows (the
// main loop's first frame, or a frame thread's); on X the window then gets
// the keyboard focus, as a player's click on it would give it.
struct DesktopRun {
  SteppedSdlPlatform* platform = nullptr;
  std::unique_ptr<TitleRun> run;
  unsigned long window = 0;  // the X window
  DesktopServer server;

  explicit DesktopRun(const std::filesystem::path& game, DesktopClock clock = DesktopClock::kStepped,
                      DesktopServer server = DesktopServer::kX, DesktopFocus focus = DesktopFocus::kGiven)
      : server(server) {
    // The window of the run before may still be on the server, which
    // handles the closing of another connection in its own time: a window
    // of this process found now could be that one, gone a moment later.
    if (server == DesktopServer::kX && X().ok()) {
      for (int i = 0; i < 200 && X().WindowOfThisProcess() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    std::unique_ptr<Platform> sdl = CreatePlatform(Backend::kSdl);
    if (!sdl) return;
    auto stepped = std::make_unique<SteppedSdlPlatform>(std::move(sdl), clock);
    platform = stepped.get();
    run = std::make_unique<TitleRun>(game, std::move(stepped));
    if (run->initResult != 0) return;
    // A frame thread runs on its own from start-up; else the main loop's
    // first frame shows the window.
    if (run->engine().run.threaded) {
      for (int i = 0; i < 100 && !ShownOnX(server); ++i) PumpFor(std::chrono::milliseconds(20));
    } else {
      MainLoopFrames(*run, 1);
    }
    switch (server) {
      case DesktopServer::kX:
        window = X().WindowOfThisProcess();
        if (window && focus == DesktopFocus::kGiven) X().Focus(window);
        break;
      case DesktopServer::kWayland:
        break;
    }
  }
  void Frames(int n) { MainLoopFrames(*run, n); }
  // The main loop of a title with a frame thread, for `time`: the pump and
  // the input poll.
  void PumpFor(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      Pump();
      PollInput(run->engine());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Handles the events that have come, without a frame.
  void Pump() {
    PlatformEvent event;
    while (run->engine().platform.PollEvent(event)) HandleWindowEvent(run->engine(), event);
  }
  static bool ShownOnX(DesktopServer server) { return server == DesktopServer::kX && X().WindowOfThisProcess() != 0; }
  bool ok() const {
    const bool windowFound = server == DesktopServer::kWayland || window != 0;
    return run && run->initResult == 0 && windowFound;
  }
};

}  // namespace korvas::testing
