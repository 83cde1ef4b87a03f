// The seven text commands run by the interpreter on a headless engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/text_codec.h"
#include "core/engine.h"
#include "graphics/layer.h"
#include "graphics/text.h"
#include "support/image_fixtures.h"
#include "support/qbn_builder.h"
#include "support/title_scene.h"

namespace korvas {
namespace {

using testing::Arg;
using testing::Expr;
using testing::TitleRun;
using testing::VarDef;

constexpr int kOut = 1000;      // integer outputs 1000..1011
constexpr int kTextOut = 1012;  // a string output

// Ten integer outputs, a string output and a leaf "msg" (200 × 60) to
// write into.
struct Scene : testing::TitleScene {
  // Every integer output starts at -7 and the string output at "x", so an output a command leaves
  // alone keeps a recognisable value. msg.bmp is a 200 × 60 opaque black picture, and the LAYER
  // command loads it as leaf "msg" at order 1.
  Scene() : TitleScene(320, 240) {
    for (int v = kOut; v < kOut + 12; ++v) title.AddVariable(VarDef::Int(v, -7));
    title.AddVariable(VarDef::String(kTextOut, "x"));
    test::WriteFlatBmp(game.path() / "msg.bmp", 200, 60, 0xFF000000u, 24);
    s.Add(Opcode::LAYER, {Arg::Text(kLayerName, "msg"), Arg::Text(kLayerFile, "msg"), Arg::Int(kLayerOrder, 1)});
  }
  void Add(Opcode op, std::vector<Arg> args) { s.Add(op, std::move(args)); }
  // The TEXT command takes Shift JIS bytes, so the UTF-8 literal is converted first.
  void Text(const char* utf8) { Add(Opcode::TEXT, {Arg::Text(kTextText, Utf8ToSjis(utf8))}); }
  // Reads the text state through the run, so it is only usable after Run.
  TextState& state() { return run->engine().text.state; }
};

// Joins the code character of each entry. The cases below show '1' for each single-byte character
// and '2' for each double-byte one, next to control codes such as 'C'.
std::string Codes(const TextState& state) {
  std::string codes;
  for (const TextCodeEntry& e : state.codes) codes += e.code;
  return codes;
}

// Category 1 is an integer, 2 a real and 3 a string. A real is written with six decimals (eight
// single bytes for 2.5), a tab becomes a space, and the half-width kana byte 0xB1 is written as
// one space.
TEST(TextCommand, TextValueWritesEachTypeItsWay) {
  struct Case {
    const char* what;
    Expr value;
    int category;
    std::string text, codes;
  };
  const std::vector<Case> cases = {
      {"negative integer", Expr().Int(-5), 1, "-5", "11"},
      {"real", Expr().Real(2.5), 2, "2.500000", "11111111"},
      {"string with a tab", Expr().Str("a\tb"), 3, "a b", "111"},
      {"double-byte string", Expr().Str(Utf8ToSjis("あ")), 3, Utf8ToSjis("あ"), "2"},
      {"half-width kana", Expr().Str("\xB1"), 3, " ", "1"},
  };
  for (const Case& c : cases) {
    // A fresh Scene for each case, so no text or codes carry over from the case before.
    Scene scene;
    scene.Add(Opcode::TEXT_VALUE, {Arg::Of(kTextValueValue, c.value, c.category)});
    TitleRun& run = scene.Run();
    EXPECT_EQ(run.LastError(), 0) << c.what;
    EXPECT_EQ(scene.state().text, c.text) << c.what;
    EXPECT_EQ(Codes(scene.state()), c.codes) << c.what;
  }
}

TEST(TextCommand, EachFailureReportsItsNumber) {
  struct Case {
    const char* what;
    std::vector<std::pair<Opcode, std::vector<Arg>>> steps;
    int error;
  };
  // Two TEXT commands of 4095 single bytes each fill the buffer, so the third one, of a single
  // byte, is the one that fails with 102000.
  const std::string full(4095, 'a');
  const std::vector<Case> cases = {
      {"face number 0", {{Opcode::TEXT_STYLE, {Arg::Int(kTextStyleFace, 0)}}}, 101010},
      {"face number past the list", {{Opcode::TEXT_STYLE, {Arg::Int(kTextStyleFace, 1000000)}}}, 101240},
      {"slot past the eighth", {{Opcode::TEXT_STYLE, {Arg::Int(kTextStyleSlot, 8), Arg::Int(kTextStyleSize, 9)}}}, 101000},
      {"missing target layer", {{Opcode::TEXT_WINDOW, {Arg::Text(kTextWindowLayer, "nope")}}}, 101250},
      {"text buffer full",
       {{Opcode::TEXT, {Arg::Text(kTextText, full)}},
        {Opcode::TEXT, {Arg::Text(kTextText, full)}},
        {Opcode::TEXT, {Arg::Text(kTextText, "a")}}},
       102000},
      {"value text too long", {{Opcode::TEXT_VALUE, {Arg::Of(kTextValueValue, Expr().Str(std::string(1025, 'v')), 3)}}},
       102030},
  };
  for (const Case& c : cases) {
    Scene scene;
    for (const auto& [op, args] : c.steps) scene.Add(op, args);
    TitleRun& run = scene.Run();
    EXPECT_EQ(run.LastError(), c.error) << c.what;
    // Besides the error number, every failure here also sets the engine's quit flag.
    EXPECT_TRUE(run.engine().run.quit.load()) << c.what;
  }
}

TEST(TextCommand, StyleAndStateReadBack) {
  Scene scene;
  // Sets the chosen selector to 1 and points the result at the given output, after any extra
  // arguments such as the face number.
  const auto get = [&](int selector, int out, std::vector<Arg> more = {}) {
    more.push_back(Arg::Int(selector, 1));
    more.push_back(Arg::RefTo(kTextStyleGetResult, out));
    scene.Add(Opcode::TEXT_STYLE_GET, std::move(more));
  };
  get(kTextStyleGetColour2, kOut);  // -1 until slot 0 is edited
  scene.Add(Opcode::TEXT_STYLE, {Arg::Int(kTextStyleColour, 0x123456), Arg::Int(kTextStyleSize, 24),
                                 Arg::Of(kTextStyleGradient, Expr().Int(8), 1, 1)});  // 1 + 8 clamps to 8
  get(kTextStyleGetColour2, kOut + 1);
  get(kTextStyleGetSize, kOut + 2);
  get(kTextStyleGetGradient, kOut + 3);
  get(kTextStyleGetFaceCount, kOut + 4);
  get(kTextStyleGetFaceName, kTextOut, {Arg::Int(kTextStyleGetFace, 1)});
  // Editing slot 3 changes styles[3] only. The size read next still comes from the active style,
  // so it stays 24.
  scene.Add(Opcode::TEXT_STYLE, {Arg::Int(kTextStyleSlot, 3), Arg::Int(kTextStyleSize, 40)});
  get(kTextStyleGetSize, kOut + 5);  // slot 3 is not the active style
  // A skip key of 0 is stored as kNoTextKey, which the check on skipKeys[0] below confirms.
  scene.Add(Opcode::TEXT_WINDOW, {Arg::Text(kTextWindowLayer, "msg"), Arg::Int(kTextWindowClickAtEnd, 0),
                                  Arg::Int(kTextWindowSkipKey1, 0)});
  scene.Add(Opcode::TEXT_WINDOW_GET, {Arg::Int(kTextWindowGetClickAtEnd, 1), Arg::RefTo(kTextWindowGetResult, kOut + 6)});
  scene.Add(Opcode::TEXT_WINDOW_GET, {Arg::Int(kTextWindowGetPenX, 1), Arg::RefTo(kTextWindowGetResult, kOut + 7)});
  // With no selector set, the command writes nothing and the output stays at -7.
  scene.Add(Opcode::TEXT_WINDOW_GET, {Arg::RefTo(kTextWindowGetResult, kOut + 8)});  // nothing selected
  get(kTextStyleGetWordWrap, kOut + 9);  // off until a title asks for it
  scene.Add(Opcode::TEXT_STYLE, {Arg::Int(kTextStyleWordWrap, 1)});
  get(kTextStyleGetWordWrap, kOut + 10);
  TitleRun& run = scene.Run();

  EXPECT_EQ(run.LastError(), 0);
  EXPECT_EQ(run.Int(kOut), -1);
  EXPECT_EQ(run.Int(kOut + 1), 0xFFFFFF);
  EXPECT_EQ(run.Int(kOut + 2), 24);
  EXPECT_EQ(run.Int(kOut + 3), 8);
  EXPECT_EQ(run.Int(kOut + 4), static_cast<int64_t>(run.engine().text.glyphs.faces.size()));
  ASSERT_FALSE(run.engine().text.glyphs.faces.empty());
  // Face number 1 reads back the name of faces[0], so face numbers count from 1.
  EXPECT_EQ(run.Str(kTextOut), run.engine().text.glyphs.faces[0].name);
  EXPECT_EQ(run.Int(kOut + 5), 24);
  EXPECT_EQ(run.engine().text.styles[3].size, 40);
  EXPECT_EQ(run.Int(kOut + 6), 0);
  EXPECT_EQ(run.Int(kOut + 7), 0);
  EXPECT_EQ(run.Int(kOut + 8), -7);
  EXPECT_EQ(run.Int(kOut + 9), 0);
  EXPECT_EQ(run.Int(kOut + 10), 1);
  EXPECT_EQ(scene.state().skipKeys[0], kNoTextKey);
  EXPECT_NE(run.engine().layers.textTarget, nullptr);
}

TEST(TextCommand, JapaneseDefaultFaceAndItsMeasures) {
  Scene scene;
  scene.Add(Opcode::TEXT_STYLE_GET, {Arg::Int(kTextStyleGetFaceScript, 1), Arg::RefTo(kTextStyleGetResult, kOut)});
  scene.Add(Opcode::TEXT_STYLE_GET, {Arg::Int(kTextStyleGetCharWidth, 1), Arg::Text(kTextStyleGetText, Utf8ToSjis("あ")),
                                     Arg::RefTo(kTextStyleGetResult, kOut + 1)});
  scene.Add(Opcode::TEXT_STYLE_GET, {Arg::Int(kTextStyleGetCharHeight, 1), Arg::Text(kTextStyleGetText, "A"),
                                     Arg::RefTo(kTextStyleGetResult, kOut + 2)});
  TitleRun& run = scene.Run();
  EXPECT_EQ(run.LastError(), 0);
  const TextFace& face = run.engine().text.glyphs.faces.at(static_cast<size_t>(scene.state().active.face));
  // Only the active face is checked. On a system without a Japanese face the test is skipped
  // rather than failed.
  if (face.script != kFaceScriptJapanese) GTEST_SKIP() << "no Japanese font installed";
  EXPECT_EQ(run.Int(kOut), kFaceScriptJapanese);
  // The Japanese gothic the aliases choose is fixed-pitch.
  if (face.pitch == FacePitch::kFixed) {
    EXPECT_EQ(run.Int(kOut + 1), 20);
    EXPECT_EQ(run.Int(kOut + 2), 20);
  }
}

TEST(TextCommand, ABlockIsTypedAndTheTaskWaitsForTheClick) {
  Scene scene;
  scene.Add(Opcode::TEXT_WINDOW, {Arg::Text(kTextWindowLayer, "msg"), Arg::Int(kTextWindowCharDelay, 20)});
  scene.Text("こんにちは");
  scene.Add(Opcode::TEXT_END, {});
  scene.s.Let(kOut, 0, Expr().Int(1));
  // The click wait at the block's end stops the task, so the Let after TEXT_END never runs within
  // the 30 frames. Ink is counted as pixels with non-zero alpha in the top-left 100 × 20 area of
  // the opaque black layer.
  TitleRun& run = scene.Run(30);
  EXPECT_EQ(run.LastError(), 0);
  EXPECT_TRUE(scene.state().clickPending);
  EXPECT_EQ(run.Int(kOut), -7);  // still waiting
  const LayerRecord& r = *FindLayer(run.engine(), "W0/msg", NodeKind::kLeaf)->record;
  int ink = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 100; ++x) ink += (r.Pixel(x, y) >> 24) > 0;
  }
  EXPECT_GT(ink, 50);
  // The click itself comes from the input step; the text step's keys are
  // tested on their own in text_test.cpp.
}

