// The window a player sees: caption and size, and the picture the X server
// shows in it, which must be the headless screenshot of the same frame of
// the same title, also after a trip to full screen and back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/text_codec.h"
#include "core/engine.h"
#include "desktop/desktop_run.h"
#include "formats/image.h"
#include "shell/windows.h"
#include "support/child_process.h"
#include "support/image_fixtures.h"

namespace korvas::testing {
namespace {

constexpr int kWidth = 200, kHeight = 120;
constexpr int kFrameCountVar = 99;
constexpr const char* kCaption = "窓の試験「KORVAS」";

// Whether the title runs its frames on the main thread or on a frame
// thread of their own (whose pictures the main thread puts on the window).
enum class Threading : uint8_t { kMainThread, kFrameThread };

// A background, and a character with soft alpha that moves five pixels a
// frame, so that two frames never look alike; or, with `stopAt`, that stops
// in the frame `stopAt`, so that every later frame is the same picture.
struct MovingScene {
  TempGame game;

  explicit MovingScene(Threading threading = Threading::kMainThread, int stopAt = 0) {
    std::vector<uint32_t> bg, chara;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) bg.push_back(0xFF000000u | (x * 1u) << 16 | (y * 2u) << 8 | 0x40u);
    }
    for (int y = 0; y < 50; ++y) {
      for (int x = 0; x < 40; ++x) chara.push_back(static_cast<uint32_t>(x * 6) << 24 | (0xC03050u + y));
    }
    test::WriteBmp(game.path() / "bg.bmp", kWidth, kHeight, bg, 24);
    test::WriteBmp(game.path() / "chara.bmp", 40, 50, chara);

    TitleBuilder title;
    title.config.width = kWidth;
    title.config.height = kHeight;
    title.config.title = Utf8ToSjis(kCaption);
    title.config.threaded = threading == Threading::kFrameThread ? 1 : 0;
    ScriptBuilder& s = title.Script(0, "scene.txt");
    title.AddLabel("SYSTEM_START", 0, 0);
    s.Add(Opcode::LAYER, {Arg::Text(kLayerName, "bg"), Arg::Text(kLayerFile, "bg"), Arg::Int(kLayerOrder, 1)});
    s.Add(Opcode::LAYER, {Arg::Text(kLayerName, "chara"), Arg::Text(kLayerFile, "chara"), Arg::Int(kLayerOrder, 2),
                          Arg::Int(kLayerY, 30)});
    title.AddLabel("frame", 0, s.Here());
    const int moving = stopAt > 0 ? s.If(Expr().Var(kFrameCountVar).Int(stopAt).Op('<')) : -1;
    s.Add(Opcode::LAYER, {Arg::Text(kLayerName, "chara"),
                          Arg::Of(kLayerX, Expr().Var(kFrameCountVar).Int(5).Op('*').Int(kWidth).Op('%'))});
    // Until the clock has moved on: the next frame.
    s.Add(Opcode::WAIT, {Arg::Int(kWaitMilliseconds, 1)});
    s.Goto("frame");
    if (moving >= 0) {
      s.EndIf(moving);
      s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1000000)});
    }
    title.WriteTo(game.path());
  }

  // The picture of window 0 after `frames` frames, headless.
  CapturedFrame Headless(int frames) {
    TitleRun run(game.path());
    EXPECT_EQ(run.initResult, 0);
    MainLoopFrames(run, frames);
    return run.engine().platform.LastPresentedFrame(run.engine().windows.slots[0].handle);
  }
};

// Pixels whose blue, green or red differ.
int Differing(const std::vector<uint8_t>& shown, const CapturedFrame& expected) {
  if (shown.size() != expected.bgra.size()) return -1;
  int n = 0;
  for (size_t i = 0; i < shown.size(); i += 4) {
    n += shown[i] != expected.bgra[i] || shown[i + 1] != expected.bgra[i + 1] || shown[i + 2] != expected.bgra[i + 2];
  }
  return n;
}

