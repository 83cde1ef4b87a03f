// The text writer: line breaking, the printer's timing, the keys, and the
// glyph pipeline. Glyph pixels are checked against cells built here from
// the font service's own FreeType bitmap, so they hold for whichever
// Japanese font the system has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/text_codec.h"
#include "core/engine.h"
#include "graphics/glyphs.h"
#include "graphics/layer.h"
#include "graphics/line_break.h"
#include "graphics/text.h"
#include "platform/fonts.h"
#include "shell/input.h"
#include "shell/windows.h"

namespace korvas {
namespace {

constexpr SjisChar kA = 0x82A0;        // あ
constexpr SjisChar kSmallA = 0x829F;   // ぁ
constexpr SjisChar kPeriod = 0x8142;   // 。
constexpr SjisChar kOpen = 0x8175;     // 「
constexpr int kSkipKey = 17;
constexpr int kAdvanceKey = 1;

// An engine with a message layer and a task whose text the test steps by
// hand, frame by frame; key counters are set directly.
struct Writer {
  std::unique_ptr<Platform> platform = CreatePlatform(Backend::kHeadless);
  Engine engine{*platform, EngineOptions{}};
  TaskRecord task;
  LayerNode* target = nullptr;

  explicit Writer(int width = 200, int height = 100) {
    engine.windows.slots[0].width = 640;
    engine.windows.slots[0].height = 480;
    InitLayerTree(engine);
    InitText(engine);
    target = CreateLayer(engine, "W0/msg", 1);
    AllocateLayerPixels(engine, *target->record, width, height, "msg");
    std::fill(target->record->pixels.begin(), target->record->pixels.end(), 0);
    SetTextTarget(engine, target);
  }
  TextState& state() { return engine.text.state; }
  // Makes the active style a fixed-pitch face at `size`; false when the
  // system has none.
  bool UseFixedFace(int size = 20) {
    const auto& faces = engine.text.glyphs.faces;
    for (size_t i = 0; i < faces.size(); ++i) {
      if (faces[i].pitch != FacePitch::kFixed) continue;
      TextStyle& s = state().active;
      s.face = static_cast<int32_t>(i);
      s.size = s.glyphHeight = size;
      return true;
    }
    return false;
  }
  void Type(const char* utf8) { ASSERT_TRUE(AppendText(engine, Utf8ToSjis(utf8), TextSource::kLiteral)); }
  void End() { ASSERT_TRUE(EndTextBlock(engine, task)); }
  void Step(uint32_t ms = 16) {
    engine.platform.Sleep(ms);
    TextStep(engine, task);
  }
  void Key(int index, int64_t counter) { engine.input.keys[static_cast<size_t>(index)].counter = counter; }
  size_t CharactersShown() {
    size_t n = 0;
    for (size_t k = 0; k < state().readCode && k < state().codes.size(); ++k) {
      if (state().codes[k].code == '1' || state().codes[k].code == '2') ++n;
    }
    return n;
  }
};

// ---- line breaking ----------------------------------------------------------

TEST(LineBreak, JapaneseRulesAtTheLineEnd) {
  struct Case {
    const char* what;
    int64_t penX, penY;
    SjisChar c, next;
    bool wrap;
    LineBreakAction action;
  };
  // A 100 × 100 layer, characters 20 wide and high.
  const Case cases[] = {
      {"fits", 0, 0, kA, kA, false, LineBreakAction::kDraw},
      {"last place: a plain character wraps", 60, 0, kA, kA, true, LineBreakAction::kDraw},
      {"last place: small kana hangs", 60, 0, kSmallA, kA, false, LineBreakAction::kDraw},
      {"last place: closing punctuation hangs", 60, 0, kPeriod, kA, false, LineBreakAction::kDraw},
      {"last place: a single byte wraps", 60, 0, 'A', 'B', true, LineBreakAction::kDraw},
      {"past the last place even small kana wraps", 80, 0, kSmallA, kA, true, LineBreakAction::kDraw},
      {"an opening bracket near the end wraps", 20, 0, kOpen, kA, true, LineBreakAction::kDraw},
      {"an opening bracket further left stays", 0, 0, kOpen, kA, false, LineBreakAction::kDraw},
      {"！？ near the end stays together", 20, 0, kSjisExclamation, kSjisQuestion, false, LineBreakAction::kDrawPair},
      {"！ alone near the end is drawn", 20, 0, kSjisExclamation, kA, false, LineBreakAction::kDraw},
      {"a line below the layer drops the rest", 0, 80, kA, kA, false, LineBreakAction::kDropRest},
      {"a wrap onto a line that does not fit drops the rest", 80, 60, kA, kA, true, LineBreakAction::kDropRest},
  };
  for (const Case& c : cases) {
    LineBreakInput in;
    in.penX = c.penX;
    in.penY = c.penY;
    in.width = in.height = 100;
    in.advance = in.glyphHeight = in.nextGlyphHeight = 20;
    in.character = c.c;
    in.next = c.next;
    const LineBreakDecision d = DecideLineBreak(in);
    EXPECT_EQ(d.wrap, c.wrap) << c.what;
    EXPECT_EQ(d.action, c.action) << c.what;
  }
}

TEST(LineBreak, TheCharacterTablesHoldWhatTheyName) {
  for (const char* c : {"ぁ", "ぃ", "ぅ", "ぇ", "ぉ", "ゃ", "ゅ", "ょ", "っ", "ァ", "ィ", "ゥ", "ェ", "ォ", "ャ", "ュ",
                        "ョ", "ッ", "。", "、", "」", "』", "）"}) {
    const std::string s = Utf8ToSjis(c);
    EXPECT_TRUE(HangsAtLineEnd(static_cast<SjisChar>(static_cast<uint8_t>(s[0]) << 8 | static_cast<uint8_t>(s[1]))))
        << c;
  }
  for (const char* c : {"「", "『", "（"}) {
    const std::string s = Utf8ToSjis(c);
    EXPECT_TRUE(OpensBracket(static_cast<SjisChar>(static_cast<uint8_t>(s[0]) << 8 | static_cast<uint8_t>(s[1])))) << c;
  }
  EXPECT_EQ(Utf8ToSjis("！？"), "\x81\x49\x81\x48");
  EXPECT_FALSE(HangsAtLineEnd(kA));
}

TEST(TextWriter, DoubleByteLinesWrapOneEarlyUnlessTheLastCharacterHangs) {
  struct Case {
    const char* text;
    int64_t penX, penY;
  };
  // 100 pixels wide, a fixed face of size 20: three characters to a line,
  // the fourth place only for small kana and closing punctuation.
  const Case cases[] = {{"あああっ", 80, 0}, {"ああああ", 20, 20}, {"ああ「あ", 40, 20}, {"あああ。あ", 20, 20}};
  for (const Case& c : cases) {
    Writer w(100, 100);
    if (!w.UseFixedFace()) GTEST_SKIP() << "no fixed-pitch face installed";
    w.Type(c.text);
    w.state().instant = true;
    RunPrinter(w.engine);
    EXPECT_EQ(w.state().penX, c.penX) << c.text;
    EXPECT_EQ(w.state().penY, c.penY) << c.text;
  }
}

TEST(TextWriter, WordWrapBreaksLatinTextAtSpacesOnlyWhenTheStyleAsks) {
  struct Case {
    const char* text;
    bool wordWrap;
    int64_t penX, penY;
  };
  // 100 pixels wide, a fixed face of size 20: single bytes advance 10 and
  // six go to a line (the seventh would come within a double width of the
  // edge).
  const Case cases[] = {
      {"aaa bbbb", false, 20, 20},       // by the letter: "aaa bb" + "bb"
      {"aaa bbbb", true, 40, 20},        // the word goes to the next line whole
      {"aaaaaa bb", false, 30, 20},      // the space starts the next line
      {"aaaaaa bb", true, 20, 20},       // the space ends the line it does not fit on
      {"aa bbb !", true, 50, 20},        // the lone "!" takes its word along
      {"aa bbbbbbbb", true, 50, 20},     // a word longer than a line breaks by the letter
      {"aa bb", true, 50, 0},            // what fits stays
  };
  for (const Case& c : cases) {
    Writer w(100, 100);
    if (!w.UseFixedFace()) GTEST_SKIP() << "no fixed-pitch face installed";
    w.state().active.wordWrap = c.wordWrap ? 1 : 0;
    w.Type(c.text);
    w.state().instant = true;
    RunPrinter(w.engine);
    EXPECT_EQ(w.state().penX, c.penX) << c.text << " word wrap " << c.wordWrap;
    EXPECT_EQ(w.state().penY, c.penY) << c.text << " word wrap " << c.wordWrap;
  }
}

TEST(TextWriter, ABlockRunningPastTheLayerStopsAtTheFirstLineThatDoesNotFit) {
  Writer w(100, 50);  // two lines of 20 fit (a third would end at 62)
  if (!w.UseFixedFace()) GTEST_SKIP() << "no fixed-pitch face installed";
  w.Type("あいうえおかきくけこさしすせそ");
  w.End();
  w.Step();
  // Six characters on two lines; the other nine are passed over, and the
  // click wait of the block's end still holds the text for the player.
  EXPECT_EQ(w.CharactersShown(), 15u);
  EXPECT_EQ(w.state().penY, 40);
  EXPECT_TRUE(w.state().clickPending);
  LayerRecord& r = *w.target->record;
  bool inkBelow = false;
  for (int y = 40; y < 50; ++y) {
    for (int x = 0; x < 100; ++x) inkBelow = inkBelow || (r.Pixel(x, y) >> 24) != 0;
  }
  EXPECT_FALSE(inkBelow);
  w.Key(kAdvanceKey, 1);
  w.Step();
  w.Key(kAdvanceKey, 2);
  w.Step();
  EXPECT_FALSE(w.task.textBusy);
  EXPECT_EQ(w.state().penY, 0);  // the page at the block's end ran
}

// ---- timing and keys ----------------------------------------------------------

TEST(TextWriter, DelaysCountFromTheClockWithoutDrift) {
  // "あaい" with 40 ms per double byte: "a" 20 ms after "あ", "い" 40 after "a".
  struct Case {
    uint32_t frame;
    std::vector<uint32_t> shownAt;  // ms after the first character
  };
  const Case cases[] = {{5, {0, 20, 60}}, {16, {0, 32, 64}}, {50, {0, 50, 100}}};
  for (const Case& c : cases) {
    Writer w;
    w.state().charDelay = 40;  // the block then waits at its click code
    w.Type("あaい");
    w.End();
    std::vector<uint32_t> shownAt;
    uint32_t start = 0;
    size_t shown = 0;
    for (int frame = 0; frame < 100 && shown < 3; ++frame) {
      w.Step(c.frame);
      if (frame == 0) start = w.engine.platform.Milliseconds();
      while (shown < w.CharactersShown()) {
        shownAt.push_back(w.engine.platform.Milliseconds() - start);
        ++shown;
      }
    }
    EXPECT_EQ(shownAt, c.shownAt) << "frames of " << c.frame << " ms";
  }
}

TEST(TextWriter, HoldingSkipShowsAtOnceAndPassesClickWaitsEveryFrame) {
  Writer w;
  w.state().charDelay = 1000;
  w.Type("あい");
  ASSERT_TRUE(AppendTextCode(w.engine, TextCode::kClick));
  w.Type("う");
  w.End();  // C R P E
  w.Key(kSkipKey, 5);
  w.Step();
  EXPECT_EQ(w.CharactersShown(), 2u);
  EXPECT_FALSE(w.state().clickPending);
  w.Step();
  EXPECT_EQ(w.CharactersShown(), 3u);
  EXPECT_FALSE(w.state().clickPending);
  EXPECT_TRUE(w.task.textBusy);
  w.Step();
  EXPECT_FALSE(w.task.textBusy);
  EXPECT_TRUE(w.state().finished);
  EXPECT_TRUE(w.state().codes.empty());
}

TEST(TextWriter, AdvanceShowsTheRestAndASecondPressPassesTheWait) {
  Writer w;
  w.state().charDelay = 1000;
  w.Type("あいうえ");
  w.End();
  w.Step();
  EXPECT_EQ(w.CharactersShown(), 1u);
  w.Key(kAdvanceKey, 1);  // went down this frame
  w.Step();
  w.Key(kAdvanceKey, 2);  // held: not a new press
  w.Step();
  EXPECT_EQ(w.CharactersShown(), 4u);
  EXPECT_TRUE(w.state().clickPending);
  for (int k = 0; k < 5; ++k) w.Step();
  EXPECT_TRUE(w.state().clickPending);  // waits for the player
  EXPECT_TRUE(w.task.textBusy);
  w.Key(kAdvanceKey, -3);
  w.Step();
  w.Key(kAdvanceKey, 1);
  w.Step();
  EXPECT_FALSE(w.state().clickPending);
  w.Key(kAdvanceKey, 2);
  w.Step();
  EXPECT_FALSE(w.task.textBusy);
}

TEST(TextWriter, WithoutATargetTheBlockStillRunsThroughItsCodes) {
  Writer w;
  DeleteLayer(w.engine, w.target);
  EXPECT_EQ(TextTarget(w.engine), nullptr);
  w.Type("あい");
  w.End();
  w.Step();
  EXPECT_TRUE(w.state().clickPending);
  w.Key(kAdvanceKey, 1);
  w.Step();
  w.Key(kAdvanceKey, 2);
  w.Step();
  EXPECT_FALSE(w.task.textBusy);
}

// ---- glyphs -------------------------------------------------------------------

// The output alphas a style gives, computed from the font service's bitmap
// placed in a cell here, by the 4 × 4 count (anti-aliased) or by sampling.
std::vector<int> ExpectedAlphas(Engine& engine, SjisChar c, const TextStyle& s, int& rightmostInk) {
  GlyphRequest request;
  request.codepoint = SjisCharToCodepoint(c);
  request.lineHeight = s.antiAlias ? 4 * s.size : s.size;
  request.weight = s.bold ? FontWeight::kBold : FontWeight::kRegular;
  GlyphImage image;
  EXPECT_TRUE(engine.fonts->RenderGlyph(static_cast<size_t>(s.face), request, image));
  const int side = 4 * s.size - (4 * s.size) % 32 + 64;
  const auto ink = [&](int x, int y) {
    const int ix = x - image.left, iy = y - image.top;
    return x < side && y < side && ix >= 0 && iy >= 0 && ix < image.width && iy < image.rows && image.Ink(ix, iy);
  };
  rightmostInk = 0;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      if (ink(x, y)) rightmostInk = std::max(rightmostInk, x);
    }
  }
  const int ratio = 100 * s.glyphHeight / s.size;
  std::vector<int> alphas;
  for (int i = 0; i < s.glyphHeight; ++i) {
    for (int j = 0; j < s.size; ++j) {
      if (s.antiAlias) {
        int count = 0;
        for (int r = 400 * i / ratio; r < 400 * i / ratio + 4; ++r) {
          for (int col = 4 * j; col < 4 * j + 4; ++col) count += ink(col, r) ? 1 : 0;
        }
        alphas.push_back(std::min(255, 18 * count));
      } else {
        alphas.push_back(ink(j, 100 * i / ratio) ? 255 : 0);
      }
    }
  }
  return alphas;
}

