// The font service over fontconfig and FreeType.
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace korvas {
namespace {

// Returns the n-th value of a string property, or empty when there is none; ListFamilies relies on
// that to stop walking a font's family names.
std::string FcText(FcPattern* pattern, const char* object, int n) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, n, &value) != FcResultMatch || !value) return {};
  return reinterpret_cast<const char*>(value);
}

// Only FcLangEqual counts, so a font whose language set matches "ja" only by a different territory
// or language is not taken as Japanese.
bool CoversJapanese(FcPattern* pattern) {
  FcLangSet* langs = nullptr;
  if (FcPatternGetLangSet(pattern, FC_LANG, 0, &langs) != FcResultMatch || !langs) return false;
  return FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
}

bool FixedSpacing(FcPattern* pattern) {
  int spacing = FC_PROPORTIONAL;
  // A font with no spacing property counts as proportional; dual-width and character-cell fonts
  // count as fixed alongside mono.
  if (FcPatternGetInteger(pattern, FC_SPACING, 0, &spacing) != FcResultMatch) return false;
  return spacing == FC_MONO || spacing == FC_DUAL || spacing == FC_CHARCELL;
}

// One family as fontconfig lists it: its first name, the names it goes by,
// and what all of its fonts have in common.
struct Family {
  std::string primary;
  std::vector<std::string> names;
  // Set if any font of the family covers Japanese.
  bool japanese = false;
  // Starts true and stays true only while every font of the family reports fixed spacing.
  bool fixed = true;
};

// An opened font file with the size it was last set to.
struct OpenFont {
  FT_Face face = nullptr;
  bool embolden = false;
  // -1 means no size has been set yet, so the first render with a positive height always sizes the
  // face.
  int lineHeight = -1;
};

}  // namespace

struct FontService::Impl {
  FcConfig* config = nullptr;
  FT_Library library = nullptr;
  std::vector<FontFace> faces;
  // Parallel to faces: faceFamily[i] is the family that faces[i]'s name was assigned to, and
  // RenderGlyph opens fonts through it.
  std::vector<std::string> faceFamily;  // per face: the family's first name
  // Opened fonts by file and index; a (family, weight) pair and a fallback
  // character find theirs here.
  std::map<std::pair<std::string, int>, OpenFont> files;
  std::map<std::pair<std::string, FontWeight>, OpenFont*> byFamily;
  std::map<std::pair<std::string, char32_t>, OpenFont*> fallbacks;

  // Faces are released before the FreeType library that created them.
  ~Impl() {
    for (auto& [key, font] : files) {
      if (font.face) FT_Done_Face(font.face);
    }
    if (library) FT_Done_FreeType(library);
    if (config) FcConfigDestroy(config);
  }

  void ListFamilies() {
    FcPattern* all = FcPatternCreate();
    // An empty pattern lists every installed font, carrying only family names, spacing and
    // languages.
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SPACING, FC_LANG, nullptr);
    FcFontSet* set = FcFontList(config, all, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(all);
    if (!set) return;
    std::map<std::string, Family> families;
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* font = set->fonts[i];
      const std::string primary = FcText(font, FC_FAMILY, 0);
      if (primary.empty()) continue;
      // Fonts that share a first family name fold into one Family, whose names collect every
      // family name any of them lists, each once.
      Family& f = families[primary];
      f.primary = primary;
      for (int n = 0;; ++n) {
        std::string name = FcText(font, FC_FAMILY, n);
        if (name.empty()) break;
        if (std::find(f.names.begin(), f.names.end(), name) == f.names.end()) f.names.push_back(std::move(name));
      }
      f.japanese = f.japanese || CoversJapanese(font);
      f.fixed = f.fixed && FixedSpacing(font);
    }
    FcFontSetDestroy(set);

