/*
 * Turns one Shift-JIS character in a text style into a cached cell of alphas, and draws that cell
 * into a layer's pixels. MeasureGlyph clamps the size and glyph height and looks the glyph up
 * under a key packed from the character and the style fields that shape it. On a miss, the font
 * service renders a monochrome image into the shared glyphs.image; FillGlyphCell copies it into
 * the shared 1-bit glyphs.cell, MeasureGlyphCell measures it and ReduceGlyphCell turns it into
 * alphas, and the result joins a cache whose byte budget clears everything when exceeded.
 * DrawGlyph hands the cached cell to TransferGlyph one or more times, which applies the gradient
 * colours, orientation and blending on every draw. InitGlyphs fills the face list; until it has
 * run, the list is empty and every uncached lookup reports a font error.
 */
#include "graphics/glyphs.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/text_codec.h"
#include "core/engine.h"
#include "graphics/layer.h"
#include "graphics/text.h"
#include "platform/fonts.h"

namespace korvas {
namespace {

// The factor the cell is rendered at when anti-aliasing. ReduceGlyphCell's literal 4 rows, its 400
// and its nibble reads assume this same value.
constexpr int kAntiAliasScale = 4;
// The upper clamp for size and glyph height in MeasureGlyph, which keeps both within CacheKey's
// 9-bit fields (up to 511).
constexpr int kMaxGlyphSize = 256;
// When adding a glyph's alphas would push the total past 16 MiB, MeasureGlyph drops the whole
// cache first.
constexpr size_t kCacheBudget = size_t{16} << 20;  // bytes of cached alphas

// Per gradient 0..8, the pattern it takes in orientations 1, 2 and 3.
constexpr uint8_t kTurnedPatterns[3][9] = {
    {0, 3, 4, 2, 1, 8, 5, 6, 7},
    {0, 2, 1, 4, 3, 7, 8, 5, 6},
    {0, 4, 3, 1, 2, 6, 7, 8, 5},
};

// Corner sources per pattern (top-left, top-right, bottom-left,
// bottom-right): 0 the first colour, 1 the second, 2 their middle.
constexpr uint8_t kPatternCorners[9][4] = {
    {0, 0, 0, 0}, {0, 0, 1, 1}, {1, 1, 0, 0}, {0, 1, 0, 1}, {1, 0, 1, 0},
    {0, 2, 2, 1}, {2, 0, 1, 2}, {1, 2, 2, 0}, {2, 1, 0, 2},
};

// Maps the ink count of a 4 × 4 block (0..16) to an alpha. For example, 8 gives 144 and 14 gives
// 252, while 15 and 16 both clamp to 255.
constexpr int Alpha(int coverage) { return std::min(255, 18 * coverage); }

int Channel(uint32_t colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); }

// The components must be 0..255; a larger value would spill into the next field.
uint32_t Pack(int r, int g, int b) {
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// Per channel, a + (b - a) * n / d, truncated toward zero.
uint32_t Between(uint32_t a, uint32_t b, int n, int d) {
  int c[3];
  for (int k = 0; k < 3; ++k) {
    const int shift = 16 - 8 * k;
    const int from = Channel(a, shift);
    // Both endpoints stay in bounds. For example, 255 to 0 at n = 1, d = 2 gives 255 + (-255) / 2
    // = 128, and 0 to 255 gives 127. The caller must keep d nonzero.
    c[k] = from + (Channel(b, shift) - from) * n / d;
  }
  return Pack(c[0], c[1], c[2]);
}

// Bits 0–15 hold the character, 16–24 the size, 25–33 the glyph height, 34 bold, 35 anti-aliasing
// and 36 up the face. Colours, gradient, orientation and blending are left out because
// TransferGlyph applies them on every draw.
uint64_t CacheKey(SjisChar character, const TextStyle& style) {
  return static_cast<uint64_t>(character) | static_cast<uint64_t>(style.size & 0x1FF) << 16 |
         static_cast<uint64_t>(style.glyphHeight & 0x1FF) << 25 | static_cast<uint64_t>(style.bold != 0) << 34 |
         static_cast<uint64_t>(style.antiAlias != 0) << 35 | static_cast<uint64_t>(style.face & 0xFFFFF) << 36;
}

// Rows are `width` pixels of 4 bytes with no separate stride. memcpy avoids alignment assumptions,
// and there is no bounds check, so callers keep x and y inside the layer.
void PutPixel(LayerRecord& target, int x, int y, uint32_t value) {
  std::memcpy(target.pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(target.width) + static_cast<size_t>(x)) * 4,
              &value, 4);
}

uint32_t GetPixel(const LayerRecord& target, int x, int y) {
  uint32_t value;
  std::memcpy(&value,
              target.pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(target.width) + static_cast<size_t>(x)) * 4,
              4);
  return value;
}

}  // namespace

