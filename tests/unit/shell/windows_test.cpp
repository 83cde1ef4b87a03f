/*
 * Tests the window and display rules: how the view is sized by scaling mode and when a window is
 * resized, what the close button does, which full-screen mode is chosen and how a refused switch
 * ends, when the screen saver is held off, how mouse positions map to canvas pixels, and how
 * dropped files and window events reach script system variables. The size and mode functions take
 * plain values and are checked against tables of cases. Stateful behaviour goes through ShellRig,
 * which makes an engine on the headless platform, optionally with an input file of answers and a
 * ForwardingPlatform wrapper overriding single platform calls. Events are handed straight to
 * HandleWindowEvent, and the engine's state is read afterwards.
 */
#include "shell/windows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/variables.h"
#include "support/forwarding_platform.h"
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
  // Worked numbers: fit scales 1280x720 by the smaller factor, min(1920/1280, 1200/720) = 1.5,
  // giving 1920x1080. Fill takes the larger factor, 1200/720, giving 2133x1200 with the fraction
  // dropped. Maximized fits 1280x720 into 1000x1000 at 0.78125, giving 1000x562.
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
  // For 640x480 the height follows width*3/4: 1000 wide gives 750 rows, and 300 rows give 400
  // columns. For 900x600 the width would need 675 rows and the height 800 columns, and only
  // 800x600 fits inside. 2400 wide is held to the monitor's 1080 rows, giving 1440x1080. 100 wide
  // is raised to a quarter of the game, 160x120.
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
    // With no answer the input file is empty, so the confirmation takes its default.
    ShellRig rig(640, 480, c.answer[0] ? std::string("0 answer ") + c.answer + "\n" : "");
    ASSERT_TRUE(rig.created);
    Engine& e = *rig.engine;
    if (c.window != 0) {
      // The main window is 0, so sub windows here start at 1.
      ASSERT_EQ(CreateSubWindow(e, c.window, "sub", 320, 240), 0);
    }
    rig.window(c.window).closeBehaviour = c.behaviour;
    PlatformEvent close;
    close.type = EventType::kClose;
    close.window = rig.window(c.window).handle;
    // A synthetic close event goes straight to the handler, as the platform would deliver it.
    HandleWindowEvent(e, close);
    EXPECT_EQ(e.run.quit.load(), c.ends) << c.what;
    EXPECT_EQ(e.run.running.load(), !c.ends) << c.what;
    // No behaviour leaves frames suspended once the close is handled.
    EXPECT_FALSE(e.run.frameSuspended.load()) << c.what;
    EXPECT_EQ(e.windows.exists[static_cast<size_t>(c.window)] == 1, c.windowRemains) << c.what;
    // Only kReport publishes the request, as 1, for the script to act on.
    EXPECT_EQ(e.windows.requests.close.load(), c.published) << c.what;
  }
}

TEST(FullScreen, ModePickedByAspectSizeAndDepth) {
  // 1280x720 appears at both depths, so the depth decides between the two.
  const std::vector<DisplayMode> modes = {{1920, 1080, 32}, {1600, 900, 32}, {1366, 768, 32}, {1280, 720, 16},
                                          {1280, 720, 32},  {1024, 768, 32}, {1024, 576, 32}, {800, 600, 32}};
  struct Case {
    ViewSize monitor, game;
    int depth;
    ViewSize expected;
  };
  // For the 1024x768 monitor the 4:3 modes are 1024x768 and 800x600, and the smaller one that
  // holds 640x480 is 800x600.
  const Case cases[] = {
      {{1920, 1080}, {800, 600}, 32, {1280, 720}},    // 1366x768 has another per-mille aspect
      {{1920, 1080}, {800, 600}, 16, {1280, 720}},    // the one 16-bit mode that fits
      {{1920, 1080}, {1024, 576}, 32, {1024, 576}},   // exactly the game size
      {{1920, 1080}, {2560, 1440}, 32, {1920, 1080}}, // nothing large enough: the monitor
      {{1920, 1200}, {800, 600}, 32, {1920, 1200}},   // no 16:10 mode: the monitor
      {{1024, 768}, {640, 480}, 32, {800, 600}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PickFullScreenMode(modes, c.monitor, c.game, c.depth), c.expected)
        << c.game.width << "x" << c.game.height << " depth " << c.depth;
  }
  // Only a mode smaller on both sides than the one taken replaces it.
  const std::vector<DisplayMode> odd = {{1600, 900, 32}, {1920, 1080, 32}, {1280, 720, 32}};
  EXPECT_EQ(PickFullScreenMode(odd, {1920, 1080}, {800, 600}, 32), (ViewSize{1280, 720}));
}