    // Every name once; a name two families share goes to the first family
    // in name order, so the list is the same on every run.
    std::map<std::string, const Family*> names;
    for (const auto& [primary, family] : families) {
      // emplace keeps the first family that claims a name, and families is walked in primary-name
      // order: if "A" and "B" both list "X", "X" maps to "A".
      for (const std::string& name : family.names) names.emplace(name, &family);
    }
    // faces comes out sorted by name, with one entry for each distinct name, so an alias becomes
    // its own face that renders with its family's fonts.
    for (const auto& [name, family] : names) {
      FontFace face;
      face.name = name;
      face.script = family->japanese ? FontScript::kJapanese : FontScript::kOther;
      face.pitch = family->fixed ? FontPitch::kFixed : FontPitch::kVariable;
      faces.push_back(std::move(face));
      faceFamily.push_back(family->primary);
    }
  }

  // fontconfig's best font for a pattern, after its substitutions.
  FcPattern* Match(FcPattern* pattern) const {
    // Both substitution steps run before FcFontMatch. They change the caller's pattern, and the
    // returned match is a new pattern that the caller destroys.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    return FcFontMatch(config, pattern, &result);
  }

  OpenFont* Open(FcPattern* match) {
    const std::string file = FcText(match, FC_FILE, 0);
    int index = 0;
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FcBool embolden = FcFalse;
    // fontconfig sets embolden when it matched a regular font for a bold request.
    FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden);
    if (file.empty()) return nullptr;
    // Fonts are keyed by file and index, so families that resolve to the same font share one face.
    // A failed FT_New_Face leaves a null entry, which the next call tries to open again.
    OpenFont& font = files[{file, index}];
    if (!font.face && FT_New_Face(library, file.c_str(), index, &font.face) != 0) {
      font.face = nullptr;
      return nullptr;
    }
    OpenFont* chosen = &font;
    if (embolden) {
      // The same file drawn bold by the engine: a second entry of its own.
      OpenFont& bold = files[{file, -1 - index}];
      if (!bold.face && FT_New_Face(library, file.c_str(), index, &bold.face) != 0) {
        bold.face = nullptr;
        return nullptr;
      }
      bold.embolden = true;
      chosen = &bold;
    }
    return chosen;
  }

  OpenFont* FamilyFont(const std::string& family, FontWeight weight) {
    auto found = byFamily.find({family, weight});
    if (found != byFamily.end()) return found->second;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Only regular or bold is asked for, always upright; fontconfig picks the nearest font it has.
    FcPatternAddInteger(pattern, FC_WEIGHT, weight == FontWeight::kBold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPattern* match = Match(pattern);
    FcPatternDestroy(pattern);
    OpenFont* font = match ? Open(match) : nullptr;
    if (match) FcPatternDestroy(match);
    byFamily[{family, weight}] = font;
    return font;
  }

  // Another installed font that has `codepoint`, for a family that lacks it.
  OpenFont* Fallback(const std::string& family, FontWeight weight, char32_t codepoint) {
    // The weight is folded into the string key, so bold and regular fallbacks for the same
    // character are cached apart.
    const std::string key = family + (weight == FontWeight::kBold ? "\x01" : "");
    auto found = fallbacks.find({key, codepoint});
    if (found != fallbacks.end()) return found->second;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, weight == FontWeight::kBold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcCharSet* chars = FcCharSetCreate();
    FcCharSetAddChar(chars, codepoint);
    FcPatternAddCharSet(pattern, FC_CHARSET, chars);
    FcCharSetDestroy(chars);
    FcPattern* match = Match(pattern);
    FcPatternDestroy(pattern);
    OpenFont* font = nullptr;
    if (match) {
      FcCharSet* has = nullptr;
      // FcFontMatch returns its best font even when no font has the character, so the match is
      // checked for the character and otherwise gives null.
      if (FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch && has && FcCharSetHasChar(has, codepoint)) {
        font = Open(match);
      }
      FcPatternDestroy(match);
    }
    fallbacks[{key, codepoint}] = font;
    return font;
  }
};

FontService::FontService() : impl_(std::make_unique<Impl>()) {}
FontService::~FontService() = default;

std::unique_ptr<FontService> FontService::Create() {
  // Always returns a service. If fontconfig or FreeType fails to start, faces stays empty, so
  // ResolveFace and RenderGlyph find nothing.
  std::unique_ptr<FontService> service(new FontService());
  Impl& impl = *service->impl_;
  impl.config = FcInitLoadConfigAndFonts();
  if (FT_Init_FreeType(&impl.library) != 0) impl.library = nullptr;
  if (impl.config && impl.library) impl.ListFamilies();
  return service;
}

std::span<const FontFace> FontService::Faces() const { return impl_->faces; }

std::optional<size_t> FontService::ResolveFace(std::string_view family, FontScript script) const {
  if (!impl_->config) return std::nullopt;
  const std::string name(family);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  if (script == FontScript::kJapanese) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  // The family passes through fontconfig's substitutions, so an alias or uninstalled name resolves
  // to the family the configuration prefers; that family's first name is then looked up in faces.
  FcPattern* match = impl_->Match(pattern);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;
  const std::string chosen = FcText(match, FC_FAMILY, 0);
  const bool japanese = CoversJapanese(match);
  FcPatternDestroy(match);
  // For Japanese, a match that falls back to a font without "ja" coverage gives no face.
  if (script == FontScript::kJapanese && !japanese) return std::nullopt;
  for (size_t i = 0; i < impl_->faces.size(); ++i) {
    if (impl_->faces[i].name == chosen) return i;
  }
  return std::nullopt;
}