TEST(Glyph, CellsMatchTheFontsOwnBitmap) {
  struct Case {
    const char* what;
    int antiAlias, size, glyphHeight, blendOver;
  };
  const Case cases[] = {
      {"anti-aliased", 1, 20, 20, 0},
      {"anti-aliased, stretched", 1, 20, 30, 0},
      {"anti-aliased, squeezed", 1, 24, 16, 0},
      {"plain", 0, 20, 20, 0},
      {"plain, over", 0, 20, 20, 1},
  };
  for (const Case& c : cases) {
    Writer w(64, 64);
    TextStyle s = w.engine.text.styles[0];
    s.antiAlias = c.antiAlias;
    s.size = c.size;
    s.glyphHeight = c.glyphHeight;
    s.blendOver = c.blendOver;
    s.gradient = 0;
    s.colour = 0x336699;
    LayerRecord& r = *w.target->record;
    std::fill(r.pixels.begin(), r.pixels.end(), 0x11);
    ASSERT_GE(DrawGlyph(w.engine, kA, s, 3, 5, r, 0), 0);
    int rightmost = 0;
    const std::vector<int> alphas = ExpectedAlphas(w.engine, kA, s, rightmost);
    int inked = 0, wrong = 0;
    for (int i = 0; i < c.glyphHeight; ++i) {
      for (int j = 0; j < c.size; ++j) {
        const int a = alphas[static_cast<size_t>(i * c.size + j)];
        inked += a > 0;
        uint32_t expected = 0x336699u | static_cast<uint32_t>(a) << 24;
        if (!c.antiAlias) expected = a ? 0xFF336699u : c.blendOver ? 0x11111111u : 0xFF000000u;
        wrong += r.Pixel(3 + j, 5 + i) != expected;
      }
    }
    EXPECT_GT(inked, 10) << c.what;
    EXPECT_EQ(wrong, 0) << c.what;
    EXPECT_EQ(r.Pixel(2, 5), 0x11111111u) << c.what;  // nothing outside the cell
  }
}

