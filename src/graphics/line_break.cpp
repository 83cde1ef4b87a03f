/*
 * Decides for one character whether a new line starts before it and whether it is drawn, drawn
 * with the next one, or ends the text. It does this by testing the pen plus one, two or four
 * advances against the right edge, each with a two-pixel margin.
 */
#include "graphics/line_break.h"

#include <algorithm>
#include <iterator>

namespace korvas {
namespace {

// ぁぃぅぇぉゃゅょっ ァィゥェォャュョッ 。、」』）
constexpr SjisChar kHanging[] = {
    0x829F, 0x82A1, 0x82A3, 0x82A5, 0x82A7, 0x82E1, 0x82E3, 0x82E5, 0x82C1, 0x8340, 0x8342, 0x8344,
    0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x8142, 0x8141, 0x8176, 0x8178, 0x816A,
};
// 「『（
constexpr SjisChar kOpening[] = {0x8175, 0x8177, 0x8169};

// With penY 100, a next glyph 24 high and a layer 126 high, 100 + 24 + 2 = 126 reaches the edge
// and counts as overflow.
bool Overflows(int64_t penY, int64_t nextGlyphHeight, int64_t height) { return penY + nextGlyphHeight + 2 >= height; }

}  // namespace

bool HangsAtLineEnd(SjisChar c) { return std::find(std::begin(kHanging), std::end(kHanging), c) != std::end(kHanging); }
bool OpensBracket(SjisChar c) { return std::find(std::begin(kOpening), std::end(kOpening), c) != std::end(kOpening); }

LineBreakDecision DecideLineBreak(const LineBreakInput& in) {
  LineBreakDecision d;
  if (Overflows(in.penY, in.nextGlyphHeight, in.height)) {
    d.action = LineBreakAction::kDropRest;
    return d;
  }
  const bool doubleByte = IsDoubleByte(in.character);
  if (in.penX + in.advance + 2 >= in.width) {
    d.wrap = true;
  } else if (in.penX + 2 * in.advance + 2 >= in.width) {
    d.wrap = !(doubleByte && HangsAtLineEnd(in.character));
  } else if (in.penX + 4 * in.advance + 2 >= in.width && doubleByte) {
    if (in.character == kSjisExclamation && in.next == kSjisQuestion) {
      d.action = LineBreakAction::kDrawPair;
    } else if (OpensBracket(in.character)) {
      d.wrap = true;
    }
  }
  // A wrapped line starts one glyph height lower, so the bottom edge is tested again from there.
  if (d.wrap && Overflows(in.penY + in.glyphHeight, in.nextGlyphHeight, in.height)) d.action = LineBreakAction::kDropRest;
  return d;
}

}  // namespace korvas
