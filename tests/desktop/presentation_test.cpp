// The window a player sees: caption and size, and the picture the X server
// shows in it, which must be the headless screenshot of the same frame of
// the same title, also after a trip to full screen and back.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/text_codec.h"
#include "core/engine.h"
#include "desktop/desktop_run.h"
#include "shell/windows.h"
#include "support/image_fixtures.h"

namespace korvas::testing {
namespace {

constexpr int kWidth = 200, kHeight = 120;
constexpr int kFrameCountVar = 99;
constexpr const char* kCaption = "窓の試験「KORVAS」";

// A background, and a character with soft alpha that moves five pixels a
// frame, so that two different frames never look alike.
struct MovingScene {
  TempGame game;

  MovingScene() {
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
    ScriptBuilder& s = title.Script(0, "scene.txt");
    title.AddLabel("SYSTEM_START", 0, 0);
    s.Add(Opcode::LAYER, {Arg::Text(kLayerName, "bg"), Arg::Text(kLayerFile, "bg"), Arg::Int(kLayerOrder, 1)});
    s.Add(Opcode::LAYER, {Arg::Text(kLayerName, "chara"), Arg::Text(kLayerFile, "chara"), Arg::Int(kLayerOrder, 2),
                          Arg::Int(kLayerY, 30)});
    title.AddLabel("frame", 0, s.Here());
    s.Add(Opcode::LAYER, {Arg::Text(kLayerName, "chara"),
                          Arg::Of(kLayerX, Expr().Var(kFrameCountVar).Int(5).Op('*').Int(kWidth).Op('%'))});
    s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
    s.Goto("frame");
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

}  // namespace
}  // namespace korvas::testing
