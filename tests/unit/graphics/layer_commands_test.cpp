// LAYER, LAYER_DELETE and LAYER_GET run by the interpreter on a headless
// engine: a hand-built title, small BMP pictures beside it as loose files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine.h"
#include "graphics/layer.h"
#include "support/image_fixtures.h"
#include "support/qbn_builder.h"
#include "support/title_scene.h"

namespace korvas {
namespace {

using testing::Arg;
using testing::Expr;
using testing::TitleRun;
using testing::VarDef;

// Tests address these as kOut + i, so i stays in 0..9; PointQueriesAddAncestorOffsets uses nine of
// them.
constexpr int kOut = 1000;        // integer outputs 1000..1009
constexpr int kTextOut = 1010;    // a string output
// These are operator codes given as the last argument of Arg::Of. The checks show kAdd adding the
// expression to the attribute's current value, so an x of 12 minus 3 reads 9 and a width of 8
// minus 4 reads 4, while kSubtract takes it away.
constexpr int kAdd = 1, kSubtract = 2;

// Ten integer outputs, a string output and a 2 × 2 picture px.bmp.
struct Scene : testing::TitleScene {
  Scene() : TitleScene(128, 64) {
    // Every output starts at 7 and the string at "x", so a query that writes 0 or an empty string
    // can be told apart from one that wrote nothing.
    for (int v = kOut; v < kOut + 10; ++v) title.AddVariable(VarDef::Int(v, 7));
    title.AddVariable(VarDef::String(kTextOut, "x"));
    // The 2 × 2 picture is one colour, 0xFF336699; several checks expect its low 24 bits,
    // 0x336699, back from colour queries.
    test::WriteFlatBmp(game.path() / "px.bmp", 2, 2, 0xFF336699u, 24);
  }
  // This only appends a LAYER instruction to the script s; nothing runs until Run is called.
  void Layer(std::vector<Arg> args) { s.Add(Opcode::LAYER, std::move(args)); }
  // LAYER_GET of `name` with one selector into variable `out`.
  void Get(const char* name, int selector, int out, std::vector<Arg> more = {}) {
    // The query kind is chosen by which parameter is present: the selector goes in as a parameter
    // id with value 0. Name, selector and result come first, then the caller's extra arguments
    // such as the point or the number.
    more.insert(more.begin(), {Arg::Text(kLayerGetName, name), Arg::Int(selector, 0), Arg::RefTo(kLayerGetResult, out)});
    s.Add(Opcode::LAYER_GET, std::move(more));
  }
  std::vector<std::string> ChildrenOf(const char* set) {
    std::vector<std::string> names;
    // This walks the group's children from firstChild along nextSibling, so the names come back in
    // the list order the tests compare against; set is a path such as "W0".
    for (LayerNode* n = Find(set, NodeKind::kGroup)->firstChild; n; n = n->nextSibling) names.push_back(n->name);
    return names;
  }
};

TEST(LayerCommand, NameNumberAndOrderKeyOperators) {
  Scene scene;
  // The leaf is made with a number and a picture but no order key, and this test still expects no
  // error at the end of the run.
  scene.Layer({Arg::Text(kLayerName, "bg"), Arg::Int(kLayerNumber, 5), Arg::Text(kLayerFile, "px")});
  // Name and number reach the same leaf again, and its order key is changed by the add operator;
  // the query below reads 6 from it.
  scene.Layer({Arg::Text(kLayerName, "bg"), Arg::Int(kLayerNumber, 5), Arg::Of(kLayerOrder, Expr().Int(1), 1, kAdd)});
  scene.Layer({Arg::Text(kLayerName, "top"), Arg::Text(kLayerFile, "px"), Arg::Int(kLayerOrder, 6)});
  scene.Layer({Arg::Text(kLayerName, "low"), Arg::Text(kLayerFile, "px"),
               Arg::Of(kLayerOrder, Expr().Int(5), 1, kSubtract)});  // 1 - 5, kept at 1
  // The query names the number 5 too, the same way the leaf was addressed when it was made.
  scene.Get("bg", kLayerGetOrder, kOut, {Arg::Int(kLayerGetNumber, 5)});
  scene.Layer({Arg::Text(kLayerName, "bg.5"), Arg::Int(kLayerOrder, 6)});  // the same key again: moved on top
  TitleRun& run = scene.Run();

  EXPECT_EQ(run.LastError(), 0);
  EXPECT_EQ(run.Int(kOut), 6);
  // A leaf made with a number is found under name.number, which is why the path here is bg.5.
  EXPECT_EQ(scene.Find("W0/bg.5")->orderKey, 6);
  EXPECT_EQ(scene.Find("W0/low")->orderKey, 1);
  // low has key 1, while top and bg.5 share key 6; bg.5 was given its key last and sorts after
  // top.
  EXPECT_EQ(scene.ChildrenOf("W0"), (std::vector<std::string>{"low", "top", "bg.5"}));
  // Reordering leaves the picture alone, so pixel (1, 1) still holds the loaded colour.
  EXPECT_EQ(scene.Find("W0/bg.5")->record->Pixel(1, 1), 0xFF336699u);
}

TEST(LayerCommand, ALayerFoundBeforeIsFoundAgainAfterItWasDeletedAndMadeAnew) {
  // The same LAYER instruction runs on each pass. Between its runs the layer
  // it named is deleted, a new layer likely takes the freed node's memory,
  // and a layer of the same name is made anew: the instruction must move
  // the new one and nothing else.
  Scene scene;
  // This leaf is made once before the loop, so the first pass deletes it.
  scene.Layer({Arg::Text(kLayerName, "a"), Arg::Text(kLayerFile, "px"), Arg::Int(kLayerOrder, 1)});
  // Loop returns the handle that EndLoop takes to close this loop; the two passes are what give
  // b.1 and b.2 below.
  const int loop = scene.s.Loop(Expr().Int(2));
  scene.s.Add(Opcode::LAYER_DELETE, {Arg::Text(kLayerDeleteName, "a")});
  // Each pass makes a new numbered leaf right after the delete, the leaf most likely to reuse the
  // freed node. Its number comes from variable 48, and the checks expect b.1 and b.2.
  scene.Layer({Arg::Text(kLayerName, "b"), Arg::Of(kLayerNumber, Expr().Var(48)), Arg::Text(kLayerFile, "px"),
               Arg::Int(kLayerOrder, 2)});
  scene.Layer({Arg::Text(kLayerName, "a"), Arg::Text(kLayerFile, "px"), Arg::Int(kLayerOrder, 3)});
  // The same instruction runs on both passes and adds 5 to the x of whatever "a" is by then. Had
  // it kept a stale node, a b leaf would show x 5.
  scene.Layer({Arg::Text(kLayerName, "a"), Arg::Of(kLayerX, Expr().Int(5), 1, kAdd)});
  scene.s.EndLoop(loop);
  TitleRun& run = scene.Run();

  EXPECT_EQ(run.LastError(), 0);
  // x is 5 and not 10 because the second pass's "a" is new, with x 0 before the add.
  EXPECT_EQ(scene.Find("W0/a")->record->x, 5);
  EXPECT_EQ(scene.Find("W0/b.1")->record->x, 0);
  EXPECT_EQ(scene.Find("W0/b.2")->record->x, 0);
}

TEST(LayerCommand, NewLeafWithoutImageDependsOnTheOption) {
  for (int option : {1, 0}) {
    Scene scene;
    scene.s.Add(Opcode::OPTION_SET, {Arg::Int(kOptionSetOption1, option)});
    // This LAYER has no file, so it asks for a new leaf with no image. With either option no leaf
    // is made; only the error and the quit differ.
    scene.Layer({Arg::Text(kLayerName, "ghost"), Arg::Int(kLayerOrder, 1), Arg::Int(kLayerX, 10)});
    scene.Get("ghost", kLayerGetExists, kOut);
    TitleRun& run = scene.Run();

    EXPECT_EQ(scene.Find("W0/ghost"), nullptr) << option;
    // With option 1 the run ends with error 101230 and the quit flag set; with 0 it goes on with
    // no error.
    EXPECT_EQ(run.LastError(), option == 1 ? 101230 : 0) << option;
    EXPECT_EQ(run.engine().run.quit.load(), option == 1) << option;
    // The exists query is checked only with option 0, where the run did not quit.
    if (option == 0) {
      EXPECT_EQ(run.Int(kOut), 0);
    }
  }
}

TEST(LayerCommand, EachFailureReportsItsNumber) {
  // Each case starts from a leaf "b" with a picture, then runs its LAYER
  // (none when empty) and, when asked, a colour query on "b" with x alone.
  struct Case {
    const char* what;
    std::vector<Arg> args;
    bool colourQuery;
    int error;
  };
  const std::vector<Case> cases = {
      {"image without order key", {Arg::Text(kLayerName, "a"), Arg::Text(kLayerFile, "px")}, false, 100240},
      {"alias of a missing leaf",
       {Arg::Text(kLayerName, "a"), Arg::Text(kLayerAlias, "nope"), Arg::Int(kLayerOrder, 1)},
       false,
       101250},
      {"image into a set",
       {Arg::Text(kLayerName, "set/"), Arg::Text(kLayerFile, "px"), Arg::Int(kLayerOrder, 1)},
       false,
       101280},
      {"width alone",
       {Arg::Text(kLayerName, "a"), Arg::Text(kLayerFile, "px"), Arg::Int(kLayerOrder, 1), Arg::Int(kLayerWidth, 4)},
       false,
       100243},
      {"missing picture",
       {Arg::Text(kLayerName, "a"), Arg::Text(kLayerFile, "nope"), Arg::Int(kLayerOrder, 1)},
       false,
       104060},
      {"a size on an existing leaf without an image to go with it",
       {Arg::Text(kLayerName, "b"), Arg::Int(kLayerWidth, 4), Arg::Int(kLayerHeight, 4)},
       true,
       100244},
      {"a point query with x alone", {}, true, 101295},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    // Every case starts from this leaf b at order 1, which the colour query and the size case both
    // use.
    scene.Layer({Arg::Text(kLayerName, "b"), Arg::Text(kLayerFile, "px"), Arg::Int(kLayerOrder, 1)});
    if (!c.args.empty()) scene.Layer(c.args);
    // The query gives kLayerGetPointX and no y; the last case expects 101295 from this query
    // alone.
    if (c.colourQuery) scene.Get("b", kLayerGetColour, kOut, {Arg::Int(kLayerGetPointX, 0)});
    TitleRun& run = scene.Run();
    // Only the number left at the end of the run is compared.
    EXPECT_EQ(run.LastError(), c.error);
  }
}

TEST(LayerCommand, PositionsInPixelsAndHundredths) {
  Scene scene;
  // x is given in pixels and y in hundredths, so −150 is −1.5 pixels.
  scene.Layer({Arg::Text(kLayerName, "a"), Arg::Text(kLayerFile, "px"), Arg::Int(kLayerOrder, 1),
               Arg::Int(kLayerX, 12), Arg::Int(kLayerYHundredths, -150)});
  // An x of 12 pixels reads back as 1200 hundredths.
  scene.Get("a", kLayerGetXHundredths, kOut);
  // −1.5 pixels reads as −1 in whole pixels: the pixel reading drops the fraction toward zero
  // rather than flooring to −2.
  scene.Get("a", kLayerGetY, kOut + 1);
  // 12 − 3 = 9 pixels, which reads below as 900 hundredths.
  scene.Layer({Arg::Text(kLayerName, "a"), Arg::Of(kLayerX, Expr().Int(3), 1, kSubtract)});
  scene.Get("a", kLayerGetXHundredths, kOut + 2);
  TitleRun& run = scene.Run();
  EXPECT_EQ(run.Int(kOut), 1200);
  EXPECT_EQ(run.Int(kOut + 1), -1);
  EXPECT_EQ(run.Int(kOut + 2), 900);
}

TEST(LayerCommand, OperatorsStayInTheAttributeRange) {
  Scene scene;
  // The starting values are opacity 200, blend mode 17 and rule progress 10.
  scene.Layer({Arg::Text(kLayerName, "a"), Arg::Text(kLayerFile, "px"), Arg::Int(kLayerOrder, 1),
               Arg::Int(kLayerOpacity, 200), Arg::Int(kLayerBlendMode, 17), Arg::Int(kLayerRuleProgress, 10)});
  // 17 + 5 would be 22 and 10 − 50 would be −40; the checks expect 18 and 0, the ends of the
  // ranges these attributes are kept in.
  scene.Layer({Arg::Text(kLayerName, "a"), Arg::Of(kLayerBlendMode, Expr().Int(5), 1, kAdd),
               Arg::Of(kLayerRuleProgress, Expr().Int(50), 1, kSubtract)});
  scene.Get("a", kLayerGetOpacity, kOut);  // still the opacity of before the update
  TitleRun& run = scene.Run(1);
  const LayerRecord& r = *scene.Find("W0/a")->record;
  // The query ran before the frame's layer update and read 256, while the record, checked after
  // one frame, holds the 200 that was set.
  EXPECT_EQ(run.Int(kOut), 256);
  EXPECT_EQ(r.opacity, 200);  // taken over by the frame's layer update
  EXPECT_EQ(r.blendMode, 18);
  EXPECT_EQ(r.ruleProgress, 0);
}

TEST(LayerCommand, PointQueriesAddAncestorOffsets) {
  Scene scene;
  // 2 × 1 pixels: a half-transparent dark one and a transparent one.
  test::WriteBmp(scene.game.path() / "dot.bmp", 2, 1, {0x80112233u, 0x00445566u});
  // The set grp/ is 40 × 20 and placed at (10, 5).
  scene.Layer({Arg::Text(kLayerName, "grp/"), Arg::Int(kLayerWidth, 40), Arg::Int(kLayerHeight, 20),
               Arg::Int(kLayerOrder, 1), Arg::Int(kLayerX, 10), Arg::Int(kLayerY, 5)});
  // dot sits at (3, 2) within grp/, so its pixel (0, 0) is at screen (10 + 3, 5 + 2) = (13, 7) and
  // its pixel (1, 0) at (14, 7).
  scene.Layer({Arg::Text(kLayerName, "grp/dot"), Arg::Text(kLayerFile, "dot"), Arg::Int(kLayerOrder, 1),
               Arg::Int(kLayerX, 3), Arg::Int(kLayerY, 2)});
  // Builds the point arguments for a query at (x, y).
  auto at = [](int x, int y) { return std::vector<Arg>{Arg::Int(kLayerGetPointX, x), Arg::Int(kLayerGetPointY, y)}; };
  // One LAYER_GET each, into kOut + its index.
  struct Query {
    const char* what;
    const char* layer;
    int selector;
    std::vector<Arg> point;
    int64_t expected;
  };
  // Screen queries take window coordinates and local queries take the leaf's own. A point off the
  // layer or the window gives −1. The screen pixel is the raw ARGB read as a signed 32-bit int,
  // and the colour drops the alpha byte. The transparent pixel, stored as 0x445566, reads 0x808080
  // through the local colour query.
  const std::vector<Query> queries = {
      {"screen pixel", "grp/dot", kLayerGetScreenPixel, at(13, 7), static_cast<int32_t>(0x80112233u)},
      {"screen colour", "grp/dot", kLayerGetScreenColour, at(13, 7), 0x112233},
      {"screen alpha of the transparent pixel", "grp/dot", kLayerGetScreenAlpha, at(14, 7), 0},
      {"screen colour left of the layer", "grp/dot", kLayerGetScreenColour, at(12, 7), -1},
      {"screen colour outside the window", "grp/dot", kLayerGetScreenColour, at(200, 7), -1},
      {"a transparent pixel reads grey", "grp/dot", kLayerGetColour, at(1, 0), 0x808080},
      {"colour right of the image", "grp/dot", kLayerGetColour, at(2, 0), -1},
      {"right column of the opaque box", "grp/dot", kLayerGetEdge, {Arg::Int(kLayerGetPointX, 4)}, 0},
      {"width of the set", "grp/", kLayerGetWidth, {}, 40},
  };
  for (size_t q = 0; q < queries.size(); ++q) {
    // Query q writes kOut + q, and the nine queries fit in the ten outputs.
    scene.Get(queries[q].layer, queries[q].selector, kOut + static_cast<int>(q), queries[q].point);
  }
  TitleRun& run = scene.Run();
  EXPECT_EQ(run.LastError(), 0);
  EXPECT_LT(run.Int(kOut), 0);  // the pixel's alpha lands in the sign
  for (size_t q = 0; q < queries.size(); ++q) {
    SCOPED_TRACE(queries[q].what);
    EXPECT_EQ(run.Int(kOut + static_cast<int>(q)), queries[q].expected);
  }
}

TEST(LayerCommand, SetCanvasFollowsItsSizeAndIsComposedAtOnce) {
  Scene scene;
  // An 8 × 8 set s/ at order 1.
  scene.Layer({Arg::Text(kLayerName, "s/"), Arg::Int(kLayerWidth, 8), Arg::Int(kLayerHeight, 8),
               Arg::Int(kLayerOrder, 1)});
  // a sits in the set at (0, 0) with the 2 × 2 picture.
  scene.Layer({Arg::Text(kLayerName, "s/a"), Arg::Text(kLayerFile, "px"), Arg::Int(kLayerOrder, 1)});
  scene.Layer({Arg::Text(kLayerName, "s/"), Arg::Of(kLayerWidth, Expr().Int(4), 1, kSubtract)});
  // Point (1, 1) of the set's canvas reads 0x336699 straight after the width change, so the child
  // is already composed onto the resized canvas by then.
  scene.Get("s/", kLayerGetColour, kOut, {Arg::Int(kLayerGetPointX, 1), Arg::Int(kLayerGetPointY, 1)});
  scene.Layer({Arg::Text(kLayerName, "s/"), Arg::Int(kLayerHeight, 0)});  // not a usable size: kept
  scene.Get("s/", kLayerGetWidth, kOut + 1);
  scene.Get("s/", kLayerGetHeight, kOut + 2);
  TitleRun& run = scene.Run();
  EXPECT_EQ(run.LastError(), 0);
  EXPECT_EQ(run.Int(kOut), 0x336699);
  EXPECT_EQ(run.Int(kOut + 1), 4);
  EXPECT_EQ(run.Int(kOut + 2), 8);
  // The group is found as W0/s, without the slash. Its buffer is sized for 4 × 8: the changed
  // width and the kept height.
  EXPECT_EQ(scene.Find("W0/s", NodeKind::kGroup)->record->pixels.size(), LayerBufferBytes(4, 8));
}

TEST(LayerCommand, MissingLayerWritesZeroOrEmpty) {
  Scene scene;
  // Neither query finds a layer, yet both write: 0 over the starting 7 and "" over "x".
  scene.Get("nothing", kLayerGetX, kOut);
  scene.Get("nothing", kLayerGetRuleLayer, kTextOut);
  TitleRun& run = scene.Run();
  EXPECT_EQ(run.LastError(), 0);
  EXPECT_EQ(run.Int(kOut), 0);
  EXPECT_EQ(run.Str(kTextOut), "");
}

TEST(LayerCommand, ImagesAreCroppedExtendedMaskedAndShared) {
  Scene scene;
  // A 3 × 1 mask whose blue bytes are 0x10, 0xF0 and 0x00.
  test::WriteBmp(scene.game.path() / "mask.bmp", 3, 1, {0xFF000010u, 0xFF0000F0u, 0xFF000000u}, 24);
  scene.Layer({Arg::Text(kLayerName, "m"), Arg::Text(kLayerFile, "mask"), Arg::Int(kLayerOrder, 1)});
  // 2 × 2 loaded, then 3 × 1: the top row kept, the new pixel opaque black;
  // then the mask's blue bytes become its alpha.
  scene.Layer({Arg::Text(kLayerName, "a"), Arg::Text(kLayerFile, "px"), Arg::Int(kLayerOrder, 2),
               Arg::Int(kLayerWidth, 3), Arg::Int(kLayerHeight, 1)});
  // Each pixel of a takes as its alpha the blue byte of the matching mask pixel. That gives 0x10
  // at (0, 0), 0xF0 at (1, 0) and 0x00 at the added black pixel (2, 0), read below through b as
  // 0x10336699, 0xF0336699 and 0.
  scene.Layer({Arg::Text(kLayerName, "a"), Arg::Text(kLayerAlphaSource, "m")});
  // b names the same record as a.
  scene.Layer({Arg::Text(kLayerName, "b"), Arg::Text(kLayerAlias, "a"), Arg::Int(kLayerOrder, 3)});
  // Deleting the name a leaves the record, still reached through b with refCount 1.
  scene.s.Add(Opcode::LAYER_DELETE, {Arg::Text(kLayerDeleteName, "a")});
  scene.Layer({Arg::Text(kLayerName, "c"), Arg::Text(kLayerFile, "px"), Arg::Int(kLayerOrder, 4)});
  scene.Layer({Arg::Text(kLayerName, "c"), Arg::Text(kLayerAlphaSource, "m")});  // 2 × 2 against 3 × 1
  TitleRun& run = scene.Run();

  ASSERT_EQ(scene.Find("W0/a"), nullptr);
  const LayerRecord& b = *scene.Find("W0/b")->record;
  EXPECT_EQ(b.width, 3);
  EXPECT_EQ(b.height, 1);
  EXPECT_EQ(b.hasAlpha, 1);
  EXPECT_EQ(b.refCount, 1);
  EXPECT_EQ(b.Pixel(0, 0), 0x10336699u);
  EXPECT_EQ(b.Pixel(1, 0), 0xF0336699u);
  EXPECT_EQ(b.Pixel(2, 0), 0x00000000u);
  EXPECT_TRUE(run.engine().run.quit.load());  // the mask of another size ends the run
  // c's mask of another size was refused, so c keeps no alpha.
  EXPECT_EQ(scene.Find("W0/c")->record->hasAlpha, 0);
}

}  // namespace
}  // namespace korvas
