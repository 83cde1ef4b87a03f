// The font service: the system's font families and their glyph bitmaps.
//
// The engine draws every letter itself: message text, and later menus and
// dialogs, go through one glyph pipeline that starts from a plain bitmap of
// one character. This service is the only place that knows where fonts come
// from. It lists the families installed on the system once, in a stable
// order (sorted by name, each name of a family listed once, so a family
// with a Latin and a Japanese name appears under both), with two facts the
// engine's commands report: whether the family covers Japanese, and whether
// its letters share one advance width. It resolves names that no installed
// family carries (the fonts a title was written for on another system)
// through the system's own font aliases, and it renders one character of a
// family at a pixel size, monochrome (the 4×4 anti-aliasing path reduces a
// glyph drawn at four times the size) or with grey levels.
//
// Sizes are line heights: a request for 80 pixels scales the font so that
// its ascent and descent together measure 80 pixels, and glyph positions
// are given from the top-left corner of that line box, so a glyph drawn at
// (0, 0) sits on the baseline at the ascent.
//
// Behind it: fontconfig for the family list, aliases and per-character
// fallbacks, FreeType for the outlines. Text crossing this interface is
// UTF-8. One service belongs to one engine and is used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvas {

enum class FontScript : uint8_t { kJapanese, kOther };
enum class FontPitch : uint8_t { kVariable, kFixed };
enum class FontWeight : uint8_t { kRegular, kBold };
enum class GlyphDepth : uint8_t { kMonochrome, kGrey };

struct FontFace {
  std::string name;  // UTF-8
  FontScript script = FontScript::kOther;
  FontPitch pitch = FontPitch::kVariable;
};

struct GlyphRequest {
  char32_t codepoint = 0;
  int lineHeight = 0;  // pixels, ascent plus descent
  FontWeight weight = FontWeight::kRegular;
  GlyphDepth depth = GlyphDepth::kMonochrome;
};

struct GlyphImage {
  int width = 0;
  int rows = 0;
  int pitch = 0;    // bytes per row
  int left = 0;     // of the image's top-left pixel, from the line box's
  int top = 0;      // top-left corner
  int advance = 0;  // pixels
  // Monochrome: one bit per pixel, the most significant bit leftmost, set
  // where there is ink. Grey: one byte per pixel, 0..255.
  std::vector<uint8_t> bits;

  bool Ink(int x, int y) const {
    return (bits[static_cast<size_t>(y) * static_cast<size_t>(pitch) + static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
  }
};

class FontService {
 public:
  // Reads the system's font configuration. Never fails: without fonts the
  // face list is empty and every glyph is blank.
  static std::unique_ptr<FontService> Create();
  ~FontService();
  FontService(const FontService&) = delete;
  FontService& operator=(const FontService&) = delete;

  std::span<const FontFace> Faces() const;
  // The face the system's aliases choose for `family` when a font for
  // `script` is wanted; nothing when the alias leads to a family that does
  // not cover the script.
  std::optional<size_t> ResolveFace(std::string_view family, FontScript script) const;
  // Renders one character of face `face`. A character the face lacks comes
  // from another installed font that has it, else as the face's blank box.
  // False when the face cannot be opened.
  bool RenderGlyph(size_t face, const GlyphRequest& request, GlyphImage& out);

 private:
  FontService();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvas
