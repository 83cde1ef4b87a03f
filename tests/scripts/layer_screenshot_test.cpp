// A scene built by a script, end to end: the real `korvas` binary runs a
// title whose script loads three pictures and places them with positions,
// opacity and a blend mode; its `--screenshot` must equal, byte for byte,
// the same scene composed here directly with the layer API.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/engine.h"
#include "formats/image.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "shell/windows.h"
#include "support/child_process.h"
#include "support/image_fixtures.h"
#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

constexpr int kWidth = 160, kHeight = 96;

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One picture of the scene and where the script puts it.
struct Picture {
  const char* name;
  int x, y, opacity, blend;
};
constexpr Picture kScene[] = {
    {"bg", 0, 0, 256, 0},
    {"chara", 70, 20, 200, 0},
    {"win", 20, 60, 160, 3},
};

// Three small pictures: an opaque background, a character with soft alpha
// and a half-transparent window.
void WritePictures(const std::filesystem::path& folder) {
  std::vector<uint32_t> bg, chara, win;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) bg.push_back(0xFF000000u | (x * 1u) << 16 | (y * 2u) << 8 | 0x40u);
  }
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 40; ++x) chara.push_back(static_cast<uint32_t>(x * 6) << 24 | (0xC03050u + y));
  }
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 120; ++x) win.push_back((y < 2 || y > 27 ? 0xFFu : 0x90u) << 24 | (0x2040A0u + x));
  }
  test::WriteBmp(folder / "bg.bmp", kWidth, kHeight, bg, 24);
  test::WriteBmp(folder / "chara.bmp", 40, 50, chara);
  test::WriteBmp(folder / "win.bmp", 120, 30, win);
}

// The scene composed in this process from the same files.
std::vector<uint8_t> ReferenceCanvas(const std::filesystem::path& folder) {
  std::unique_ptr<Platform> platform = CreatePlatform(Backend::kHeadless);
  Engine engine(*platform, EngineOptions{});
  engine.windows.slots[0].width = kWidth;
  engine.windows.slots[0].height = kHeight;
  SelectBlendKernels(engine);
  InitLayerTree(engine);
  int64_t key = 1;
  for (const Picture& p : kScene) {
    DecodedImage image;
    const std::vector<uint8_t> bytes = ReadFile(folder / (std::string(p.name) + ".bmp"));
    EXPECT_TRUE(DecodeImage(bytes, static_cast<uint8_t>(FileType::kBmp), image).ok()) << p.name;
    LayerNode* node = CreateLayer(engine, std::string("W0/") + p.name, key++);
    AttachLayerImage(engine, node, image.pixels.data(), image.width, image.height, image.hasAlpha);
    LayerRecord& r = *node->record;
    r.x = p.x;
    r.y = p.y;
    r.opacity = static_cast<int16_t>(p.opacity);
    r.blendMode = static_cast<int8_t>(p.blend);
    MarkDirty(node);
  }
  RenderGameWindow(engine, 0);
  const LayerRecord& canvas = *engine.windows.slots[0].layerSet->record;
  return {canvas.pixels.begin(), canvas.pixels.begin() + kWidth * kHeight * 4};
}

TEST(LayerScreenshot, ScriptSceneMatchesTheLayerApi) {
  TempGame game;
  WritePictures(game.path());
  TitleBuilder title;
  title.config.width = kWidth;
  title.config.height = kHeight;
  ScriptBuilder& s = title.Script(0, "scene.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  int64_t key = 1;
  for (const Picture& p : kScene) {
    std::vector<Arg> args = {Arg::Text(kLayerName, p.name), Arg::Text(kLayerFile, p.name), Arg::Int(kLayerOrder, key++),
                             Arg::Int(kLayerX, p.x), Arg::Int(kLayerY, p.y)};
    if (p.opacity != 256) args.push_back(Arg::Int(kLayerOpacity, p.opacity));
    if (p.blend != 0) args.push_back(Arg::Int(kLayerBlendMode, p.blend));
    s.Add(Opcode::LAYER, args);
  }
  s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1000)});
  title.WriteTo(game.path());

  const std::filesystem::path shot = game.path() / "shot.png";
  const ProcessResult run = RunProcess(
      {KORVAS_BINARY, "--game", game.path().string(), "--headless", "--frames", "3", "--screenshot", shot.string()});
  ASSERT_EQ(run.status, 0) << run.errors;

  DecodedImage png;
  ASSERT_TRUE(DecodeImage(ReadFile(shot), static_cast<uint8_t>(FileType::kPng), png).ok());
  ASSERT_EQ(png.width, kWidth);
  ASSERT_EQ(png.height, kHeight);
  const std::vector<uint8_t> reference = ReferenceCanvas(game.path());
  int differing = 0;
  for (size_t i = 0; i < reference.size(); i += 4) {
    // The screenshot is RGB: blue, green and red must agree.
    for (size_t c = 0; c < 3; ++c) differing += png.pixels[i + c] != reference[i + c];
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace korvas::testing