TEST(DesktopWindow, OpensWithTheTitlesCaptionAndSize) {
  KORVAS_NEED_X();
  MovingScene scene;
  DesktopRun desktop(scene.game.path());
  ASSERT_TRUE(desktop.ok()) << "the SDL backend did not open the title's window";
  desktop.Frames(1);
  EXPECT_EQ(X().Caption(desktop.window), kCaption);
  const XSession::Geometry place = X().Place(desktop.window);
  EXPECT_EQ(place.width, kWidth);
  EXPECT_EQ(place.height, kHeight);
  EXPECT_TRUE(desktop.platform->boxes.empty()) << desktop.platform->boxes.front();
}

TEST(DesktopWindow, ShowsTheHeadlessPictureOfTheSameFrame) {
  KORVAS_NEED_X();
  MovingScene scene;
  // Two runs of one title cannot share its folder at once: the headless
  // pictures come first.
  std::map<int, CapturedFrame> expected;
  for (int frames : {3, 4, 10, 11}) expected[frames] = scene.Headless(frames);
  DesktopRun desktop(scene.game.path());
  ASSERT_TRUE(desktop.ok());
  int done = 1;
  for (int frames : {3, 4, 11}) {
    desktop.Frames(frames - done);
    done = frames;
    ASSERT_EQ(expected[frames].width, kWidth);
    EXPECT_EQ(Differing(X().Picture(desktop.window), expected[frames]), 0) << "frame " << frames;
  }
  // A frame apart, the pictures differ: the comparison sees the frame.
  EXPECT_GT(Differing(X().Picture(desktop.window), expected[10]), 0);
}

TEST(DesktopWindow, ShowsTheSamePictureAfterFullScreenAndBack) {
  KORVAS_NEED_X();
  MovingScene scene;
  const CapturedFrame expected = scene.Headless(9);
  DesktopRun desktop(scene.game.path());
  ASSERT_TRUE(desktop.ok());
  Engine& engine = desktop.run->engine();
  desktop.Frames(2);
  ASSERT_EQ(SwitchScreenState(engine, true), 1);
  desktop.Frames(3);
  ASSERT_EQ(SwitchScreenState(engine, false), 1);
  desktop.Frames(3);
  const XSession::Geometry back = X().Place(desktop.window);
  EXPECT_EQ(back.width, kWidth);
  EXPECT_EQ(back.height, kHeight);
  EXPECT_EQ(Differing(X().Picture(desktop.window), expected), 0);
  EXPECT_TRUE(desktop.platform->boxes.empty()) << desktop.platform->boxes.front();
}

// A title with a frame thread hands its pictures to the main thread, which
// puts them on the window at its next pump: the window ends up with the
// picture the title last drew.
TEST(DesktopWindow, ShowsTheFrameThreadsPicture) {
  KORVAS_NEED_X();
  const CapturedFrame expected = MovingScene(Threading::kMainThread, 8).Headless(20);
  MovingScene scene(Threading::kFrameThread, 8);
  DesktopRun desktop(scene.game.path(), DesktopClock::kReal);
  ASSERT_TRUE(desktop.ok());
  ASSERT_TRUE(desktop.run->engine().run.threaded);
  int differing = -1;
  for (int attempt = 0; attempt < 40 && differing != 0; ++attempt) {
    desktop.PumpFor(std::chrono::milliseconds(50));
    differing = Differing(X().Picture(desktop.window), expected);
  }
  EXPECT_EQ(differing, 0);
  EXPECT_TRUE(desktop.platform->boxes.empty()) << desktop.platform->boxes.front();
}

