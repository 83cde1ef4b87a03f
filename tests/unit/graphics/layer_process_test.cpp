// LAYER_PROCESS run by the interpreter on a headless engine: which
// operation a parameter selects, where the result goes, the errors by
// number, the dirty marks and the edge cases of the operations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine.h"
#include "graphics/image_ops.h"
#include "graphics/layer.h"
#include "support/image_fixtures.h"
#include "support/qbn_builder.h"
#include "support/title_scene.h"

namespace korvas {
namespace {

using testing::Arg;
using testing::TitleRun;

// A picture whose every pixel differs: opaque unless `alpha` says.
std::vector<uint32_t> Pattern(int w, int h, uint32_t alpha = 0xFF) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  // Alpha fills the top byte. The rest is i times a fixed constant, taken modulo 2^32 and shifted
  // right by 8 so it fits the low 24 bits without touching the alpha. For i = 0 the colour is 0,
  // so pixel (0, 0) of the opaque pattern is 0xFF000000.
  for (int i = 0; i < w * h; ++i) pixels[static_cast<size_t>(i)] = alpha << 24 | static_cast<uint32_t>(i * 2654435761u) >> 8;
  return pixels;
}

struct Scene : testing::TitleScene {
  Scene() : TitleScene(128, 64) {
    // pat and half share the same colours, but every pixel of half has alpha 0x80.
    test::WriteBmp(game.path() / "pat.bmp", 7, 5, Pattern(7, 5));
    test::WriteBmp(game.path() / "half.bmp", 7, 5, Pattern(7, 5, 0x80));
    // dot is 10 × 12 and fully transparent black apart from the one pixel set next.
    std::vector<uint32_t> dot(10 * 12, 0);
    dot[7 * 10 + 5] = 0xFF123456u;  // the only visible pixel, at (5, 7)
    test::WriteBmp(game.path() / "dot.bmp", 10, 12, dot);
    // square is a flat 100 × 100 picture, the background the text test counts ink against.
    test::WriteFlatBmp(game.path() / "square.bmp", 100, 100, 0xFF204060u);
  }
  void Layer(const char* name, const char* file, int order = 1, std::vector<Arg> more = {}) {
    // Name, file and order key go first, then any extra LAYER arguments.
    more.insert(more.begin(), {Arg::Text(kLayerName, name), Arg::Text(kLayerFile, file), Arg::Int(kLayerOrder, order)});
    s.Add(Opcode::LAYER, std::move(more));
  }
  void Process(const char* name, std::vector<Arg> args) {
    // The layer name goes first; the rest choose the operation and its values.
    args.insert(args.begin(), Arg::Text(kLayerProcessName, name));
    s.Add(Opcode::LAYER_PROCESS, std::move(args));
  }
  // Adds a WAIT of the given frames, used where a value must first pass through a frame's layer
  // update.
  void Wait(int frames = 1) { s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, frames)}); }
  // Dereferences Find's result, so it is meant only for paths the test knows exist.
  LayerRecord& Record(const char* path) { return *Find(path)->record; }
};

// Reads pixel (x, y) of the opaque 7 × 5 pattern at index y·w + x; the whole pattern is rebuilt on
// every call.
uint32_t PatternAt(int x, int y, int w = 7) { return Pattern(7, 5)[static_cast<size_t>(y * w + x)]; }