// In mode 0 the task is still busy after the first frame and goes on in the next one. No codes are
// kept and the layer keeps its opaque black at (5, 5).
TEST(TextCommand, ModeZeroReturnsAtTheNextFrameWithoutDrawing) {
  Scene scene;
  scene.Add(Opcode::TEXT_WINDOW, {Arg::Text(kTextWindowLayer, "msg"), Arg::Int(kTextWindowMode, 0)});
  scene.Text("捨てられる");
  scene.Add(Opcode::TEXT_END, {});
  scene.s.Let(kOut, 0, Expr().Int(1));
  TitleRun& run = scene.Run(1);
  EXPECT_EQ(run.Int(kOut), -7);
  EXPECT_TRUE(run.engine().interp.systemTask->record->textBusy);
  run.Frames(1);
  EXPECT_EQ(run.Int(kOut), 1);
  EXPECT_TRUE(scene.state().codes.empty());
  const LayerRecord& r = *FindLayer(run.engine(), "W0/msg", NodeKind::kLeaf)->record;
  EXPECT_EQ(r.Pixel(5, 5), 0xFF000000u);
}

// The click set by the second TEXT_WINDOW stops the block after "あ", so the Let waits for the next
// frame. In that frame the last TEXT_WINDOW appends its codes after the click, giving "2CRp".
TEST(TextCommand, WindowClickWaitsInsideTheBlockAndEndsTheTurn) {
  Scene scene;
  scene.Add(Opcode::TEXT_WINDOW, {Arg::Text(kTextWindowLayer, "msg")});
  scene.Text("あ");
  scene.Add(Opcode::TEXT_WINDOW, {Arg::Int(kTextWindowClick, 1), Arg::Int(kTextWindowNewline, 1)});
  scene.s.Let(kOut, 0, Expr().Int(1));
  scene.Add(Opcode::TEXT_WINDOW, {Arg::Int(kTextWindowNewline, 1), Arg::Int(kTextWindowPage2, 1),
                                  Arg::Int(kTextWindowFinish, 0), Arg::Int(kTextWindowPageAtEnd, 0)});
  TitleRun& run = scene.Run(1);
  EXPECT_EQ(Codes(scene.state()), "2C");  // the newline of the click's instruction is not applied
  EXPECT_EQ(run.Int(kOut), -7);
  run.Frames(1);
  EXPECT_EQ(run.Int(kOut), 1);
  EXPECT_EQ(Codes(scene.state()), "2CRp");
  EXPECT_EQ(scene.state().pageAtEnd, 0);
}

}  // namespace
}  // namespace korvas