// A game smaller than the screen switches the display to the nearest mode
// of the monitor's shape; a display that refuses it leaves the window
// windowed with error 105210, and the run goes on.
TEST(FullScreen, DisplaySwitchedToTheModeOrLeftWhenRefused) {
  {
    ShellRig rig(800, 600);
    ASSERT_TRUE(rig.created);
    // Returns 1 on success and -1 when the display refuses.
    ASSERT_EQ(SwitchScreenState(*rig.engine, true), 1);
    EXPECT_EQ(rig.display().mode, (ViewSize{1280, 720}));
    // The 800x600 game scaled by 720/600 = 1.2 fills the 1280x720 mode's height at 960x720, with
    // bars at the sides.
    EXPECT_EQ(rig.display().view, (ViewSize{960, 720}));
    // The window's client area takes the whole mode.
    EXPECT_EQ(rig.platform->WindowClientRect(rig.window(0).handle).width, 1280);
    ASSERT_EQ(SwitchScreenState(*rig.engine, false), 1);
    EXPECT_EQ(rig.display().view, (ViewSize{800, 600}));
    // Without resolution changes the desktop stays as it is.
    rig.display().changeResolution = false;
    ASSERT_EQ(SwitchScreenState(*rig.engine, true), 1);
    // With resolution changes off, the mode is the monitor's own size.
    EXPECT_EQ(rig.display().mode, (ViewSize{1920, 1080}));
  }
  {
    // Starting in full screen, start-up lets the display settle for 1500 ms.
    ShellRig rig(800, 600);
    rig.display().startFullScreen = true;
    // The platform's clock before start-up, used to measure the settling wait.
    const uint32_t before = rig.platform->Milliseconds();
    EnterInitialScreenState(*rig.engine);
    EXPECT_TRUE(rig.display().fullScreen);
    EXPECT_GE(rig.platform->Milliseconds() - before, 1500u);
  }
  struct Refusing : testing::ForwardingPlatform {
    using ForwardingPlatform::ForwardingPlatform;
    // Every request for a display mode is refused.
    bool SetFullScreenMode(WindowId, const DisplayMode&) override { return false; }
  };
  ShellRig rig(800, 600, "", [](std::unique_ptr<Platform> inner) -> std::unique_ptr<Platform> {
    return std::make_unique<Refusing>(std::move(inner));
  });
  ASSERT_TRUE(rig.created);
  EXPECT_EQ(SwitchScreenState(*rig.engine, true), -1);
  EXPECT_FALSE(rig.display().fullScreen);
  EXPECT_EQ(rig.display().view, (ViewSize{800, 600}));
  // The refusal is recorded as an error but does not end the run.
  EXPECT_EQ(rig.engine->errors.lastNumber, 105210);
  EXPECT_FALSE(rig.engine->run.quit);
}

TEST(ScreenSaver, SystemSaverHeldOffUnlessSuppressionIsOffOrWeAreOne) {
  struct Watching : testing::ForwardingPlatform {
    using ForwardingPlatform::ForwardingPlatform;
    void AllowScreenSaver(bool allow) override { allowed = allow; }
    // Stays -1 until the platform is asked, so the first check proves a call was made.
    int allowed = -1;
  };
  Watching* watch = nullptr;
  ShellRig rig(640, 480, "", [&watch](std::unique_ptr<Platform> inner) -> std::unique_ptr<Platform> {
    auto p = std::make_unique<Watching>(std::move(inner));
    watch = p.get();
    return p;
  });
  ASSERT_TRUE(rig.created);
  // Making the rig holds the saver off by default.
  EXPECT_EQ(watch->allowed, 0);
  rig.display().screenSaverSuppression = false;
  ApplyScreenSaverSuppression(*rig.engine);
  EXPECT_EQ(watch->allowed, 1);
  rig.display().screenSaverSuppression = true;
  // Even with suppression on, a program running in screen-saver mode lets the system saver run.
  rig.engine->windows.screenSaverMode = true;
  ApplyScreenSaverSuppression(*rig.engine);
  EXPECT_EQ(watch->allowed, 1);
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
  // With the 1440x1080 view at viewLeft 240, the scale is 1080/960 = 1.125. Client 960,540 gives
  // (960-240)/1.125 = 640 and 540/1.125 = 480. Client x 100 gives -140/1.125, cut toward zero to
  // -124. A point in the bars is outside; client x -50, left of the client area, is far outside
  // too.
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
  // The sub window is 100 wide, so x 99 is its last column and x 100 lies outside.
  SetMouseFromClient(e, 2, 99, 10);
  EXPECT_EQ(rig.window(2).mouseX, 99);
  EXPECT_FALSE(rig.window(2).mouseOutside);
  SetMouseFromClient(e, 2, 100, 10);
  EXPECT_TRUE(rig.window(2).mouseOutside);
}