bool FontService::RenderGlyph(size_t face, const GlyphRequest& request, GlyphImage& out) {
  out = GlyphImage{};
  Impl& impl = *impl_;
  if (face >= impl.faces.size() || !impl.library) return false;
  const std::string& family = impl.faceFamily[face];
  OpenFont* font = impl.FamilyFont(family, request.weight);
  if (!font) return false;
  // A height of zero or less returns true with an empty image, once the family's font has opened.
  if (request.lineHeight <= 0) return true;
  FT_UInt index = FT_Get_Char_Index(font->face, request.codepoint);
  // Glyph index 0 means the font lacks the character. A fallback font is tried, and without one
  // the family font's missing-glyph shape is drawn.
  if (index == 0) {
    if (OpenFont* other = impl.Fallback(family, request.weight, request.codepoint)) {
      font = other;
      index = FT_Get_Char_Index(font->face, request.codepoint);
    }
  }
  FT_Face f = font->face;
  // The size is cached on each opened font, and fonts are shared between families, so the check is
  // against the size last set on this face.
  if (font->lineHeight != request.lineHeight) {
    FT_Size_RequestRec size{};
    // Sizes are 26.6 fixed point in pixels, so lineHeight 16 gives 1024. REAL_DIM fits ascender
    // plus descender into the line; fonts that are not scalable use the nominal size. A width of 0
    // follows the height.
    size.type = FT_IS_SCALABLE(f) ? FT_SIZE_REQUEST_TYPE_REAL_DIM : FT_SIZE_REQUEST_TYPE_NOMINAL;
    size.height = static_cast<FT_Long>(request.lineHeight) * 64;
    if (FT_Request_Size(f, &size) != 0) return false;
    font->lineHeight = request.lineHeight;
  }
  const bool mono = request.depth == GlyphDepth::kMonochrome;
  if (FT_Load_Glyph(f, index, mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL) != 0) return false;
  // Synthetic bold is applied to the loaded glyph before rendering.
  if (font->embolden) FT_GlyphSlot_Embolden(f->glyph);
  if (FT_Render_Glyph(f->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return false;

  const FT_Bitmap& bitmap = f->glyph->bitmap;
  // Rounds the 26.6 ascender to the nearest pixel: 870 is about 13.6 px, and (870 + 32) >> 6 gives
  // 14.
  const int ascent = static_cast<int>((f->size->metrics.ascender + 32) >> 6);
  out.width = static_cast<int>(bitmap.width);
  out.rows = static_cast<int>(bitmap.rows);
  out.left = f->glyph->bitmap_left;
  // top counts down from the top of the line: with ascent 14 and bitmap_top 10, the bitmap starts
  // 4 rows down.
  out.top = ascent - f->glyph->bitmap_top;
  out.advance = static_cast<int>((f->glyph->advance.x + 32) >> 6);
  const bool monoBitmap = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
  // A monochrome image packs eight pixels per byte, most significant bit first, so width 13 needs
  // (13 + 7) / 8 = 2 bytes per row; grey uses one byte per pixel.
  out.pitch = mono ? (out.width + 7) / 8 : out.width;
  out.bits.assign(static_cast<size_t>(out.pitch) * static_cast<size_t>(out.rows), 0);
  for (int y = 0; y < out.rows; ++y) {
    // FreeType's pitch is signed, so the row step is computed as ptrdiff_t.
    const uint8_t* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
    uint8_t* to = out.bits.data() + static_cast<size_t>(y) * static_cast<size_t>(out.pitch);
    // When the rendered depth already matches the request, each row is copied straight across.
    if (mono == monoBitmap) {
      std::memcpy(to, row, static_cast<size_t>(out.pitch));
      continue;
    }
    for (int x = 0; x < out.width; ++x) {  // a bitmap font of the other depth
      // Pixel x of a mono source is bit 7 - (x & 7) of byte x >> 3; a grey source counts as ink
      // from 128 up. A mono source becomes 255 or 0 in grey.
      const bool ink = monoBitmap ? ((row[x >> 3] >> (7 - (x & 7))) & 1) : row[x] >= 128;
      if (mono) {
        if (ink) to[x >> 3] = static_cast<uint8_t>(to[x >> 3] | (0x80 >> (x & 7)));
      } else {
        to[x] = monoBitmap ? (ink ? 255 : 0) : row[x];
      }
    }
  }
  return true;
}

}  // namespace korvas