// Converts the one or two bytes to UTF-8 and decodes only the first sequence, up to three bytes
// long. An empty conversion gives 0, and a four-byte lead or a cut-off sequence gives U+FFFD. For
// example, 0x41 converts to "A" and returns 0x41.
char32_t SjisCharToCodepoint(SjisChar c) {
  char bytes[2];
  size_t n = 0;
  if (IsDoubleByte(c)) bytes[n++] = static_cast<char>(c >> 8);
  bytes[n++] = static_cast<char>(c & 0xFF);
  const std::string utf8 = SjisToUtf8(std::string_view(bytes, n));
  if (utf8.empty()) return 0;
  const auto* u = reinterpret_cast<const uint8_t*>(utf8.data());
  if (u[0] < 0x80) return u[0];
  if ((u[0] & 0xE0) == 0xC0 && utf8.size() >= 2) return static_cast<char32_t>((u[0] & 0x1F) << 6 | (u[1] & 0x3F));
  if ((u[0] & 0xF0) == 0xE0 && utf8.size() >= 3) {
    return static_cast<char32_t>((u[0] & 0x0F) << 12 | (u[1] & 0x3F) << 6 | (u[2] & 0x3F));
  }
  return 0xFFFD;
}

int GlyphCellSide(int size) {
  // The side is always sized for four times the size, even without anti-aliasing, and is a
  // multiple of 32, so side / 8 bytes per row is exact. For example, size 20 gives 80 − 16 + 64 =
  // 128, size 256 gives 1088, and a negative size gives 64.
  const int four = kAntiAliasScale * std::max(size, 0);
  return four - four % 32 + 64;
}

int GlyphRenderHeight(const TextStyle& style) {
  return style.antiAlias != 0 ? kAntiAliasScale * style.size : style.size;
}

void FillGlyphCell(const GlyphImage& image, int side, GlyphCell& cell) {
  cell.side = side;
  cell.stride = side / 8;
  cell.bits.assign(static_cast<size_t>(cell.stride) * static_cast<size_t>(side), 0);
  // The image's rows and columns that land inside the cell.
  const int y0 = std::max(0, -image.top), y1 = std::min(image.rows, side - image.top);
  const int x0 = std::max(0, -image.left), x1 = std::min(image.width, side - image.left);
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = cell.bits.data() + static_cast<size_t>(y + image.top) * static_cast<size_t>(cell.stride);
    for (int x = x0; x < x1; ++x) {
      if (!image.Ink(x, y)) continue;
      const int cx = x + image.left;
      // Bits are stored most significant first, matching GlyphCell::Ink. For example, column 10
      // sets mask 0x20 in byte 1.
      row[cx >> 3] = static_cast<uint8_t>(row[cx >> 3] | (0x80 >> (cx & 7)));
    }
  }
}

GlyphMetrics MeasureGlyphCell(const GlyphCell& cell, const TextStyle& style, FacePitch pitch, bool doubleByte) {
  GlyphMetrics m;
  // A fixed face ignores the ink: at size 20 it advances 20 for a double-byte character and 10 for
  // a single byte. kOther always advances min(size, 4).
  switch (pitch) {
    case FacePitch::kFixed:
      m.advance = doubleByte ? style.size : style.size / 2;
      m.height = style.glyphHeight;
      return m;
    case FacePitch::kOther:
      m.advance = std::min(style.size, 4);
      m.height = style.glyphHeight;
      return m;
    case FacePitch::kVariable:
      break;
  }
  // The ink's right edge and top row, in output pixels.
  int rightmost = 0;
  int firstRow = cell.side;
  for (int y = 0; y < cell.side; ++y) {
    const uint8_t* row = cell.bits.data() + static_cast<size_t>(y) * static_cast<size_t>(cell.stride);
    // Scans each row's bytes from the right, so the first nonzero byte holds the row's last ink
    // pixel. Because bits run most significant first, its lowest set bit is the rightmost pixel;
    // for example, b = 3 with 0x10 gives 24 + 7 − 4 = 27.
    for (int b = cell.stride - 1; b >= 0; --b) {
      if (row[b] == 0) continue;
      firstRow = std::min(firstRow, y);
      rightmost = std::max(rightmost, b * 8 + 7 - std::countr_zero(static_cast<unsigned>(row[b])));
      break;
    }
  }
  const int scale = style.antiAlias != 0 ? kAntiAliasScale : 1;
  // With anti-aliasing at size 20, ink ending at cell column 60 gives min(20, 60 / 4 + 4) = 19. An
  // empty cell leaves rightmost 0 and firstRow equal to the side, so both the advance and the
  // height come out as at most 4.
  m.advance = std::min(style.size, rightmost / scale + 4);
  m.height = std::min(style.glyphHeight, (cell.side - firstRow) / scale + 4);
  return m;
}