TEST(Glyph, AdvancesByPitch) {
  Writer w;
  const auto& faces = w.engine.text.glyphs.faces;
  bool sawFixed = false, sawVariable = false;
  for (size_t i = 0; i < faces.size() && !(sawFixed && sawVariable); ++i) {
    TextStyle s = w.engine.text.styles[0];
    s.face = static_cast<int32_t>(i);
    if (faces[i].pitch == FacePitch::kFixed && !sawFixed) {
      sawFixed = true;
      EXPECT_EQ(MeasureGlyph(w.engine, 'A', s)->metrics.advance, 10) << "single byte: half the size";
      EXPECT_EQ(MeasureGlyph(w.engine, kA, s)->metrics.advance, 20);
      EXPECT_EQ(MeasureGlyph(w.engine, 'A', s)->metrics.height, 20);
    } else if (faces[i].pitch == FacePitch::kVariable && !sawVariable) {
      sawVariable = true;
      int rightmost = 0;
      ExpectedAlphas(w.engine, 'i', s, rightmost);
      EXPECT_EQ(MeasureGlyph(w.engine, 'i', s)->metrics.advance, std::min(20, rightmost / 4 + 4)) << faces[i].name;
    }
  }
  EXPECT_TRUE(sawFixed);
}

TEST(Glyph, GradientCornersForEveryPatternAndOrientation) {
  const char* kPatterns[9] = {"AAAA", "AABB", "BBAA", "ABAB", "BABA", "AMMB", "MABM", "BMMA", "MBAM"};
  const int kTurned[4][9] = {{0, 1, 2, 3, 4, 5, 6, 7, 8},
                             {0, 3, 4, 2, 1, 8, 5, 6, 7},
                             {0, 2, 1, 4, 3, 7, 8, 5, 6},
                             {0, 4, 3, 1, 2, 6, 7, 8, 5}};
  const auto colour = [](char letter) -> uint32_t {
    return letter == 'A' ? 0xFF0000u : letter == 'B' ? 0x0000FFu : 0x80007Fu;  // M truncates toward zero
  };
  const int rows = 4, columns = 6, x = 2, y = 3;
  GlyphCoverage solid;
  solid.columns = columns;
  solid.rows = rows;
  solid.alpha.assign(rows * columns, 255);
  for (int orientation = 0; orientation < 4; ++orientation) {
    for (int gradient = 0; gradient <= 8; ++gradient) {
      LayerRecord layer;
      layer.width = layer.height = 16;
      layer.pixels.assign(LayerBufferBytes(16, 16), 0);
      TextStyle s;
      s.size = columns;
      s.glyphHeight = rows;
      s.colour = 0xFF0000;
      s.colour2 = 0x0000FF;
      s.gradient = gradient;
      s.orientation = orientation;
      TransferGlyph(solid, s, x, y, layer);
      const char* pattern = kPatterns[kTurned[orientation][gradient]];
      const int cellCorners[4][2] = {{0, 0}, {0, columns - 1}, {rows - 1, 0}, {rows - 1, columns - 1}};
      for (int k = 0; k < 4; ++k) {
        const int i = cellCorners[k][0], j = cellCorners[k][1];
        int px = x + j, py = y + i;
        if (orientation == 1) px = x + rows - 1 - i, py = y + j;
        if (orientation == 2) px = x + columns - 1 - j, py = y + rows - 1 - i;
        if (orientation == 3) px = x + i, py = y + columns - 1 - j;
        EXPECT_EQ(layer.Pixel(px, py), 0xFF000000u | colour(pattern[k]))
            << "orientation " << orientation << " gradient " << gradient << " corner " << k;
      }
    }
  }
}