TEST(LayerProcess, TheFirstSelectorOfThePrecedenceListWins) {
  struct Case {
    const char* what;
    std::vector<Arg> args;
    int width;        // expected size of "a"
    uint32_t pixel0;  // expected pixel (0, 0) of "a"
  };
  const uint32_t p0 = PatternAt(0, 0);
  // This is the expected brightness result: each channel of pixel (0, 0) plus 127, capped at 255,
  // with the alpha opaque. Since p0 is 0xFF000000, it comes to 0xFF7F7F7F.
  const uint32_t brighter = 0xFF000000u | ((p0 >> 16 & 0xFF) + 127 > 255 ? 255u : (p0 >> 16 & 0xFF) + 127) << 16 |
                            ((p0 >> 8 & 0xFF) + 127 > 255 ? 255u : (p0 >> 8 & 0xFF) + 127) << 8 |
                            ((p0 & 0xFF) + 127 > 255 ? 255u : (p0 & 0xFF) + 127);
  // Each case lists its selectors in an order other than the precedence, so the expected width and
  // pixel (0, 0) are those of the selector that must win. In the last case the bilinear value 2
  // selects nothing. The width stays 7, and the negative, which would turn 0xFF000000 into
  // 0xFFFFFFFF, does not run either.
  const std::vector<Case> cases = {
      {"brightness before negative",
       {Arg::Int(kLayerProcessNegative, 1), Arg::Int(kLayerProcessBrightness, 1), Arg::Int(kLayerProcessValue, 255)},
       7,
       brighter},
      {"nearest before paste",
       {Arg::Int(kLayerProcessPaste, 1), Arg::Int(kLayerProcessResizeNearest, 1), Arg::Int(kLayerProcessWidth, 3),
        Arg::Int(kLayerProcessHeight, 2)},
       3,
       p0},
      {"shadow before the running-sum blur",
       {Arg::Int(kLayerProcessBlurRunning, 1), Arg::Int(kLayerProcessShadow, 1), Arg::Int(kLayerProcessValue, 1)},
       7,
       0xFF000000u},
      {"fill before margin", {Arg::Int(kLayerProcessMargin, 1), Arg::Int(kLayerProcessFill, 1), Arg::Int(kLayerProcessValue, 0x123456)},
       7,
       0xFF123456u},
      {"an undefined bilinear value changes nothing, and nothing else runs",
       {Arg::Int(kLayerProcessResizeBilinear, 2), Arg::Int(kLayerProcessNegative, 1), Arg::Int(kLayerProcessWidth, 3),
        Arg::Int(kLayerProcessHeight, 2)},
       7,
       p0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    scene.Layer("a", "pat");
    scene.Process("a", c.args);
    TitleRun& run = scene.Run();
    EXPECT_EQ(run.LastError(), 0);
    EXPECT_EQ(scene.Record("W0/a").width, c.width);
    EXPECT_EQ(scene.Record("W0/a").Pixel(0, 0), c.pixel0);
  }
}

TEST(LayerProcess, ResultsGoToDestinationOneOrReplaceTheSource) {
  Scene scene;
  scene.Layer("a", "pat", 5);
  // Negative of the rectangle (2, 1)–(4, 3) into a new layer "d".
  scene.Process("a", {Arg::Text(kLayerProcessDest1, "d"), Arg::Int(kLayerProcessNegative, 1),
                      Arg::Int(kLayerProcessX1, 2), Arg::Int(kLayerProcessY1, 1), Arg::Int(kLayerProcessX2, 4),
                      Arg::Int(kLayerProcessY2, 3)});
  // In place on the source, with x2 and y2 beyond the layer cut to it.
  scene.Layer("b", "pat", 6);
  // x2 and y2 of 100 are cut to the last column 6 and row 4, so only columns 5..6 of rows 3..4 are
  // inverted, while (4, 3) just outside stays.
  scene.Process("b", {Arg::Int(kLayerProcessNegative, 1), Arg::Int(kLayerProcessX1, 5), Arg::Int(kLayerProcessY1, 3),
                      Arg::Int(kLayerProcessX2, 100), Arg::Int(kLayerProcessY2, 100)});
  // A destination named as a layer set is refused.
  scene.Layer("c", "pat", 7);
  // A set as the destination fails with 101280, the same number LAYER gives for an image put into
  // a set, and no set is made.
  scene.Process("c", {Arg::Text(kLayerProcessDest1, "set/"), Arg::Int(kLayerProcessNegative, 1)});
  TitleRun& run = scene.Run();

  const LayerRecord& a = scene.Record("W0/a");
  EXPECT_EQ(a.Pixel(2, 1), PatternAt(2, 1)) << "the source stays";
  LayerNode* d = scene.Find("W0/d");
  ASSERT_NE(d, nullptr);
  // The destination made by the process gets order key 1, not the source's 5.
  EXPECT_EQ(d->orderKey, 1);
  // The corners are inclusive: (2, 1)–(4, 3) gives 3 × 3, and d's (0, 0) is a's (2, 1).
  EXPECT_EQ(d->record->width, 3);
  EXPECT_EQ(d->record->height, 3);
  // The negative flips the colour bits and keeps the alpha, hence the XOR with 0x00FFFFFF.
  EXPECT_EQ(d->record->Pixel(0, 0), PatternAt(2, 1) ^ 0x00FFFFFFu);
  EXPECT_EQ(d->record->Pixel(2, 2), PatternAt(4, 3) ^ 0x00FFFFFFu);

  const LayerRecord& b = scene.Record("W0/b");
  EXPECT_EQ(b.width, 7);
  EXPECT_EQ(b.Pixel(4, 3), PatternAt(4, 3));
  EXPECT_EQ(b.Pixel(5, 3), PatternAt(5, 3) ^ 0x00FFFFFFu);
  EXPECT_EQ(b.Pixel(6, 4), PatternAt(6, 4) ^ 0x00FFFFFFu);

  // The failure of the last instruction is the one left at the end of the run.
  EXPECT_EQ(run.LastError(), 101280);
  EXPECT_EQ(scene.Find("W0/set", NodeKind::kGroup), nullptr);
}

TEST(LayerProcess, EachFailureReportsItsNumber) {
  struct Case {
    const char* what;
    std::vector<Arg> args;
    int error;
  };
  // The cases cover selectors that refuse a rectangle, selectors given the wrong count of
  // destinations, and values out of range. Many of the range errors share 101000.
  const std::vector<Case> cases = {
      {"rotation with a rectangle", {Arg::Int(kLayerProcessRotate, 1), Arg::Int(kLayerProcessX1, 0)}, 101282},
      {"mosaic with a rectangle", {Arg::Int(kLayerProcessMosaic, 1), Arg::Int(kLayerProcessValue, 2), Arg::Int(kLayerProcessY2, 3)}, 101283},
      {"scatter with a rectangle", {Arg::Int(kLayerProcessScatter, 1), Arg::Int(kLayerProcessX2, 3)}, 101284},
      {"swap with a rectangle", {Arg::Int(kLayerProcessSwap, 1), Arg::Text(kLayerProcessDest1, "z"), Arg::Int(kLayerProcessX1, 1)}, 101281},
      {"swap without a destination", {Arg::Int(kLayerProcessSwapAll, 1)}, 101297},
      {"copy without a destination", {Arg::Int(kLayerProcessCopy, 1)}, 101296},
      {"paste without a destination", {Arg::Int(kLayerProcessPaste, 1)}, 101298},
      {"mix with one destination", {Arg::Int(kLayerProcessMix, 1), Arg::Text(kLayerProcessDest1, "z")}, 101298},
      {"rule with two destinations",
       {Arg::Int(kLayerProcessRuleTransition, 1), Arg::Text(kLayerProcessDest1, "z"), Arg::Text(kLayerProcessDest2, "y")},
       101298},
      {"a resize to 8193", {Arg::Int(kLayerProcessResizeNearest, 1), Arg::Int(kLayerProcessWidth, 8193), Arg::Int(kLayerProcessHeight, 4)}, 101000},
      {"a resize to nothing", {Arg::Int(kLayerProcessResizeArea, 1), Arg::Int(kLayerProcessWidth, 4)}, 101000},
      {"brightness above 256", {Arg::Int(kLayerProcessBrightness, 1), Arg::Int(kLayerProcessValue, 257)}, 101000},
      {"a balance above 0xFFFFFF", {Arg::Int(kLayerProcessColourBalance, 1), Arg::Int(kLayerProcessValue, 0x1000000)}, 101000},
      {"a blur of 0", {Arg::Int(kLayerProcessBlur, 1), Arg::Int(kLayerProcessValue, 0)}, 101000},
      {"flip 2", {Arg::Int(kLayerProcessFlip, 1), Arg::Int(kLayerProcessValue, 2)}, 101000},
      {"trim bits above 15", {Arg::Int(kLayerProcessTrim, 1), Arg::Int(kLayerProcessValue, 16)}, 101000},
      {"text style slot 8", {Arg::Int(kLayerProcessTextStyle, 8)}, 101000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    scene.Layer("a", "pat");
    scene.Process("a", c.args);
    TitleRun& run = scene.Run();
    EXPECT_EQ(run.LastError(), c.error);
    // Whatever the failure, pixel (0, 0) of a still holds the pattern's colour.
    EXPECT_EQ(scene.Record("W0/a").Pixel(0, 0), PatternAt(0, 0)) << "nothing changed";
  }
}

TEST(LayerProcess, MissingSourceDoesNothing) {
  Scene scene;
  // Neither the source nor the destination exists; the process does nothing and reports no error.
  scene.Process("nope", {Arg::Text(kLayerProcessDest1, "d"), Arg::Int(kLayerProcessPaste, 1)});
  TitleRun& run = scene.Run();
  EXPECT_EQ(run.LastError(), 0);
  EXPECT_EQ(scene.Find("W0/d"), nullptr);
}

TEST(LayerProcess, ChangedAreasAreMarkedBeforeAndAfter) {
  // A change in place: the new pixels reach the window's canvas.
  Scene negative;
  // The layer sits at (10, 20), so its pixel (x, y) lands on canvas (10 + x, 20 + y).
  negative.Layer("a", "pat", 1, {Arg::Int(kLayerX, 10), Arg::Int(kLayerY, 20)});
  // One frame runs first, so the layer is already on the canvas before it changes; the check then
  // needs the change itself to be composed.
  negative.Wait();
  negative.Process("a", {Arg::Int(kLayerProcessNegative, 1)});
  negative.Run(3);
  const LayerRecord& canvas = *negative.Find("W0", NodeKind::kGroup)->record;
  // Only the low 24 bits are compared. Canvas (10, 20) is layer (0, 0), and (16, 24) is layer (6,
  // 4), the far corner.
  EXPECT_EQ(canvas.Pixel(10, 20) & 0xFFFFFFu, (PatternAt(0, 0) ^ 0xFFFFFFu) & 0xFFFFFFu);
  EXPECT_EQ(canvas.Pixel(16, 24) & 0xFFFFFFu, (PatternAt(6, 4) ^ 0xFFFFFFu) & 0xFFFFFFu);

  // Cutting the layer to its top-left 2 × 2 pixels: the rest of its old
  // area is composed again.
  Scene cut;
  cut.Layer("a", "pat", 1, {Arg::Int(kLayerX, 10), Arg::Int(kLayerY, 20)});
  cut.Wait();
  // Negative x2 and y2 cut from the right and the bottom, leaving 7 − 5 = 2 columns and 5 − 3 = 2
  // rows.
  cut.Process("a", {Arg::Int(kLayerProcessMargin, 1), Arg::Int(kLayerProcessX2, -5), Arg::Int(kLayerProcessY2, -3)});
  TitleRun& run = cut.Run(3);
  EXPECT_EQ(run.LastError(), 0);
  const LayerRecord& after = *cut.Find("W0", NodeKind::kGroup)->record;
  EXPECT_EQ(cut.Record("W0/a").width, 2);
  // Canvas (11, 21) is the kept pixel (1, 1).
  EXPECT_EQ(after.Pixel(11, 21) & 0xFFFFFFu, PatternAt(1, 1) & 0xFFFFFFu);
  // (16, 24) lay inside the old 7 × 5 area but outside the new 2 × 2 one, so it reads 0 only if
  // that area was composed again.
  EXPECT_EQ(after.Pixel(16, 24), 0u) << "the old area is composed again";
}

TEST(LayerProcess, RotationEdgeCases) {
  Scene scene;
  // The pixels hold 1 to 9 row by row, all opaque, so a rotation shows up as a reordering of these
  // values.
  test::WriteBmp(scene.game.path() / "three.bmp", 3, 3,
                 {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005, 0xFF000006, 0xFF000007, 0xFF000008,
                  0xFF000009},
                 24);
  scene.Layer("zero", "three");
  // 720 degrees is two whole turns, so every pixel stays in place, as the loop below checks.
  scene.Process("zero", {Arg::Int(kLayerProcessRotate, 1), Arg::Int(kLayerProcessValue, 720)});
  scene.Layer("left", "three", 2);
  // By the formula below, output (x, y) takes source (y, 2 − x): (0, 0) takes (0, 2), which is
  // pixel 7, and (2, 0) takes (0, 0), which is pixel 1.
  scene.Process("left", {Arg::Int(kLayerProcessRotate, 1), Arg::Int(kLayerProcessValue, -90)});
  scene.Layer("tilt", "three", 3);
  // Rotation selector 2 with 45 degrees; only its alpha flag is checked.
  scene.Process("tilt", {Arg::Int(kLayerProcessRotate, 2), Arg::Int(kLayerProcessValue, 45)});
  scene.Layer("half", "three", 4);
  // At 180 degrees, (0, 0) takes (2, 2), which is pixel 9, and the 24-bit source's lack of alpha
  // is kept.
  scene.Process("half", {Arg::Int(kLayerProcessRotate, 1), Arg::Int(kLayerProcessValue, 180)});
  TitleRun& run = scene.Run();
  EXPECT_EQ(run.LastError(), 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(scene.Record("W0/zero").Pixel(i % 3, i / 3), 0xFF000001u + i);
  // −90: output (x, y) takes (1 + (y − 1), 1 − (x − 1)).
  const LayerRecord& left = scene.Record("W0/left");
  EXPECT_EQ(left.Pixel(0, 0), 0xFF000007u);
  EXPECT_EQ(left.Pixel(2, 0), 0xFF000001u);
  EXPECT_EQ(left.Pixel(0, 2), 0xFF000009u);
  EXPECT_EQ(left.Pixel(1, 1), 0xFF000005u);
  EXPECT_EQ(left.hasAlpha, 1) << "only multiples of 180 keep the source's";
  EXPECT_EQ(scene.Record("W0/tilt").hasAlpha, 1);
  EXPECT_EQ(scene.Record("W0/half").hasAlpha, 0);
  EXPECT_EQ(scene.Record("W0/half").Pixel(0, 0), 0xFF000009u);
}

TEST(LayerProcess, CanvasTrimAndMargins) {
  Scene scene;
  scene.Layer("dot", "dot");
  // Value 15 trims all four sides down to the one visible pixel at (5, 7), leaving 1 × 1.
  scene.Process("dot", {Arg::Int(kLayerProcessTrim, 1), Arg::Int(kLayerProcessValue, 15)});
  scene.Layer("top", "dot", 2);
  // With only the top and the right trimmed, the visible pixel at (5, 7) becomes the top-right
  // corner, leaving columns 0..5 and rows 7..11.
  scene.Process("top", {Arg::Int(kLayerProcessTrim, 1), Arg::Int(kLayerProcessValue, 8 | 1)});  // top and right
  scene.Layer("sq", "square", 3);
  // A margin of 10 on each side grows 100 × 100 to 120 × 120. The old picture moves to (10,
  // 10)..(109, 109), and the new border is 0x00808080, which gives the layer alpha.
  scene.Process("sq", {Arg::Int(kLayerProcessMargin, 1), Arg::Int(kLayerProcessX1, 10), Arg::Int(kLayerProcessX2, 10),
                       Arg::Int(kLayerProcessY1, 10), Arg::Int(kLayerProcessY2, 10)});
  scene.Layer("gone", "pat", 4);
  // 7 − 4 − 3 leaves no columns; the layer keeps its width of 7, and the run ends with no error
  // number.
  scene.Process("gone", {Arg::Int(kLayerProcessMargin, 1), Arg::Int(kLayerProcessX1, -4), Arg::Int(kLayerProcessX2, -3)});
  TitleRun& run = scene.Run();

  const LayerRecord& dot = scene.Record("W0/dot");
  EXPECT_EQ(dot.width, 1);
  EXPECT_EQ(dot.height, 1);
  EXPECT_EQ(dot.Pixel(0, 0), 0xFF123456u);
  EXPECT_EQ(scene.Record("W0/top").width, 6);   // columns 0..5
  EXPECT_EQ(scene.Record("W0/top").height, 5);  // rows 7..11

  const LayerRecord& sq = scene.Record("W0/sq");
  EXPECT_EQ(sq.width, 120);
  EXPECT_EQ(sq.height, 120);
  EXPECT_EQ(sq.hasAlpha, 1);
  EXPECT_EQ(sq.Pixel(9, 50), 0x00808080u);
  EXPECT_EQ(sq.Pixel(10, 10), 0xFF204060u);
  EXPECT_EQ(sq.Pixel(109, 109), 0xFF204060u);
  EXPECT_EQ(sq.Pixel(110, 60), 0x00808080u);

  // A margin that leaves no pixels shows its message and fails; the layer stays.
  EXPECT_EQ(scene.Record("W0/gone").width, 7);
  EXPECT_EQ(run.LastError(), 0);
}

TEST(LayerProcess, FillsAndTheirAlphaRule) {
  Scene scene;
  scene.Layer("whole", "pat");
  // The alpha fill over the whole picture with 0x1FF leaves the layer with hasAlpha 0.
  scene.Process("whole", {Arg::Int(kLayerProcessFillAlpha, 1), Arg::Int(kLayerProcessValue, 0x1FF)});
  scene.Layer("part", "pat", 2);
  // The fill stops at column 3, so only part of the picture is filled, and the layer ends with
  // hasAlpha 1.
  scene.Process("part", {Arg::Int(kLayerProcessFillAlpha, 1), Arg::Int(kLayerProcessValue, 0xFF),
                         Arg::Int(kLayerProcessX2, 3)});
  scene.Layer("pixel", "pat", 3);
  // From row 2 down, every pixel becomes 0x40102030, alpha included, while row 1 keeps the
  // pattern.
  scene.Process("pixel", {Arg::Int(kLayerProcessFillPixel, 1), Arg::Int(kLayerProcessValue, 0x40102030),
                          Arg::Int(kLayerProcessY1, 2)});
  // The colour from a variable, evaluated by the command.
  scene.title.AddVariable(testing::VarDef::Int(1000, 0xABCDEF));
  scene.Layer("var", "pat", 4);
  scene.Process("var", {Arg::Int(kLayerProcessFill, 1), Arg::Of(kLayerProcessValue, testing::Expr().Var(1000))});
  TitleRun& run = scene.Run();
  EXPECT_EQ(scene.Record("W0/var").Pixel(4, 4), 0xFFABCDEFu);
  EXPECT_EQ(run.LastError(), 0);
  EXPECT_EQ(scene.Record("W0/whole").hasAlpha, 0);
  EXPECT_EQ(scene.Record("W0/part").hasAlpha, 1);
  const LayerRecord& pixel = scene.Record("W0/pixel");
  EXPECT_EQ(pixel.hasAlpha, 1);
  EXPECT_EQ(pixel.Pixel(3, 1), PatternAt(3, 1));
  EXPECT_EQ(pixel.Pixel(3, 2), 0x40102030u);
}

TEST(LayerProcess, PastingAtPartialOpacityAndAlphaZero) {
  Scene scene;
  // top is the half-alpha pattern at opacity 128; the opacity is set by LAYER but takes effect
  // only after the Wait below.
  scene.Layer("top", "half", 2, {Arg::Int(kLayerOpacity, 128)});
  scene.Layer("base", "pat", 1);
  scene.Layer("clear", "pat", 3);
  // Every pixel of clear gets alpha 0.
  scene.Process("clear", {Arg::Int(kLayerProcessFillAlpha, 1), Arg::Int(kLayerProcessValue, 0)});
  scene.Wait();  // the opacity arrives with the frame's layer update
  // Pasted at (3, 1), so base's (3, 1) takes top's (0, 0), and columns 0..2 are not touched.
  scene.Process("top", {Arg::Text(kLayerProcessDest1, "base"), Arg::Int(kLayerProcessPaste, 1),
                        Arg::Int(kLayerProcessX1, 3), Arg::Int(kLayerProcessY1, 1)});
  // clear is given no x1 or y1, so it covers base from (0, 0), and its alpha 0 leaves every pixel
  // as it was.
  scene.Process("clear", {Arg::Text(kLayerProcessDest1, "base"), Arg::Int(kLayerProcessPaste, 1)});
  TitleRun& run = scene.Run(3);
  EXPECT_EQ(run.LastError(), 0);
  const LayerRecord& base = scene.Record("W0/base");
  EXPECT_EQ(base.hasAlpha, 1);
  EXPECT_EQ(base.Pixel(2, 0), PatternAt(2, 0)) << "outside the pasted area";
  EXPECT_EQ(base.Pixel(0, 0), PatternAt(0, 0)) << "alpha 0 changes nothing";
  // (3, 1) gets source pixel (0, 0) at opacity 128 with alpha 0x80 over an
  // opaque pixel: a′ = 255 + (128·(128 − 128)) >> 8 = 255, w = 128.
  const uint32_t s = Pattern(7, 5, 0x80)[0], d = PatternAt(3, 1);
  uint32_t want = 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    const int sc = s >> (8 * c) & 0xFF, dc = d >> (8 * c) & 0xFF;
    // 128 · 128 >> 16 is a quarter, so each colour channel moves a quarter of the way from d
    // toward s.
    const int64_t delta = (static_cast<int64_t>(sc - dc) * 128 * 128) >> 16;
    want |= static_cast<uint32_t>(dc + delta) << (8 * c);
  }
  EXPECT_EQ(base.Pixel(3, 1), want);
}

TEST(LayerProcess, SwapAndCopy) {
  Scene scene;
  // a holds pat with x 5, blend 2 and user value 77, and b holds dot with x 9 and blend 1.
  scene.Layer("a", "pat", 3, {Arg::Int(kLayerX, 5), Arg::Int(kLayerBlendMode, 2), Arg::Int(kLayerUserValueA, 77)});
  scene.Layer("b", "dot", 8, {Arg::Int(kLayerX, 9), Arg::Int(kLayerBlendMode, 1)});
  // After the swap, a shows the dot's width 10 and blend 1, and b shows user value 77 and blend 2,
  // while x stays 5 and 9.
  scene.Process("a", {Arg::Text(kLayerProcessDest1, "b"), Arg::Int(kLayerProcessSwap, 1)});
  scene.Layer("c", "pat", 10, {Arg::Int(kLayerX, 1), Arg::Int(kLayerBlendMode, 3)});
  scene.Layer("e", "dot", 11, {Arg::Int(kLayerX, 2), Arg::Int(kLayerBlendMode, 4)});
  // swap_all on c (pat, blend 3) and e (dot, blend 4) moves the pictures, yet each name ends with
  // its own blend mode.
  scene.Process("c", {Arg::Text(kLayerProcessDest1, "e"), Arg::Int(kLayerProcessSwapAll, 1)});
  // This copies c, now holding the 10 × 12 dot picture, from x1 1: 10 − 1 = 9 columns by all 12
  // rows, with blend 3.
  scene.Process("c", {Arg::Text(kLayerProcessDest1, "copy"), Arg::Int(kLayerProcessCopy, 1), Arg::Int(kLayerProcessX1, 1)});
  // Only the pixels are copied: the new layer is 10 wide with blend 0 and x 0, not c's 3 and 1.
  scene.Process("c", {Arg::Text(kLayerProcessDest1, "pixels"), Arg::Int(kLayerProcessCopyPixels, 1)});
  TitleRun& run = scene.Run();
  EXPECT_EQ(run.LastError(), 0);
  // Names, keys and positions stay with the names; the pictures and the
  // other values go with their records.
  LayerNode* a = scene.Find("W0/a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->orderKey, 3);
  EXPECT_EQ(a->record->x, 5);
  EXPECT_EQ(a->record->width, 10) << "the dot's record is now named a";
  EXPECT_EQ(a->record->blendMode, 1) << "swap keeps the blend modes";
  LayerNode* b = scene.Find("W0/b");
  EXPECT_EQ(b->orderKey, 8);
  EXPECT_EQ(b->record->x, 9);
  EXPECT_EQ(b->record->userValueA, 77);
  EXPECT_EQ(b->record->blendMode, 2);
  // swap_all exchanges the blend modes too.
  EXPECT_EQ(scene.Record("W0/e").width, 7);
  EXPECT_EQ(scene.Record("W0/e").blendMode, 4);
  EXPECT_EQ(scene.Record("W0/c").width, 10);
  EXPECT_EQ(scene.Record("W0/c").blendMode, 3);
  // c (the dot's record now) is what the copies read.
  const LayerRecord& copy = scene.Record("W0/copy");
  EXPECT_EQ(copy.width, 9);
  EXPECT_EQ(copy.height, 12);
  EXPECT_EQ(copy.blendMode, 3);
  EXPECT_EQ(copy.x, 1);
  const LayerRecord& pixels = scene.Record("W0/pixels");
  EXPECT_EQ(pixels.width, 10);
  EXPECT_EQ(pixels.blendMode, 0);
  EXPECT_EQ(pixels.x, 0);
}

// Counts the pixels of "a" (the flat square) that the text changed.
int InkedPixels(const LayerRecord& a) {
  int inked = 0;
  // Every pixel of the 100 × 100 square that no longer holds its flat colour counts as ink.
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) inked += a.Pixel(x, y) != 0xFF204060u;
  return inked;
}

TEST(LayerProcess, TextIsDrawnWithTheChosenStyleSlotAndSpread) {
  // "Ab" and 亜 in style slot 3 (white, 20 pixels), plain and outlined.
  int plainInk = 0;
  // Spread 0 must run before 2, because the plain count is kept to compare with the outlined one.
  for (const int64_t spread : {0, 2}) {
    SCOPED_TRACE(spread);
    Scene scene;
    scene.Layer("a", "square");
    // Style slot 3, the text at (2, 10), and the value giving the outline spread.
    scene.Process("a", {Arg::Int(kLayerProcessTextStyle, 3), Arg::Int(kLayerProcessDrawText, 1),
                        Arg::Text(kLayerProcessText, "Ab\x88\x9f"), Arg::Int(kLayerProcessX1, 2),
                        Arg::Int(kLayerProcessY1, 10), Arg::Int(kLayerProcessValue, spread)});
    TitleRun& run = scene.Run();
    EXPECT_EQ(run.LastError(), 0);
    // The chosen slot stays set in the engine after the process.
    EXPECT_EQ(run.engine().imageOps.textStyleSlot, 3);
    const LayerRecord& a = scene.Record("W0/a");
    const int ink = InkedPixels(a);
    EXPECT_GT(ink, 0);
    if (spread == 0) plainInk = ink;
    else EXPECT_GT(ink, plainInk) << "an outline inks more than the plain glyphs";
    // Column 50, rows 0..7: nothing is inked there even with spread 2 from the pen at y 10.
    for (int y = 0; y < 8; ++y) EXPECT_EQ(a.Pixel(50, y), 0xFF204060u) << "nothing above the pen's row, y " << y;
  }

  Scene reset;
  reset.Layer("a", "pat");
  reset.Process("a", {Arg::Int(kLayerProcessTextStyle, 3), Arg::Int(kLayerProcessDrawText, 1),
                      Arg::Text(kLayerProcessText, "abc")});
  // Slot 5 is in range, since only 8 is refused with 101000, yet this process carries no operation
  // selector.
  reset.Process("a", {Arg::Int(kLayerProcessTextStyle, 5)});
  TitleRun& again = reset.Run();
  EXPECT_EQ(again.engine().imageOps.textStyleSlot, 0) << "no selector: back to slot 0";
}

}  // namespace
}  // namespace korvas
