// Glyphs: one character of a text style, measured and drawn into a layer.
//
// Everything the engine writes with letters ends here: the message text of
// the text writer, and the text that image operations draw into layers
// (with a spread, for outlines and shadows). A character is a Shift-JIS
// code, one byte or a lead byte with its trail byte.
//
// The pipeline has three steps. The font service draws the character in
// black into a square 1-bit cell, at four times the style's size when the
// style anti-aliases (cell side = 4 × size rounded down to a multiple of
// 32, plus 64). The cell is then reduced to an output cell of `size`
// columns by `glyphHeight` rows: with anti-aliasing every output pixel
// counts the ink of a 4 × 4 block of the cell (the rows stretched to the
// glyph height) and takes alpha min(255, 18 × count); without, it samples
// one cell pixel. Measuring reads the advance from the cell: a
// proportional face's advance is where its ink ends, a fixed face's is the
// size (half for a single byte). Last, the output cell is transferred into
// the layer's pixels with a colour gradient of four corner colours, in one
// of four orientations, either replacing the pixels or blended over them.
//
// The first two steps depend only on the face, size, glyph height, weight
// and anti-aliasing, so their result is cached per character and those
// settings; colours, gradients, orientation and blending are applied on
// every draw.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fonts.h"

namespace korvas {

struct Engine;
struct LayerRecord;

// A text style: the settings one glyph is drawn with. Colours are
// 0xRRGGBB; `colour2` -1 stands for `colour`.
struct TextStyle {
  int32_t face = 0;  // index into the face list
  int32_t size = 20;
  int32_t glyphHeight = 20;
  int32_t bold = 0;
  int64_t colour = 0xFFFFFF;
  int64_t colour2 = 0xFFFFFF;
  int32_t gradient = 1;
  int32_t orientation = 0;
  int32_t antiAlias = 1;
  int32_t blendOver = 0;
  int32_t wordWrap = 0;  // Latin text breaks at spaces (off: at any letter)
};

// Pitch classes as scripts see them.
enum class FacePitch : uint8_t { kFixed = 0, kVariable = 1, kOther = 255 };
inline constexpr uint8_t kFaceScriptJapanese = 0;
inline constexpr uint8_t kFaceScriptOther = 1;

struct TextFace {
  std::string name;  // Shift-JIS
  uint8_t script = kFaceScriptOther;
  FacePitch pitch = FacePitch::kVariable;
};

// A character: one byte, or lead << 8 | trail.
using SjisChar = uint16_t;
constexpr bool IsDoubleByte(SjisChar c) { return c > 0xFF; }
char32_t SjisCharToCodepoint(SjisChar c);

struct GlyphMetrics {
  int advance = 0;
  int height = 0;
};

// A character reduced to its output cell: `columns` × `rows` alphas (0..255
// with anti-aliasing; 255 ink and 0 paper without).
struct GlyphCoverage {
  GlyphMetrics metrics;
  int columns = 0;
  int rows = 0;
  std::vector<uint8_t> alpha;
};

// The square 1-bit cell a glyph is drawn into; a set bit is ink.
struct GlyphCell {
  int side = 0;
  int stride = 0;  // bytes per row
  std::vector<uint8_t> bits;
  bool Ink(int x, int y) const {
    return (bits[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
  }
};

int GlyphCellSide(int size);
// The rendering height of a style: four times the size with anti-aliasing.
int GlyphRenderHeight(const TextStyle& style);
// Clears the cell to the style's side and puts the glyph image at (0, 0).
void FillGlyphCell(const GlyphImage& image, int side, GlyphCell& cell);
GlyphMetrics MeasureGlyphCell(const GlyphCell& cell, const TextStyle& style, FacePitch pitch, bool doubleByte);
void ReduceGlyphCell(const GlyphCell& cell, const TextStyle& style, std::vector<uint8_t>& alpha);

// The gradient pattern (0..8) a style's gradient takes in its orientation,
// and the four corner colours it gives: top-left, top-right, bottom-left,
// bottom-right.
int GradientPattern(int gradient, int orientation);
std::array<uint32_t, 4> GradientCorners(const TextStyle& style);
// An anti-aliased glyph pixel of colour `colour` and alpha `alpha` blended
// over a layer pixel (both 0xAARRGGBB).
uint32_t BlendGlyphPixel(uint32_t destination, uint32_t colour, int alpha);
// Puts an output cell into the layer at (x, y) with the style's colours,
// orientation and blending; nothing when the upright cell does not lie
// wholly inside the layer.
void TransferGlyph(const GlyphCoverage& glyph, const TextStyle& style, int x, int y, LayerRecord& target);

// The engine's glyph state: the face list, the cell being drawn and the
// cache of reduced glyphs.
struct GlyphSystem {
  std::vector<TextFace> faces;
  std::vector<size_t> serviceFaces;  // per face: the font service's face
  GlyphCell cell;
  GlyphImage image;
  std::unordered_map<uint64_t, GlyphCoverage> cache;
  size_t cachedBytes = 0;
};

// Builds the face list from the engine's font service.
void InitGlyphs(Engine& engine);
// Drops every cached glyph.
void ClearGlyphCache(Engine& engine);

// The glyph of a character in a style (from the cache, or drawn and
// reduced); null after a report (the face cannot be opened: 102040). The
// result stays valid until the next call.
const GlyphCoverage* MeasureGlyph(Engine& engine, SjisChar character, const TextStyle& style);
// Measures once, then draws the glyph at (x, y) (spread 0), at the nine
// offsets ±spread (spread 1..10) or at the three offsets of spread − 10
// (above 10). Returns the advance; -1 after a report.
int DrawGlyph(Engine& engine, SjisChar character, const TextStyle& style, int x, int y, LayerRecord& target,
              int spread);

}  // namespace korvas