TEST(Glyph, BlendOverAHalfCoveredPixel) {
  // Eight of sixteen subpixels inked: alpha 144, weight 145.
  GlyphCell cell;
  cell.side = 64;
  cell.stride = 8;
  cell.bits.assign(64 * 8, 0);
  cell.bits[0] = 0xF0;
  cell.bits[8] = 0xF0;
  TextStyle s;
  s.size = s.glyphHeight = 1;
  s.blendOver = 1;
  GlyphCoverage glyph;
  glyph.columns = glyph.rows = 1;
  ReduceGlyphCell(cell, s, glyph.alpha);
  ASSERT_EQ(glyph.alpha, std::vector<uint8_t>{144});
  struct Case {
    int64_t colour;
    uint32_t destination, expected;
  };
  // a' = 128 + 145 - 1 - (128 * 145 >> 8) = 200; each channel d + (g - d) * 145 / 201.
  const Case cases[] = {{0xFFFFFF, 0x80102030u, 0xC8BCC0C5u}, {0x000000, 0x80102030u, 0xC805090Eu},
                        {0xFFFFFF, 0x00000000u, 0x90FFFFFFu}};
  for (const Case& c : cases) {
    LayerRecord layer;
    layer.width = layer.height = 1;
    layer.pixels.assign(LayerBufferBytes(1, 1), 0);
    std::memcpy(layer.pixels.data(), &c.destination, 4);
    s.colour = c.colour;
    TransferGlyph(glyph, s, 0, 0, layer);
    EXPECT_EQ(layer.Pixel(0, 0), c.expected) << std::hex << c.destination;
    EXPECT_EQ(layer.hasAlpha, 1);
  }
}

TEST(Glyph, ASpreadDrawsAtTheNineOffsets) {
  Writer w(64, 64);
  TextStyle s = w.engine.text.styles[0];
  s.gradient = 0;
  LayerRecord& r = *w.target->record;
  std::fill(r.pixels.begin(), r.pixels.end(), 0);
  const int advance = DrawGlyph(w.engine, kA, s, 20, 20, r, 2);
  EXPECT_EQ(advance, MeasureGlyph(w.engine, kA, s)->metrics.advance);
  LayerRecord single;
  single.width = single.height = 64;
  single.pixels.assign(LayerBufferBytes(64, 64), 0);
  const GlyphCoverage* glyph = MeasureGlyph(w.engine, kA, s);
  for (int dx : {2, 0, -2}) {
    for (int dy : {-2, 0, 2}) TransferGlyph(*glyph, s, 20 + dx, 20 + dy, single);
  }
  EXPECT_EQ(r.pixels, single.pixels);
  // A cell that would reach past the layer is left out.
  std::fill(r.pixels.begin(), r.pixels.end(), 0);
  DrawGlyph(w.engine, kA, s, 50, 0, r, 0);
  EXPECT_TRUE(std::all_of(r.pixels.begin(), r.pixels.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace korvas