void ReduceGlyphCell(const GlyphCell& cell, const TextStyle& style, std::vector<uint8_t>& alpha) {
  const int columns = std::max(style.size, 0), rows = std::max(style.glyphHeight, 0);
  alpha.assign(static_cast<size_t>(columns) * static_cast<size_t>(rows), 0);
  // The glyph height as a percentage of the size, used to stretch cell rows onto output rows. A
  // size or height of 0 leaves every alpha 0.
  const int ratio = style.size > 0 ? 100 * style.glyphHeight / style.size : 0;
  if (ratio <= 0) return;
  const bool antiAlias = style.antiAlias != 0;
  for (int i = 0; i < rows; ++i) {
    uint8_t* out = alpha.data() + static_cast<size_t>(i) * static_cast<size_t>(columns);
    if (antiAlias) {
      // Output row i reads the four cell rows from 400·i/ratio. For example, size 20 and height 30
      // give ratio 150, so row 3 reads cell rows 8–11. The counts from those four rows add up in
      // out[j] (at most 16) before Alpha maps them.
      const int first = 400 * i / ratio;
      for (int r = first; r < first + 4 && r < cell.side; ++r) {
        const uint8_t* row = cell.bits.data() + static_cast<size_t>(r) * static_cast<size_t>(cell.stride);
        for (int j = 0; j < columns && j / 2 < cell.stride; ++j) {
          // Output column j covers cell columns 4j..4j+3: the high nibble of byte j/2 for even j
          // and the low nibble for odd j.
          const unsigned nibble = (j & 1) ? (row[j / 2] & 0x0Fu) : (row[j / 2] >> 4);
          out[j] = static_cast<uint8_t>(out[j] + std::popcount(nibble));
        }
      }
      for (int j = 0; j < columns; ++j) out[j] = static_cast<uint8_t>(Alpha(out[j]));
    } else {
      // Without anti-aliasing the cell was rendered at the size itself, so column j samples cell
      // column j directly. Row i samples cell row 100·i/ratio, which is row 2 for i = 3 at ratio
      // 150.
      const int r = 100 * i / ratio;
      if (r >= cell.side) continue;
      for (int j = 0; j < columns && j < cell.side; ++j) out[j] = cell.Ink(j, r) ? 255 : 0;
    }
  }
}

int GradientPattern(int gradient, int orientation) {
  // A gradient outside 0..8 becomes pattern 0, and an orientation outside 1..3 leaves the gradient
  // as it is.
  if (gradient < 0 || gradient > 8) return 0;
  if (orientation >= 1 && orientation <= 3) return kTurnedPatterns[orientation - 1][gradient];
  return gradient;
}

std::array<uint32_t, 4> GradientCorners(const TextStyle& style) {
  const uint32_t a = static_cast<uint32_t>(style.colour) & 0xFFFFFF;
  // The third source is the per-channel midpoint; for example, 0xFF0000 and 0x0000FF give
  // 0x7F007F.
  const uint32_t b = style.colour2 == -1 ? a : static_cast<uint32_t>(style.colour2) & 0xFFFFFF;
  const uint32_t sources[3] = {a, b, Between(a, b, 1, 2)};
  const uint8_t* corners = kPatternCorners[GradientPattern(style.gradient, style.orientation)];
  return {sources[corners[0]], sources[corners[1]], sources[corners[2]], sources[corners[3]]};
}

