// Text drawn into a layer by the image operations (LAYER_PROCESS with
// draw_text): the command's string, glyph after glyph with one of the
// stored text styles, from a start point, each character advancing the pen
// by its own advance, without wrapping. The spread draws each glyph once
// (0), as an outline at the nine offsets of ±spread (1..10), or as a shadow
// at (spread − 10, 0), (0, spread − 10) and (spread − 10, spread − 10)
// (above 10). The pen's x after the last character is where LAYER_PROCESS
// pastes a layer next.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvas {

struct Engine;
struct LayerRecord;

// Draws `text` (Shift-JIS) into `target` with text style slot `styleSlot`
// (0..7) from (x, y); returns the x after the last character (after a
// report, the x where drawing stopped).
int64_t DrawTextIntoLayer(Engine& engine, LayerRecord& target, int styleSlot, std::string_view text, int64_t x,
                          int64_t y, int64_t spread);

}  // namespace korvas