// The whole output of the Wayland compositor, through its screenshot
// client (the compositor runs with screenshots allowed); empty on failure.
DecodedImage WaylandScreenshot(const std::filesystem::path& folder) {
  DecodedImage shot;
  std::filesystem::create_directories(folder);
  const ProcessResult run = RunProcess({"/bin/sh", "-c", "cd \"$0\" && exec weston-screenshooter", folder.string()},
                                       std::chrono::seconds(20));
  if (run.status != 0) return shot;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    DecodeImage(bytes, static_cast<uint8_t>(FileType::kPng), shot);
    std::filesystem::remove(entry.path());
  }
  return shot;
}

// Whether `frame` appears somewhere in `screen`, pixel for pixel.
bool Contains(const DecodedImage& screen, const CapturedFrame& frame) {
  auto same = [&](int sx, int sy, int fx, int fy) {
    const size_t s = (static_cast<size_t>(sy) * screen.width + sx) * 4;
    const size_t f = (static_cast<size_t>(fy) * frame.width + fx) * 4;
    return screen.pixels[s] == frame.bgra[f] && screen.pixels[s + 1] == frame.bgra[f + 1] &&
           screen.pixels[s + 2] == frame.bgra[f + 2];
  };
  for (int y = 0; y + frame.height <= screen.height; ++y) {
    for (int x = 0; x + frame.width <= screen.width; ++x) {
      bool all = true;
      for (int fy = 0; fy < frame.height && all; ++fy) {
        for (int fx = 0; fx < frame.width && all; ++fx) all = same(x + fx, y + fy, fx, fy);
      }
      if (all) return true;
    }
  }
  return false;
}

// Whether the compositor shows `frame` within a second: it shows a
// committed picture at its next repaint. The last screenshot stays in `shot`.
bool ShownOnWayland(DesktopRun& desktop, const std::filesystem::path& folder, const CapturedFrame& frame,
                    DecodedImage& shot) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    desktop.Pump();
    shot = WaylandScreenshot(folder);
    if (shot.width > 0 && Contains(shot, frame)) return true;
  }
  return false;
}

// Under a Wayland compositor there is no caption to read nor input to send
// from outside; the picture is read from the compositor's screenshot.
TEST(DesktopWayland, ShowsTheHeadlessPictureOfTheSameFrameAlsoAfterFullScreen) {
  KORVAS_NEED_WAYLAND();
  MovingScene scene;
  const CapturedFrame expected = scene.Headless(6);
  const CapturedFrame other = scene.Headless(5);
  const CapturedFrame afterFullScreen = scene.Headless(12);
  ASSERT_GT(Differing(expected.bgra, other), 0);
  const std::filesystem::path shots = scene.game.path() / "shots";
  DesktopRun desktop(scene.game.path(), DesktopClock::kStepped, DesktopServer::kWayland);
  ASSERT_TRUE(desktop.ok()) << "the SDL backend did not open the title's window";
  desktop.Frames(5);
  DecodedImage shot;
  EXPECT_TRUE(ShownOnWayland(desktop, shots, expected, shot));
  ASSERT_GT(shot.width, 0) << "no screenshot from the compositor";
  EXPECT_FALSE(Contains(shot, other)) << "a frame apart, the pictures differ";

  // Full screen: the compositor gives the window the whole output.
  Engine& engine = desktop.run->engine();
  ASSERT_EQ(SwitchScreenState(engine, true), 1);
  desktop.Frames(3);
  const Rect output = engine.platform.Displays().at(0).bounds;
  Rect window;
  for (int attempt = 0; attempt < 20 && (window.width != output.width || window.height != output.height); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    desktop.Pump();
    window = engine.platform.WindowClientRect(engine.windows.slots[0].handle);
  }
  EXPECT_EQ(window.width, output.width);
  EXPECT_EQ(window.height, output.height);
  ASSERT_EQ(SwitchScreenState(engine, false), 1);
  desktop.Frames(3);
  EXPECT_TRUE(ShownOnWayland(desktop, shots, afterFullScreen, shot)) << "back in a window";
  EXPECT_TRUE(desktop.platform->boxes.empty()) << desktop.platform->boxes.front();
}

}  // namespace
}  // namespace korvas::testing