uint32_t BlendGlyphPixel(uint32_t destination, uint32_t colour, int alpha) {
  // w runs 1..256. The new alpha is a + w − 1 − a·w/256, and each colour moves toward `colour` by
  // w/(blended + 1). For example, alpha 255 over a transparent pixel gives alpha 255 and exactly
  // `colour`, while alpha 0 over an opaque pixel keeps alpha 255 and nearly the old colour.
  const int w = alpha + 1;
  const int a = static_cast<int>(destination >> 24);
  const int blended = (a + w - 1 - ((a * w) >> 8)) & 0xFF;
  int c[3];
  for (int k = 0; k < 3; ++k) {
    const int shift = 16 - 8 * k;
    const int d = Channel(destination, shift);
    c[k] = d + (Channel(colour, shift) - d) * w / (blended + 1);
  }
  return static_cast<uint32_t>(blended) << 24 | Pack(c[0], c[1], c[2]);
}

void TransferGlyph(const GlyphCoverage& glyph, const TextStyle& style, int x, int y, LayerRecord& target) {
  const int columns = glyph.columns, rows = glyph.rows;
  // Nothing is drawn unless the upright cell lies wholly inside the layer; DrawGlyph's spread
  // copies rely on this to drop offsets that reach past an edge.
  if (columns <= 0 || rows <= 0 || !target.HasPixels()) return;
  if (x < 0 || y < 0 || static_cast<int64_t>(x) + columns > target.width ||
      static_cast<int64_t>(y) + rows > target.height) {
    return;
  }
  target.hasAlpha = 1;
  const std::array<uint32_t, 4> corner = GradientCorners(style);
  // A single row or column uses corner[0] throughout. This also keeps Between from dividing by
  // rows − 1 or columns − 1 when that is 0.
  const bool flat = rows == 1 || columns == 1;
  const int orientation = style.orientation >= 1 && style.orientation <= 3 ? style.orientation : 0;
  const bool antiAlias = style.antiAlias != 0, over = style.blendOver != 0;
  for (int i = 0; i < rows; ++i) {
    // The left edge runs from top-left to bottom-left and the right edge from top-right to
    // bottom-right; each pixel then interpolates across between them. For example, with 5 rows,
    // row 2 is halfway down. Colours follow cell coordinates before any turn.
    const uint32_t left = flat ? corner[0] : Between(corner[0], corner[2], i, rows - 1);
    const uint32_t right = flat ? corner[0] : Between(corner[1], corner[3], i, rows - 1);
    const uint8_t* alpha = glyph.alpha.data() + static_cast<size_t>(i) * static_cast<size_t>(columns);
    for (int j = 0; j < columns; ++j) {
      int px = x + j, py = y + i;
      switch (orientation) {
        // Orientation 1 puts the cell's top row in the rightmost column (a quarter turn), 2 is a
        // half turn, and 3 puts the top row in the leftmost column, read bottom-up.
        case 1: px = x + rows - 1 - i; py = y + j; break;
        case 2: px = x + columns - 1 - j; py = y + rows - 1 - i; break;
        case 3: px = x + i; py = y + columns - 1 - j; break;
        default: break;
      }
      // A turned cell that is not square may reach past the layer.
      if (px >= target.width || py >= target.height) continue;
      const uint32_t colour = left == right ? left : Between(left, right, j, columns - 1);
      const int a = alpha[j];
      if (antiAlias) {
        // With anti-aliasing, replacing writes the alpha as it is, so an alpha-0 pixel still
        // overwrites the layer's colour.
        PutPixel(target, px, py, over ? BlendGlyphPixel(GetPixel(target, px, py), colour, a)
                                      : colour | static_cast<uint32_t>(a) << 24);
      } else if (a != 0) {
        PutPixel(target, px, py, colour | 0xFF000000u);
      } else if (!over) {
        PutPixel(target, px, py, 0xFF000000u);
      }
    }
  }
}

void InitGlyphs(Engine& engine) {
  // The font service is created only once. The face list is rebuilt on every call, and
  // serviceFaces maps each face index to the service's own index.
  if (!engine.fonts) engine.fonts = FontService::Create();
  GlyphSystem& glyphs = engine.text.glyphs;
  glyphs.faces.clear();
  glyphs.serviceFaces.clear();
  const std::span<const FontFace> faces = engine.fonts->Faces();
  for (size_t i = 0; i < faces.size(); ++i) {
    TextFace face;
    face.name = Utf8ToSjis(faces[i].name);
    face.script = faces[i].script == FontScript::kJapanese ? kFaceScriptJapanese : kFaceScriptOther;
    face.pitch = faces[i].pitch == FontPitch::kFixed ? FacePitch::kFixed : FacePitch::kVariable;
    glyphs.faces.push_back(std::move(face));
    glyphs.serviceFaces.push_back(i);
  }
  // Cache keys hold face indices, which may name different faces after a rebuild.
  ClearGlyphCache(engine);
}

