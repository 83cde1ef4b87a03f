// The font service over the system's fonts: the face list, aliases and
// glyph bitmaps. The Japanese cases need a Japanese font (`make deps`
// installs the IPA fonts) and are skipped without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/fonts.h"

namespace korvas {
namespace {

// Sums Ink over every pixel of the rows × width bitmap, the measure the tests use to compare how
// much a glyph draws.
int InkCount(const GlyphImage& image) {
  int n = 0;
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.width; ++x) n += image.Ink(x, y);
  }
  return n;
}

// Returns the index of the first face in Faces() order with the given script, or nullopt when none
// is installed, which the callers turn into a skip.
std::optional<size_t> FirstFace(const FontService& fonts, FontScript script) {
  const auto faces = fonts.Faces();
  for (size_t i = 0; i < faces.size(); ++i) {
    if (faces[i].script == script) return i;
  }
  return std::nullopt;
}

TEST(FontService, FacesAreSortedAndListedOnce) {
  const auto fonts = FontService::Create();
  const auto faces = fonts->Faces();
  ASSERT_FALSE(faces.empty());
  // Strictly increasing names prove both the sort order and that no name appears twice.
  for (size_t i = 1; i < faces.size(); ++i) EXPECT_LT(faces[i - 1].name, faces[i].name);
  // A second service lists the same faces.
  const auto again = FontService::Create();
  ASSERT_EQ(again->Faces().size(), faces.size());
  for (size_t i = 0; i < faces.size(); ++i) EXPECT_EQ(again->Faces()[i].name, faces[i].name);
}

TEST(FontService, JapaneseNamesResolveThroughTheAliases) {
  const auto fonts = FontService::Create();
  if (!FirstFace(*fonts, FontScript::kJapanese)) GTEST_SKIP() << "no Japanese font installed";
  // Each full-width name is resolved for the Japanese script and must land on a face whose own
  // script is Japanese.
  for (const char* name : {"ＭＳ ゴシック", "ＭＳ 明朝"}) {
    const std::optional<size_t> face = fonts->ResolveFace(name, FontScript::kJapanese);
    ASSERT_TRUE(face) << name;
    EXPECT_EQ(fonts->Faces()[*face].script, FontScript::kJapanese) << name;
  }
  // A family that is listed resolves to itself.
  const std::string listed = fonts->Faces()[0].name;
  // Faces()[0] is resolved under kOther by its exact name and must come back as its own index, 0.
  const std::optional<size_t> self = fonts->ResolveFace(listed, FontScript::kOther);
  ASSERT_TRUE(self);
  EXPECT_EQ(*self, 0u);
}

TEST(FontService, GlyphsSitInTheirLineBox) {
  const auto fonts = FontService::Create();
  const std::optional<size_t> face = FirstFace(*fonts, FontScript::kJapanese);
  if (!face) GTEST_SKIP() << "no Japanese font installed";
  for (GlyphDepth depth : {GlyphDepth::kMonochrome, GlyphDepth::kGrey}) {
    GlyphRequest request;
    request.codepoint = U'あ';
    request.lineHeight = 80;
    request.depth = depth;
    GlyphImage image;
    ASSERT_TRUE(fonts->RenderGlyph(*face, request, image));
    // At a line height of 80 the bitmap must be wider than half the height and fit in the line
    // box, with top ≥ 0 and top + rows ≤ 80, and the pen must advance more than 60.
    EXPECT_GT(image.width, 40);
    EXPECT_GE(image.top, 0);
    EXPECT_LE(image.top + image.rows, 80);
    EXPECT_GT(image.advance, 60);
    if (depth == GlyphDepth::kMonochrome) {
      EXPECT_GT(InkCount(image), 200);
    } else {
      // In grey the test needs at least one byte of bits above 200, not only faint values.
      EXPECT_TRUE(std::any_of(image.bits.begin(), image.bits.end(), [](uint8_t v) { return v > 200; }));
    }
  }
  // Bold draws more ink.
  GlyphRequest request;
  request.codepoint = U'あ';
  request.lineHeight = 80;
  GlyphImage regular, bold;
  ASSERT_TRUE(fonts->RenderGlyph(*face, request, regular));
  // Only the weight changes between the two renders, so any extra ink comes from the bold request.
  request.weight = FontWeight::kBold;
  ASSERT_TRUE(fonts->RenderGlyph(*face, request, bold));
  EXPECT_GT(InkCount(bold), InkCount(regular));
}

TEST(FontService, ALatinFaceBorrowsJapaneseCharacters) {
  const auto fonts = FontService::Create();
  const std::optional<size_t> latin = FirstFace(*fonts, FontScript::kOther);
  if (!latin || !FirstFace(*fonts, FontScript::kJapanese)) GTEST_SKIP() << "needs a Latin and a Japanese font";
  GlyphRequest request;
  request.codepoint = U'あ';
  request.lineHeight = 40;
  GlyphImage image;
  // Rendering あ through the Latin face's index must succeed and draw more than 50 inked pixels at
  // line height 40.
  ASSERT_TRUE(fonts->RenderGlyph(*latin, request, image));
  EXPECT_GT(InkCount(image), 50);
  // Faces().size() is one past the last valid index, so rendering there must fail.
  EXPECT_FALSE(fonts->RenderGlyph(fonts->Faces().size(), request, image));
}

}  // namespace
}  // namespace korvas
