/*
 * Draws a Shift-JIS string into a layer one glyph at a time. The style slot, pen and spread are
 * clamped into range, and each character is decoded to a one- or two-byte code and passed to
 * DrawGlyph. The pen moves right by the advance DrawGlyph returns, until the text ends or a glyph
 * returns a negative advance.
 */
#include "graphics/layer_text.h"

#include <algorithm>

#include "base/sjis.h"
#include "core/engine.h"
#include "graphics/glyphs.h"
#include "graphics/layer.h"
#include "graphics/text.h"

namespace korvas {

int64_t DrawTextIntoLayer(Engine& engine, LayerRecord& target, int styleSlot, std::string_view text, int64_t x,
                          int64_t y, int64_t spread) {
  // A slot outside the table is clamped, so −1 reads slot 0 and any larger slot reads the last
  // one.
  const TextStyle& style = engine.text.styles[static_cast<size_t>(std::clamp(styleSlot, 0, kTextStyleSlots - 1))];
  // Pens far outside the layer draw nothing; keeping them in int range
  // keeps the glyph routine's arithmetic exact.
  constexpr int64_t kPenLimit = int64_t{1} << 30;
  const int drawY = static_cast<int>(std::clamp(y, -kPenLimit, kPenLimit));
  const int drawSpread = static_cast<int>(std::clamp<int64_t>(spread, 0, 255));
  for (size_t i = 0; i < text.size();) {
    const size_t length = SjisCharLength(text, i);
    const SjisChar c = length == 2 ? static_cast<SjisChar>(static_cast<uint8_t>(text[i]) << 8 |
                                                           static_cast<uint8_t>(text[i + 1]))
                                   : static_cast<uint8_t>(text[i]);
    i += length;
    const int drawX = static_cast<int>(std::clamp(x, -kPenLimit, kPenLimit));
    const int advance = DrawGlyph(engine, c, style, drawX, drawY, target, drawSpread);
    if (advance < 0) break;
    x += advance;
  }
  return x;
}

}  // namespace korvas
