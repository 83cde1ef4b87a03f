/*
 * Tests how game windows reach the headless platform. A Canvas fills a buffer with seeded random
 * bytes and describes it as a PresentSource. PresentWindow, or the RenderGameWindow and
 * PresentGameWindow pair, pushes it to the platform, and LastPresentedFrame reads back the
 * captured BGRA frame for comparison. The tests check that a hidden window is blanked only once,
 * that the letterboxed full-screen picture matches a reference resample and the screenshot file,
 * and that a resized window scales by nearest neighbour.
 */
#include "shell/presentation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "formats/png_write.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "shell/windows.h"
#include "unit/shell/shell_rig.h"

namespace korvas {
namespace {

struct Canvas {
  int width, height;
  std::vector<uint8_t> bytes;
  // The buffer holds one row and four bytes more than source() describes: for 30 x 20 that is
  // 30*4*21+4 = 2524 bytes, of which the source covers 2400.
  Canvas(int w, int h, uint32_t seed) : width(w), height(h), bytes(static_cast<size_t>(w) * 4 * (h + 1) + 4) {
    // A fixed seed gives the same bytes on every run, so a failing pixel can be reproduced.
    std::mt19937 rng(seed);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  }
  // The whole image is marked dirty and in need of presenting, with rows packed at width*4 bytes.
  PresentSource source() const {
    PresentSource s;
    s.visible = true;
    s.needsPresent = true;
    s.pixels = bytes.data();
    s.width = width;
    s.height = height;
    s.stride = width * 4;
    s.dirty = {0, 0, width, height};
    return s;
  }
};

// Byte 0 becomes the lowest byte and alpha the highest, so opaque white reads 0xFFFFFFFF and a
// blanked pixel reads 0. The alpha byte is widened before its 24-bit shift.
uint32_t PixelAt(const CapturedFrame& f, int x, int y) {
  const uint8_t* p = &f.bgra[(static_cast<size_t>(y) * f.width + x) * 4];
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Every pixel must be 0, alpha included. The rectangle is not clipped, so it must lie inside the
// frame.
bool AllBlack(const CapturedFrame& f, Rect r) {
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      if (PixelAt(f, x, y) != 0) return false;
    }
  }
  return true;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A window that was showing something and is then hidden is blanked once;
// after that presenting leaves it alone.
TEST(Present, HiddenWindowIsBlankedOnce) {
  ShellRig rig(64, 48);
  ASSERT_TRUE(rig.created);
  Engine& e = *rig.engine;
  ASSERT_EQ(CreateSubWindow(e, 1, "sub", 30, 20), 0);
  Canvas canvas(30, 20, 5);
  const WindowId handle = rig.window(1).handle;

  PresentWindow(e, 1, canvas.source());
  EXPECT_TRUE(rig.window(1).shown);
  EXPECT_FALSE(AllBlack(rig.platform->LastPresentedFrame(handle), {0, 0, 30, 20}));

  rig.window(1).visible = false;
  PresentWindow(e, 1, canvas.source());
  EXPECT_FALSE(rig.window(1).shown);
  EXPECT_TRUE(AllBlack(rig.platform->LastPresentedFrame(handle), {0, 0, 30, 20}));

  // Something else drawn into the window stays: no second blanking.
  const uint32_t white = 0xFFFFFFFF;
  // Draws one white pixel at (3, 4) straight through the platform, without going through
  // PresentWindow.
  rig.platform->Present(handle, {reinterpret_cast<const uint8_t*>(&white), 1, 1, 4}, {0, 0, 1, 1}, {3, 4, 1, 1});
  PresentWindow(e, 1, canvas.source());
  EXPECT_EQ(PixelAt(rig.platform->LastPresentedFrame(handle), 3, 4), white);

  // A hidden layer set blanks a visible window the same way.
  rig.window(1).visible = true;
  PresentWindow(e, 1, canvas.source());
  PresentSource hiddenRoot = canvas.source();
  hiddenRoot.visible = false;
  PresentWindow(e, 1, hiddenRoot);
  EXPECT_TRUE(AllBlack(rig.platform->LastPresentedFrame(handle), {0, 0, 30, 20}));
}

// Full screen: the composed picture of the window's layer set is scaled
// into the middle of the screen with black bars, and `--screenshot` writes
// exactly the presented client area.
TEST(Present, LetterboxedFullScreenIsWhatTheScreenshotWrites) {
  ShellRig rig(160, 120);
  ASSERT_TRUE(rig.created);
  Engine& e = *rig.engine;
  SelectBlendKernels(e);
  InitLayerTree(e);
  Canvas picture(160, 120, 9);
  LayerNode* bg = CreateLayer(e, "W0/bg", 1);
  ASSERT_NE(bg, nullptr);
  ASSERT_EQ(AttachLayerImage(e, bg, picture.bytes.data(), 160, 120, false), 0);
  MarkDirty(bg);
  // A 160 x 120 picture on a 1920 x 1080 screen scales to 1080 rows and 1080*4/3 = 1440 columns,
  // leaving (1920-1440)/2 = 240 columns of bar on each side.
  rig.display().changeResolution = false;  // full screen on the desktop as it is
  ASSERT_EQ(SwitchScreenState(e, true), 1);
  const DisplayState& d = rig.display();
  ASSERT_EQ(d.view, (ViewSize{1440, 1080}));
  ASSERT_EQ(d.viewLeft, 240);

  ASSERT_FALSE(RenderGameWindow(e, 0));
  ASSERT_FALSE(PresentGameWindow(e, 0));
  ClearDirtyMarks(e);

  // The expected screen, built independently of presentation.
  const LayerRecord& root = *rig.window(0).layerSet->record;
  CapturedFrame expected;
  expected.width = 1920;
  expected.height = 1080;
  expected.bgra.assign(1920u * 1080u * 4u, 0);
  // The target starts 240 pixels into the zeroed screen and keeps the full screen's stride, so
  // both bars stay black.
  PixelTarget middle{expected.bgra.data() + 240 * 4, 1440, 1080, 1920 * 4};
  PixelSource canvas{root.pixels.data(), 160, 120, 160 * 4};
  ResampleBilinearReference(middle, canvas, WholeImageSpan(canvas, middle));

  const CapturedFrame presented = rig.platform->LastPresentedFrame(rig.window(0).handle);
  ASSERT_EQ(presented.width, 1920);
  ASSERT_EQ(presented.height, 1080);
  EXPECT_TRUE(presented.bgra == expected.bgra);
  // Column 240 is the picture's first column, so a non-zero pixel there shows the picture is not
  // shifted into the bar.
  EXPECT_NE(PixelAt(presented, 240, 0), 0u);

  // The process id keeps the files of runs in parallel apart.
  const std::string stem = (std::filesystem::temp_directory_path() / ("korvas_shell_" + std::to_string(getpid()))).string();
  const std::string shot = stem + "_shot.png", reference = stem + "_expected.png";
  ASSERT_TRUE(WriteScreenshot(e, shot));
  ASSERT_TRUE(WritePng(reference, expected.bgra.data(), 1920, 1080, 1920 * 4, false));
  EXPECT_TRUE(ReadFile(shot) == ReadFile(reference));
  std::remove(shot.c_str());
  std::remove(reference.c_str());
}

// A windowed main window that was resized shows the picture scaled to the
// client area; nearest with smoothing 0.
TEST(Present, ResizedWindowShowsTheScaledPicture) {
  ShellRig rig(64, 48);
  ASSERT_TRUE(rig.created);
  Engine& e = *rig.engine;
  rig.display().resizable = true;
  rig.display().smoothing = 0;
  PlatformEvent resize;
  resize.type = EventType::kResize;
  resize.window = rig.window(0).handle;
  resize.width = 128;
  resize.height = 48;
  rig.platform->SetWindowClientSize(resize.window, 128, 48);
  HandleWindowEvent(e, resize);
  // A client area of 128 x 48 keeps the 64:48 ratio only at 128 x 96, which is what the presented
  // frame is then expected to be.
  ASSERT_EQ(rig.display().view, (ViewSize{128, 96}));
  ASSERT_EQ(rig.platform->WindowClientRect(resize.window).width, 128);

  Canvas canvas(64, 48, 11);
  PresentWindow(e, 0, canvas.source());
  const CapturedFrame f = rig.platform->LastPresentedFrame(resize.window);
  ASSERT_EQ(f.width, 128);
  ASSERT_EQ(f.height, 96);
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 128; ++x) {
      uint32_t v;
      // Nearest scaling by 2 maps (x, y) to source (x/2, y/2). For example, (5, 3) reads source
      // (2, 1) at byte offset (1*64+2)*4 = 264.
      std::memcpy(&v, &canvas.bytes[(static_cast<size_t>(y / 2) * 64 + x / 2) * 4], 4);
      ASSERT_EQ(PixelAt(f, x, y), v) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace korvas