TEST(DroppedFiles, FoldersEndInABackslash) {
  namespace fs = std::filesystem;
  // The process id in the name keeps parallel runs apart.
  const fs::path folder = fs::temp_directory_path() / ("korvas_drop_folder_" + std::to_string(getpid()));
  fs::create_directories(folder);
  // The file drops the folder and a path that does not exist. Both are kept, and only the folder
  // gets a trailing backslash.
  ShellRig rig(640, 480, "0 drop " + folder.string() + " /no/such/file.txt\n");
  ASSERT_TRUE(rig.created);
  PlatformEvent event;
  while (rig.platform->PollEvent(event)) HandleWindowEvent(*rig.engine, event);
  EXPECT_TRUE(rig.window(0).active);
  std::string expected = folder.string() + "\\";
  // The expected name uses backslashes throughout, as the engine stores it.
  for (char& c : expected) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(rig.engine->windows.droppedFiles, (std::vector<std::string>{expected, "\\no\\such\\file.txt"}));
  fs::remove(folder);

  // Scripts read them as system variables 15 and 14, and may clear the count.
  Engine& e = *rig.engine;
  EXPECT_EQ(ReadInteger(e, 15, 0), 2);
  EXPECT_EQ(ReadString(e, 14, 1), "\\no\\such\\file.txt");
  // Clearing the count to 0 puts index 0 out of range.
  ASSERT_TRUE(StoreInteger(e, 15, 0, 0));
  e.errors.dialogShown = true;
  EXPECT_EQ(ReadString(e, 14, 0), "");
  // Reading past the count gives an empty string and error 107010.
  EXPECT_EQ(e.errors.lastNumber, 107010);
}

// What the window events publish reaches the scripts' system variables:
// mouse positions per window, the close request (writable).
TEST(WindowEvents, PublishedToSystemVariables) {
  ShellRig rig(640, 480);
  ASSERT_TRUE(rig.created);
  Engine& e = *rig.engine;
  ASSERT_EQ(CreateSubWindow(e, 2, "sub", 100, 50), 0);
  SetMouseFromClient(e, 0, 30, 40);
  SetMouseFromClient(e, 2, 7, 8);
  // For window 0, both 123 and 124 give its x and 129 gives its y; 126 and 131 give window 2's x
  // and y.
  EXPECT_EQ(ReadInteger(e, 123, 0), 30);
  EXPECT_EQ(ReadInteger(e, 124, 0), 30);
  EXPECT_EQ(ReadInteger(e, 129, 0), 40);
  EXPECT_EQ(ReadInteger(e, 126, 0), 7);
  EXPECT_EQ(ReadInteger(e, 131, 0), 8);
  EXPECT_EQ(ReadInteger(e, 125, 0), 0);
  rig.window(0).closeBehaviour = CloseBehaviour::kReport;
  RequestWindowClose(e, 0);
  // With kReport the request appears in variable 109, which the script may reset.
  EXPECT_EQ(ReadInteger(e, 109, 0), 1);
  ASSERT_TRUE(StoreInteger(e, 109, 0, 0));
  EXPECT_EQ(ReadInteger(e, 109, 0), 0);
  // The value needs more than 32 bits and comes back whole.
  ASSERT_TRUE(StoreInteger(e, 122, 0, int64_t{1} << 40));
  EXPECT_EQ(ReadInteger(e, 122, 0), int64_t{1} << 40);
}

}  // namespace
}  // namespace korvas
