#include "graphics/text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "base/sjis.h"
#include "base/text_codec.h"
#include "core/engine.h"
#include "graphics/layer.h"
#include "graphics/line_break.h"
#include "platform/fonts.h"
#include "shell/input.h"

namespace korvas {
namespace {

// The faces a title expects on the system it was written for: the first
// wins when present, else the last present one of the others.
constexpr const char* kPreferredFace = "ＭＳ ゴシック";
constexpr const char* kOtherDefaultFaces[] = {"標準ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "標準明朝"};

constexpr size_t kLiteralLimit = 8191;  // the text must stay below this
constexpr size_t kValueLimit = 8189;    // a value may bring it up to this

// Keys until a title chooses its own: the left button, Return and Space
// advance; Ctrl skips.
constexpr std::array<int, 4> kDefaultAdvanceKeys = {1, 13, 32, kNoTextKey};
constexpr std::array<int, 4> kDefaultSkipKeys = {17, kNoTextKey, kNoTextKey, kNoTextKey};

std::optional<int32_t> FaceNamed(const GlyphSystem& glyphs, const std::string& sjisName) {
  for (size_t i = 0; i < glyphs.faces.size(); ++i) {
    if (glyphs.faces[i].name == sjisName) return static_cast<int32_t>(i);
  }
  return std::nullopt;
}

// The default face by the rule above, first among the listed faces, then
// through the system's font aliases; the first face when neither finds one.
int32_t DefaultFace(Engine& engine) {
  using Finder = std::optional<int32_t> (*)(Engine&, const char*);
  const Finder listed = [](Engine& e, const char* name) { return FaceNamed(e.text.glyphs, Utf8ToSjis(name)); };
  const Finder aliased = [](Engine& e, const char* name) -> std::optional<int32_t> {
    const std::optional<size_t> face = e.fonts->ResolveFace(name, FontScript::kJapanese);
    if (!face) return std::nullopt;
    return static_cast<int32_t>(*face);
  };
  for (Finder find : {listed, aliased}) {
    if (std::optional<int32_t> face = find(engine, kPreferredFace)) return *face;
    std::optional<int32_t> chosen;
    for (const char* name : kOtherDefaultFaces) {
      if (std::optional<int32_t> face = find(engine, name)) chosen = face;
    }
    if (chosen) return *chosen;
  }
  return 0;
}

TextCodeEntry CodeOf(const TextState& state, TextCode code, int64_t delay) {
  TextCodeEntry e;
  e.code = static_cast<char>(code);
  e.size = state.active.size;
  e.glyphHeight = state.active.glyphHeight;
  e.delay = delay;
  e.colour = state.active.colour;
  e.colour2 = state.active.colour2;
  e.gradient = state.active.gradient;
  e.orientation = state.active.orientation;
  e.bold = state.active.bold;
  e.wordWrap = state.active.wordWrap != 0;
  return e;
}

bool IsCharacterCode(char code) {
  return code == static_cast<char>(TextCode::kSingle) || code == static_cast<char>(TextCode::kDouble);
}

// The character a character code stands for, at byte `at` of the text.
SjisChar CharacterAt(const TextState& state, const TextCodeEntry& e, size_t at) {
  if (at >= state.text.size()) return 0;
  const auto first = static_cast<uint8_t>(state.text[at]);
  if (e.code == static_cast<char>(TextCode::kDouble) && at + 1 < state.text.size()) {
    return static_cast<SjisChar>(first << 8 | static_cast<uint8_t>(state.text[at + 1]));
  }
  return first;
}

size_t BytesOf(const TextCodeEntry& e) { return e.code == static_cast<char>(TextCode::kDouble) ? 2 : 1; }

TextStyle StyleOf(const TextState& state, const TextCodeEntry& e) {
  TextStyle s = state.active;
  s.size = e.size;
  s.glyphHeight = e.glyphHeight;
  s.colour = e.colour;
  s.colour2 = e.colour2;
  s.gradient = e.gradient;
  s.orientation = e.orientation;
  s.bold = e.bold;
  return s;
}

bool AnyKey(const Engine& engine, const std::array<int, 4>& keys, bool (*test)(int64_t counter)) {
  for (int k : keys) {
    if (k >= 0 && k < kKeyIndexCount && test(engine.input.keys[static_cast<size_t>(k)].counter)) return true;
  }
  return false;
}

void ReleaseClick(TextState& state) {
  state.restartTiming = true;
  state.clickPending = false;
  ++state.readCode;
}

// Skips the characters and line ends that do not fit; the click waits,
// pages and the block end after them still run.
void DropRest(TextState& state) {
  while (state.readCode < state.codes.size()) {
    const TextCodeEntry& e = state.codes[state.readCode];
    if (IsCharacterCode(e.code)) {
      state.readByte += BytesOf(e);
    } else if (e.code != static_cast<char>(TextCode::kNewline) && e.code != static_cast<char>(TextCode::kNewline2)) {
      return;
    }
    ++state.readCode;
  }
}

// Word wrap of Latin text (a style's opt-in): a line breaks at the spaces
// between words, a space that ends a line is not carried to the next one,
// and a lone punctuation mark after a space goes to the next line together
// with the word before it. A word longer than a line, and text in double
// bytes, still break by the letter.
constexpr SjisChar kSpace = ' ';

bool IsSingle(const TextCodeEntry& e) { return e.code == static_cast<char>(TextCode::kSingle); }

bool ClosesPhrase(SjisChar c) {
  constexpr std::string_view kMarks = ".,;:!?)]}'\"-";
  return c != 0 && c < 0x80 && kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

// The end of the run of single bytes from `code` (at `byte`) that are
// spaces (`spaces`) or not.
size_t RunEnd(const TextState& state, size_t code, size_t byte, bool spaces) {
  while (code < state.codes.size() && IsSingle(state.codes[code]) &&
         (CharacterAt(state, state.codes[code], byte) == kSpace) == spaces) {
    ++code;
    ++byte;
  }
  return code;
}

// The codes that must share a line with the word starting at `code`: the
// word, and a lone punctuation mark after it with the spaces between.
size_t WordExtent(const TextState& state, size_t code, size_t byte) {
  const size_t wordEnd = RunEnd(state, code, byte, false);
  const size_t gapEnd = RunEnd(state, wordEnd, byte + (wordEnd - code), true);
  const size_t gapByte = byte + (gapEnd - code);
  const size_t nextEnd = RunEnd(state, gapEnd, gapByte, false);
  if (gapEnd == wordEnd || nextEnd == gapEnd) return wordEnd;
  for (size_t k = gapEnd; k < nextEnd; ++k) {
    if (!ClosesPhrase(CharacterAt(state, state.codes[k], gapByte + (k - gapEnd)))) return wordEnd;
  }
  return nextEnd;
}

bool StartsWord(const TextState& state) {
  if (state.readCode == 0 || state.readByte == 0) return true;
  const TextCodeEntry& before = state.codes[state.readCode - 1];
  return !IsSingle(before) || static_cast<uint8_t>(state.text[state.readByte - 1]) == kSpace;
}

// Whether the single-byte codes [first, last) from `byte` fit on the line
// from pen x `penX` by the line rule itself; nullopt after a report.
std::optional<bool> FitsOnLine(Engine& engine, const LayerRecord& target, size_t first, size_t last, size_t byte,
                               int64_t penX) {
  const TextState& state = engine.text.state;
  for (size_t k = first; k < last; ++k, ++byte) {
    const TextCodeEntry& e = state.codes[k];
    LineBreakInput in;
    in.penX = penX;
    in.width = target.width;
    in.height = std::numeric_limits<int32_t>::max();  // only the width is asked about
    in.advance = e.size;
    in.glyphHeight = in.nextGlyphHeight = e.glyphHeight;
    in.character = CharacterAt(state, e, byte);
    if (DecideLineBreak(in).wrap) return false;
    const GlyphCoverage* glyph = MeasureGlyph(engine, in.character, StyleOf(state, e));
    if (!glyph) return std::nullopt;
    penX += glyph->metrics.advance;
  }
  return true;
}

// Before a word that does not fit on the rest of the line but fits on a
// line of its own, starts a new line; false after a report.
bool WrapBeforeWord(Engine& engine, const LayerRecord& target) {
  TextState& state = engine.text.state;
  if (state.penX == 0 || !StartsWord(state)) return true;
  const size_t end = WordExtent(state, state.readCode, state.readByte);
  const std::optional<bool> here = FitsOnLine(engine, target, state.readCode, end, state.readByte, state.penX);
  if (!here) return false;
  if (*here) return true;
  const std::optional<bool> alone = FitsOnLine(engine, target, state.readCode, end, state.readByte, 0);
  if (!alone) return false;
  if (*alone) {
    state.penX = 0;
    state.penY += state.codes[state.readCode].glyphHeight;
  }
  return true;
}

// Draws the character code at the read position; false after a report.
bool PrintCharacter(Engine& engine, LayerNode* node, bool& drew) {
  TextState& state = engine.text.state;
  const TextCodeEntry e = state.codes[state.readCode];
  const SjisChar c = CharacterAt(state, e, state.readByte);
  if (!node) {  // nowhere to draw: the code is used up all the same
    state.readByte += BytesOf(e);
    ++state.readCode;
    return true;
  }
  LayerRecord& target = *node->record;
  const bool wordWrap = e.wordWrap && !IsDoubleByte(c);
  if (wordWrap && c != kSpace && !WrapBeforeWord(engine, target)) return false;
  const bool hasNext = state.readCode + 1 < state.codes.size();
  const TextCodeEntry* next = hasNext ? &state.codes[state.readCode + 1] : nullptr;
  LineBreakInput in;
  in.penX = state.penX;
  in.penY = state.penY;
  in.width = target.width;
  in.height = target.height;
  in.advance = e.size;
  in.glyphHeight = e.glyphHeight;
  in.nextGlyphHeight = next ? next->glyphHeight : e.glyphHeight;
  in.character = c;
  in.next = next && IsCharacterCode(next->code) ? CharacterAt(state, *next, state.readByte + BytesOf(e)) : 0;
  const LineBreakDecision d = DecideLineBreak(in);
  if (d.wrap) {
    state.penX = 0;
    state.penY += e.glyphHeight;
  }
  if (d.action == LineBreakAction::kDropRest) {
    DropRest(state);
    return true;
  }
  if (d.wrap && wordWrap && c == kSpace) {  // the space ends the line it does not fit on
    ++state.readByte;
    ++state.readCode;
    return true;
  }
  const int pieces = d.action == LineBreakAction::kDrawPair ? 2 : 1;
  for (int k = 0; k < pieces; ++k) {
    const TextCodeEntry piece = state.codes[state.readCode];
    const SjisChar character = CharacterAt(state, piece, state.readByte);
    const int advance = DrawGlyph(engine, character, StyleOf(state, piece), static_cast<int>(state.penX),
                                  static_cast<int>(state.penY), target, 0);
    if (advance < 0) return false;
    state.penX += advance;
    state.readByte += BytesOf(piece);
    ++state.readCode;
    drew = true;
  }
  return true;
}

}  // namespace

TextState::TextState() : advanceKeys(kDefaultAdvanceKeys), skipKeys(kDefaultSkipKeys) { active.colour2 = -1; }

void InitText(Engine& engine) {
  TextSystem& text = engine.text;
  InitGlyphs(engine);
  const int32_t face = DefaultFace(engine);
  for (TextStyle& style : text.styles) {
    style = TextStyle{};
    style.face = face;
  }
  text.state = TextState();
  text.state.active = text.styles[0];
  text.state.active.colour2 = -1;
}

LayerNode* TextTarget(Engine& engine) {
  TextState& state = engine.text.state;
  // Deleting the layer clears the layer system's text target first.
  if (!engine.layers.textTarget) state.target = nullptr;
  return state.target;
}

void SetTextTarget(Engine& engine, LayerNode* node) {
  if (LayerRecord* old = engine.layers.textTarget) old->isTextTarget = 0;
  engine.layers.textTarget = node ? node->record.get() : nullptr;
  if (node) node->record->isTextTarget = 1;
  engine.text.state.target = node;
}

bool AppendText(Engine& engine, std::string_view text, TextSource source) {
  TextState& state = engine.text.state;
  const bool full = source == TextSource::kLiteral ? state.text.size() + text.size() >= kLiteralLimit
                                                   : state.text.size() + text.size() > kValueLimit;
  if (full || state.codes.size() + text.size() > kTextCodesCapacity) {
    ReportErrorNoArgs(engine, kErrorTextBufferFull, Fatal::kYes);
    return false;
  }
  state.finished = false;
  for (size_t i = 0; i < text.size();) {
    if (SjisCharLength(text, i) == 2) {
      state.text.append(text.substr(i, 2));
      state.codes.push_back(CodeOf(state, TextCode::kDouble, state.charDelay));
      i += 2;
      continue;
    }
    char byte = text[i++];
    const auto u = static_cast<uint8_t>(byte);
    if (source == TextSource::kValue && (u < 32 || u > 126)) byte = ' ';
    state.text.push_back(byte);
    state.codes.push_back(CodeOf(state, TextCode::kSingle, state.charDelay / 2));
  }
  return true;
}

bool AppendTextCode(Engine& engine, TextCode code) {
  TextState& state = engine.text.state;
  if (state.codes.size() >= kTextCodesCapacity) {
    ReportErrorNoArgs(engine, kErrorTextBufferFull, Fatal::kYes);
    return false;
  }
  state.finished = false;
  state.codes.push_back(CodeOf(state, code, 0));
  return true;
}

bool EndTextBlock(Engine& engine, TaskRecord& task) {
  TextState& state = engine.text.state;
  if (!Discarding(state)) {
    if (state.clickAtEnd != 0 && !AppendTextCode(engine, TextCode::kClick)) return false;
    if (state.newlineAtEnd != 0 && !AppendTextCode(engine, TextCode::kNewline)) return false;
    if (state.pageAtEnd != 0 && !AppendTextCode(engine, TextCode::kPage)) return false;
  }
  if (!AppendTextCode(engine, TextCode::kEnd)) return false;
  if (Discarding(state)) state.finished = true;
  task.textBusy = true;
  return true;
}

void ClearTextBuffers(TextState& state) {
  state.text.clear();
  state.codes.clear();
  state.readByte = 0;
  state.readCode = 0;
  state.restartTiming = true;
  state.clickPending = false;
  state.instant = false;
  state.drawnAny = false;
}

void RunPrinter(Engine& engine) {
  TextState& state = engine.text.state;
  LayerNode* node = TextTarget(engine);
  if (node && (!node->record || !node->record->HasPixels())) node = nullptr;
  const uint32_t now = engine.platform.Milliseconds();
  bool drew = false;
  bool ranOut = true;
  while (state.readCode < state.codes.size()) {
    const TextCodeEntry& e = state.codes[state.readCode];
    bool stop = false;
    // Any byte may stand in the code list of a damaged state, so this
    // switch is over the code's byte.
    switch (e.code) {
      case static_cast<char>(TextCode::kSingle):
      case static_cast<char>(TextCode::kDouble): {
        if (state.restartTiming) {
          state.clock = now;
          state.restartTiming = false;
        }
        if (!state.instant && state.drawnAny) {
          const int64_t delay = std::max<int64_t>(e.delay, 0);
          if (static_cast<int64_t>(static_cast<int32_t>(now - state.clock)) < delay) {
            stop = true;
            break;
          }
          state.clock += static_cast<uint32_t>(delay);
        } else {
          state.clock = now;
        }
        state.drawnAny = true;
        if (!PrintCharacter(engine, node, drew)) stop = true;
        break;
      }
      case static_cast<char>(TextCode::kClick):
        state.clickPending = true;
        state.instant = false;
        stop = true;
        break;
      case static_cast<char>(TextCode::kNewline):
      case static_cast<char>(TextCode::kNewline2):
        state.penX = 0;
        state.penY += e.glyphHeight;
        ++state.readCode;
        break;
      case static_cast<char>(TextCode::kPage):
      case static_cast<char>(TextCode::kPage2):
        if (node) {
          LayerRecord& r = *node->record;
          std::memset(r.pixels.data(), 0, static_cast<size_t>(r.width) * static_cast<size_t>(r.height) * 4);
          drew = true;
        }
        state.penX = 0;
        state.penY = 0;
        ++state.readCode;
        break;
      case static_cast<char>(TextCode::kEnd):
        ++state.readCode;
        break;
      default:
        ReportErrorNoArgs(engine, kErrorTextCode, Fatal::kYes);
        stop = true;
        break;
    }
    if (stop) {
      ranOut = false;
      break;
    }
  }
  if (ranOut) state.instant = false;
  if (drew) MarkDirty(node);
}

void TextStep(Engine& engine, TaskRecord& task) {
  if (!task.textBusy) return;
  TextState& state = engine.text.state;
  if (Discarding(state)) {
    if (state.finished) ClearTextBuffers(state);
    task.textBusy = false;
    return;
  }
  const bool skipHeld = AnyKey(engine, state.skipKeys, [](int64_t counter) { return counter > 0; });
  if (skipHeld) {
    if (state.clickPending) {
      ReleaseClick(state);
    } else {
      state.instant = true;
    }
  }
  RunPrinter(engine);
  if (engine.run.quit) return;
  const bool advanced = AnyKey(engine, state.advanceKeys, [](int64_t counter) { return counter == 1; });
  const auto codesRemain = [&state] { return state.readCode < state.codes.size(); };
  if (advanced || skipHeld) {
    if (state.clickPending) {
      ReleaseClick(state);
    } else if (codesRemain()) {
      state.instant = true;
    }
  } else if (codesRemain()) {
    return;
  }
  if (codesRemain()) return;
  state.finished = true;
  ClearTextBuffers(state);
  task.textBusy = false;
}

}  // namespace korvas
