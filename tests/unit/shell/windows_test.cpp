#include "shell/windows.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "unit/shell/shell_rig.h"

namespace korvas {
namespace {

TEST(View, ScalingModesKeepTheAspectAsTheModeAsks) {
  struct Case {
    const char* what;
    ViewSize game, mode;
    ScalingMode scaling;
    bool maximized;
    ViewSize monitor, view;
  };
  const ViewSize monitor{1920, 1200};
  const Case cases[] = {
      {"fit: bars top and bottom", {1280, 720}, {1920, 1200}, ScalingMode::kFit, false, monitor, {1920, 1080}},
      {"fit: bars left and right", {800, 600}, {1920, 1200}, ScalingMode::kFit, false, monitor, {1600, 1200}},
      {"fill: sides cut off", {1280, 720}, {1920, 1200}, ScalingMode::kFill, false, monitor, {2133, 1200}},
      {"stretch", {1280, 720}, {1920, 1200}, ScalingMode::kStretch, false, monitor, {1920, 1200}},
      {"none", {1280, 720}, {1920, 1200}, ScalingMode::kNone, false, monitor, {1280, 720}},
      {"maximized windowed fits whatever the mode", {1280, 720}, {1000, 1000}, ScalingMode::kStretch, true, monitor,
       {1000, 562}},
      {"none larger than the monitor: half the monitor", {2560, 1440}, {1920, 1200}, ScalingMode::kNone, false,
       monitor, {960, 600}},
      {"fill may exceed the monitor", {800, 600}, {1920, 1200}, ScalingMode::kFill, false, monitor, {1920, 1440}},
      {"windowed: the game size", {640, 480}, {640, 480}, ScalingMode::kFit, false, monitor, {640, 480}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeViewSize(c.game, c.mode, c.scaling, c.maximized, c.monitor), c.view) << c.what;
  }
}

TEST(View, ResizedWindowsKeepTheGameAspect) {
  struct Case {
    const char* what;
    ViewSize before, after, expected;
  };
  const ViewSize game{640, 480}, monitor{1920, 1080};
  const Case cases[] = {
      {"right edge dragged to 1000", {640, 480}, {1000, 480}, {1000, 750}},
      {"bottom edge dragged to 300", {640, 480}, {640, 300}, {400, 300}},
      {"corner: the narrower side wins", {640, 480}, {900, 600}, {800, 600}},
      {"wider than the monitor allows", {640, 480}, {2400, 480}, {1440, 1080}},
      {"nothing left", {640, 480}, {0, 480}, {0, 0}},
      {"no smaller than a quarter", {640, 480}, {100, 480}, {160, 120}},
  };
  for (const Case& c : cases) EXPECT_EQ(AspectClientSize(game, c.before, c.after, monitor), c.expected) << c.what;
}

// The close button by close behaviour; the confirmation's first button
// (Yes) is its default, and the answer No keeps everything running.
TEST(CloseBehaviour, AskReportEndAndCloseOnly) {
  struct Case {
    const char* what;
    int window;
    CloseBehaviour behaviour;
    const char* answer;  // scripted answer to the confirmation, "" = default
    bool ends;
    bool windowRemains;
    uint8_t published;
  };
  const Case cases[] = {
      {"report only", 0, CloseBehaviour::kReport, "", false, true, 1},
      {"ask, answered No", 0, CloseBehaviour::kAsk, "no", false, true, 0},
      {"ask, default answer", 0, CloseBehaviour::kAsk, "", true, true, 0},
      {"ask, answered Yes", 0, CloseBehaviour::kAsk, "yes", true, true, 0},
      {"end", 0, CloseBehaviour::kEnd, "", true, true, 0},
      {"sub window closes alone", 1, CloseBehaviour::kCloseWindow, "", false, false, 0},
      {"sub window asks, No", 1, CloseBehaviour::kAsk, "no", false, true, 0},
      {"sub window asks, Yes ends the program", 1, CloseBehaviour::kAsk, "yes", true, false, 0},
  };
  for (const Case& c : cases) {
    ShellRig rig(640, 480, c.answer[0] ? std::string("0 answer ") + c.answer + "\n" : "");
    ASSERT_TRUE(rig.created);
    Engine& e = *rig.engine;
    if (c.window != 0) {
      ASSERT_EQ(CreateSubWindow(e, c.window, "sub", 320, 240), 0);
    }
    rig.window(c.window).closeBehaviour = c.behaviour;
    PlatformEvent close;
    close.type = EventType::kClose;
    close.window = rig.window(c.window).handle;
    HandleWindowEvent(e, close);
    EXPECT_EQ(e.quit.load(), c.ends) << c.what;
    EXPECT_EQ(e.running.load(), !c.ends) << c.what;
    EXPECT_FALSE(e.frameSuspended.load()) << c.what;
    EXPECT_EQ(e.windows.exists[static_cast<size_t>(c.window)] == 1, c.windowRemains) << c.what;
    EXPECT_EQ(e.windows.requests.close, c.published) << c.what;
  }
}

// In a letterboxed full screen the mouse is in canvas pixels: the bars lie
// outside the canvas but not far outside.
TEST(Mouse, ScaledToTheGameSize) {
  ShellRig rig(1280, 960);
  ASSERT_TRUE(rig.created);
  Engine& e = *rig.engine;
  ASSERT_EQ(SwitchScreenState(e, true), 1);
  ASSERT_EQ(rig.display().view, (ViewSize{1440, 1080}));  // the headless screen is 1920x1080
  ASSERT_EQ(rig.display().viewLeft, 240);
  struct Case {
    int clientX, clientY, x, y;
    bool outside, farOutside;
  };
  const Case cases[] = {
      {240 + 720, 540, 640, 480, false, false},
      {240, 0, 0, 0, false, false},
      {100, 540, -124, 480, true, false},
      {1919, 1079, 1492, 959, true, false},
      {-50, 540, -257, 480, true, true},
  };
  for (const Case& c : cases) {
    PlatformEvent move;
    move.type = EventType::kMouseMove;
    move.window = rig.window(0).handle;
    move.x = c.clientX;
    move.y = c.clientY;
    HandleWindowEvent(e, move);
    const GameWindow& w = rig.window(0);
    EXPECT_EQ(w.mouseX, c.x) << c.clientX;
    EXPECT_EQ(w.mouseY, c.y) << c.clientY;
    EXPECT_EQ(w.mouseOutside, c.outside) << c.clientX;
    EXPECT_EQ(w.mouseFarOutside, c.farOutside) << c.clientX;
  }

  // Sub windows take client pixels as they are.
  ASSERT_EQ(CreateSubWindow(e, 2, "sub", 100, 50), 0);
  SetMouseFromClient(e, 2, 99, 10);
  EXPECT_EQ(rig.window(2).mouseX, 99);
  EXPECT_FALSE(rig.window(2).mouseOutside);
  SetMouseFromClient(e, 2, 100, 10);
  EXPECT_TRUE(rig.window(2).mouseOutside);
}

TEST(DroppedFiles, FoldersEndInABackslash) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / "korvas_drop_folder";
  fs::create_directories(folder);
  ShellRig rig(640, 480, "0 drop " + folder.string() + " /no/such/file.txt\n");
  ASSERT_TRUE(rig.created);
  PlatformEvent event;
  while (rig.platform->PollEvent(event)) HandleWindowEvent(*rig.engine, event);
  EXPECT_TRUE(rig.window(0).active);
  std::string expected = folder.string() + "\\";
  for (char& c : expected) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(rig.engine->windows.droppedFiles, (std::vector<std::string>{expected, "\\no\\such\\file.txt"}));
  fs::remove(folder);
}

}  // namespace
}  // namespace korvas