void ClearGlyphCache(Engine& engine) {
  engine.text.glyphs.cache.clear();
  engine.text.glyphs.cachedBytes = 0;
}

const GlyphCoverage* MeasureGlyph(Engine& engine, SjisChar character, const TextStyle& requested) {
  // The commands keep sizes within 0..256; so does every other caller.
  TextStyle style = requested;
  // The cache key, the cell side and the alpha sizes are all computed from these clamped values.
  style.size = std::clamp(style.size, 0, kMaxGlyphSize);
  style.glyphHeight = std::clamp(style.glyphHeight, 0, kMaxGlyphSize);
  GlyphSystem& glyphs = engine.text.glyphs;
  const uint64_t key = CacheKey(character, style);
  // A hit returns before the face is checked or the font service is called.
  if (auto found = glyphs.cache.find(key); found != glyphs.cache.end()) return &found->second;

  if (style.face < 0 || static_cast<size_t>(style.face) >= glyphs.faces.size()) {
    ReportErrorNoArgs(engine, kErrorFont, Fatal::kYes);
    return nullptr;
  }
  GlyphRequest request;
  request.codepoint = SjisCharToCodepoint(character);
  request.lineHeight = GlyphRenderHeight(style);
  request.weight = style.bold != 0 ? FontWeight::kBold : FontWeight::kRegular;
  request.depth = GlyphDepth::kMonochrome;
  // Renders into the shared glyphs.image at four times the size when anti-aliasing, in monochrome
  // as FillGlyphCell expects. Every miss overwrites glyphs.image and glyphs.cell.
  if (!engine.fonts->RenderGlyph(glyphs.serviceFaces[static_cast<size_t>(style.face)], request, glyphs.image)) {
    ReportErrorNoArgs(engine, kErrorFont, Fatal::kYes);
    return nullptr;
  }
  FillGlyphCell(glyphs.image, GlyphCellSide(style.size), glyphs.cell);

  GlyphCoverage glyph;
  glyph.metrics = MeasureGlyphCell(glyphs.cell, style, glyphs.faces[static_cast<size_t>(style.face)].pitch,
                                   IsDoubleByte(character));
  glyph.columns = std::max(style.size, 0);
  glyph.rows = std::max(style.glyphHeight, 0);
  ReduceGlyphCell(glyphs.cell, style, glyph.alpha);
  // For example, with 16 MiB less 100 bytes cached, a 400-byte glyph clears everything, and the
  // count restarts at 400. A clear here can end the life of pointers that earlier calls returned.
  if (glyphs.cachedBytes + glyph.alpha.size() > kCacheBudget) ClearGlyphCache(engine);
  glyphs.cachedBytes += glyph.alpha.size();
  return &glyphs.cache.emplace(key, std::move(glyph)).first->second;
}

int DrawGlyph(Engine& engine, SjisChar character, const TextStyle& style, int x, int y, LayerRecord& target,
              int spread) {
  const GlyphCoverage* glyph = MeasureGlyph(engine, character, style);
  if (!glyph) return -1;
  // Each call to TransferGlyph skips an offset whose cell would leave the layer.
  if (spread <= 0) {
    TransferGlyph(*glyph, style, x, y, target);
  } else if (spread <= 10) {
    // Spread 1..10 draws nine copies, at every combination of dx and dy from {spread, 0, −spread},
    // in this order.
    for (int dx : {spread, 0, -spread}) {
      for (int dy : {-spread, 0, spread}) TransferGlyph(*glyph, style, x + dx, y + dy, target);
    }
  } else {
    // Above 10, three copies are drawn, offset right, down and diagonally by spread − 10, and none
    // at (x, y) itself. For example, spread 12 draws at +2.
    const int d = spread - 10;
    TransferGlyph(*glyph, style, x + d, y, target);
    TransferGlyph(*glyph, style, x, y + d, target);
    TransferGlyph(*glyph, style, x + d, y + d, target);
  }
  // The advance comes back even when every draw fell outside the layer.
  return glyph->metrics.advance;
}

}  // namespace korvas
