// Line breaking of message text: where a character goes before it is drawn.
//
// The writer fills a line until the next character would come within two
// pixels of the right edge, with the Japanese rules on top: the last place
// of a line is kept for small kana and closing punctuation (they hang at the
// line end instead of starting the next line), an opening bracket near the
// end starts a new line, and "！？" stays together on one line. When a new
// line would not fit above the bottom edge, the rest of the text is
// dropped.
#pragma once

#include <cstdint>

#include "graphics/glyphs.h"

namespace korvas {

// Characters that may take the last place of a line: small kana and
// closing punctuation.
bool HangsAtLineEnd(SjisChar c);
// Opening brackets, which wrap when they come within four widths of the end.
bool OpensBracket(SjisChar c);
inline constexpr SjisChar kSjisExclamation = 0x8149;  // ！
inline constexpr SjisChar kSjisQuestion = 0x8148;     // ？

struct LineBreakInput {
  int64_t penX = 0, penY = 0;
  int64_t width = 0, height = 0;  // of the target layer
  int64_t advance = 0;            // the character's advance size
  int64_t glyphHeight = 0;        // of this character's code
  int64_t nextGlyphHeight = 0;    // of the code after it
  SjisChar character = 0;
  SjisChar next = 0;              // the character after it (0 when the next code is not one)
};

enum class LineBreakAction : uint8_t {
  kDraw,      // draw the character
  kDrawPair,  // draw it and the next character ("！？") together
  kDropRest,  // the rest of the text does not fit
};

struct LineBreakDecision {
  bool wrap = false;  // start a new line first
  LineBreakAction action = LineBreakAction::kDraw;
};

LineBreakDecision DecideLineBreak(const LineBreakInput& in);

}  // namespace korvas
