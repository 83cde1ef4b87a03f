// Text commands: TEXT_STYLE, TEXT_STYLE_GET, TEXT_WINDOW, TEXT_WINDOW_GET,
// TEXT, TEXT_VALUE and TEXT_END.
//
// TEXT_STYLE edits one of the eight style slots (slot 0 unless `slot` names
// another; slot 0 is the style the writer uses). TEXT and TEXT_VALUE append
// characters in the active style; TEXT_WINDOW sets the target layer, the
// mode, the keys, the delay and what TEXT_END appends, and appends control
// codes. TEXT_END closes the block and hands the task to the text step until
// the block has been shown. The two GET commands read one value into a
// variable, the first selector given winning.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/sjis.h"
#include "base/text_codec.h"
#include "core/command_support.h"
#include "core/engine.h"
#include "graphics/layer.h"
#include "graphics/text.h"
#include "shell/input.h"
#include "storage/file_sources.h"

namespace korvas {
namespace {

// Colour arguments are clamped to 0..0xFFFFFF, the largest value that fits in 24 bits.
constexpr int64_t kColourMax = 0xFFFFFF;
// The upper clamp for a style's size and glyph height.
constexpr int64_t kStyleLevelMax = 256;
// A TEXT_VALUE form longer than this is reported before it reaches AppendText, which applies its
// own buffer limits on top.
constexpr size_t kValueFormLimit = 1024;

// Applies the argument's assignment operator to the current value, then pins the result into [low,
// high], so an out-of-range result is clamped rather than reported.
int64_t Combined(Evaluator& ev, int parameter, int64_t current, int64_t low, int64_t high) {
  const ArgumentSlot& arg = ev.Arg(parameter);
  return std::clamp(ApplyOperator(arg.assignOp, current, arg.value), low, high);
}

// Unclamped form, used where the combined result is stored as it is: face numbers, anti-alias,
// mode, delay and the at-end settings.
int64_t Combined(Evaluator& ev, int parameter, int64_t current) {
  const ArgumentSlot& arg = ev.Arg(parameter);
  return ApplyOperator(arg.assignOp, current, arg.value);
}

// A face number 1..count; false after a report (101010 below, 101240 above).
bool CheckFaceNumber(Engine& engine, Opcode command, int parameter, int64_t number) {
  // With an empty face list, every number of 1 or more exceeds the count of 0 and is reported as a
  // bad face number.
  const int64_t count = static_cast<int64_t>(engine.text.glyphs.faces.size());
  const std::string_view name = CommandNameOf(engine, command);
  const std::string_view param = engine.commands.ParameterName(static_cast<int>(command), parameter);
  if (number < 1) {
    ReportError(engine, kErrorRangeMin, Fatal::kYes, name, param, number, int64_t{1});
    return false;
  }
  if (number > count) {
    ReportError(engine, kErrorFaceNumber, Fatal::kYes, name, param, number, count);
    return false;
  }
  return true;
}

// Leaves the field untouched when the parameter is absent; the clamp happens before the cast to
// the field's type, so the stored value is always within [low, high].
template <class Field>
void SetInRange(Evaluator& ev, int parameter, Field& field, int64_t low, int64_t high) {
  if (ev.Has(parameter)) field = static_cast<Field>(Combined(ev, parameter, field, low, high));
}

// A key number as the writer stores it: 0 (and a number outside the key
// table) is none.
int KeyIndex(int64_t number) { return number > 0 && number < kKeyIndexCount ? static_cast<int>(number) : kNoTextKey; }

// The printed form of TEXT_VALUE's argument, by the type its expression has.
bool ValueForm(Engine& engine, std::string& form) {
  Evaluator& ev = engine.evaluator;
  // An absent argument, or one without an expression, leaves the form empty and returns true, so
  // TEXT_VALUE then appends nothing.
  if (!ev.Has(kTextValueValue)) return true;
  const ArgumentSlot& slot = ev.Arg(kTextValueValue);
  if (!slot.expression) return true;
  switch (slot.category) {
    case kCategoryText:
    case kCategoryTextReal: {
      char text[kTextCapacity];
      const size_t n = EvaluateString(engine, slot.category, text, slot.expression, slot.length);
      if (ev.failed) return false;
      form.assign(text, n);
      return true;
    }
    case kCategoryReal: {
      const double v = EvaluateReal(engine, slot.category, slot.expression, slot.length);
      if (ev.failed) return false;
      // The first snprintf call only measures the length. The string is resized to n + 1 for the
      // terminator, printed into, then cut back to n. For example, 1.5 prints as "1.500000", so n
      // is 8 and the buffer is 9.
      const int n = std::snprintf(nullptr, 0, "%f", v);
      form.resize(static_cast<size_t>(std::max(n, 0)) + 1);
      std::snprintf(form.data(), form.size(), "%f", v);
      form.resize(static_cast<size_t>(std::max(n, 0)));
      return true;
    }
    // Every category other than text and real is evaluated and printed as an integer.
    default: {
      const int64_t v = EvaluateInteger(engine, slot.category, slot.expression, slot.length);
      if (ev.failed) return false;
      form = std::to_string(v);
      return true;
    }
  }
}

}  // namespace

int HandleTextStyle(Engine& engine) {
  if (FetchArguments(engine, Opcode::TEXT_STYLE) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  TextSystem& text = engine.text;
  // Slot defaults to 0; anything outside 0..7 is reported with that range and nothing is edited.
  const int64_t slot = ev.Int(kTextStyleSlot, 0);
  if (slot < 0 || slot >= kTextStyleSlots) {
    ReportError(engine, kErrorRange, Fatal::kYes, CommandNameOf(engine, Opcode::TEXT_STYLE),
                engine.commands.ParameterName(static_cast<int>(Opcode::TEXT_STYLE), kTextStyleSlot), slot, int64_t{0},
                int64_t{kTextStyleSlots - 1});
    return -1;
  }
  TextStyle& s = text.styles[static_cast<size_t>(slot)];
  if (ev.Has(kTextStyleFace)) {
    // Faces are stored 0-based but scripts see them 1-based. The operator applies to face + 1, and
    // the checked result is stored minus 1; a stored face 2 is seen by scripts as 3.
    const int64_t number = Combined(ev, kTextStyleFace, int64_t{s.face} + 1);
    if (!CheckFaceNumber(engine, Opcode::TEXT_STYLE, kTextStyleFace, number)) return -1;
    s.face = static_cast<int32_t>(number - 1);
  }
  // An exact byte match against the face names; the first match wins. No match leaves the face
  // unchanged without a report. Because this runs after the number, a name overrides a number
  // given in the same call.
  if (ev.Has(kTextStyleFaceName)) {
    const std::string_view name = ev.TextOf(kTextStyleFaceName);
    const std::vector<TextFace>& faces = text.glyphs.faces;
    for (size_t i = 0; i < faces.size(); ++i) {
      if (faces[i].name == name) {
        s.face = static_cast<int32_t>(i);
        break;
      }
    }
  }
  // Anti-alias is the one style value stored without a clamp.
  if (ev.Has(kTextStyleAntiAlias)) s.antiAlias = static_cast<int32_t>(Combined(ev, kTextStyleAntiAlias, s.antiAlias));
  SetInRange(ev, kTextStyleColour, s.colour, 0, kColourMax);
  SetInRange(ev, kTextStyleColour2, s.colour2, 0, kColourMax);
  SetInRange(ev, kTextStyleGradient, s.gradient, 0, 8);
  SetInRange(ev, kTextStyleOrientation, s.orientation, 0, 8);
  SetInRange(ev, kTextStyleBlendOver, s.blendOver, 0, 1);
  SetInRange(ev, kTextStyleSize, s.size, 0, kStyleLevelMax);
  SetInRange(ev, kTextStyleGlyphHeight, s.glyphHeight, 0, kStyleLevelMax);
  SetInRange(ev, kTextStyleBold, s.bold, 0, 1);
  SetInRange(ev, kTextStyleWordWrap, s.wordWrap, 0, 1);
  // Only slot 0 feeds the writer: the whole style is copied into the active one after every field
  // is set, replacing its colour2 as well. Edits to other slots never reach the active style.
  if (slot == 0) text.state.active = s;
  return 0;
}

int HandleTextStyleGet(Engine& engine) {
  if (FetchArguments(engine, Opcode::TEXT_STYLE_GET) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  const TextSystem& text = engine.text;
  const TextStyle& active = text.state.active;
  VariableRef out;
  // With no destination variable, the command does nothing and succeeds unless the evaluator has
  // failed.
  if (!DestinationVariable(engine, kTextStyleGetResult, out)) return ev.failed ? -1 : 0;
  // These selectors count only when given with the value 1. The ones tested with Has count
  // whenever they are present.
  const auto is = [&ev](int parameter) { return ev.Has(parameter) && ev.Arg(parameter).value == 1; };

  // The table's order sets precedence: the first selector present wins. Values come from the
  // active style, not from a chosen slot.
  const std::pair<int, int64_t> styleValues[] = {
      {kTextStyleGetAntiAlias, active.antiAlias}, {kTextStyleGetColour, active.colour},
      {kTextStyleGetColour2, active.colour2},     {kTextStyleGetGradient, active.gradient},
      {kTextStyleGetOrientation, active.orientation}, {kTextStyleGetBlendOver, active.blendOver},
      {kTextStyleGetSize, active.size},           {kTextStyleGetGlyphHeight, active.glyphHeight},
      {kTextStyleGetBold, active.bold},           {kTextStyleGetWordWrap, active.wordWrap},
  };
  for (const auto& [parameter, value] : styleValues) {
    if (ev.Has(parameter)) return StoreNumber(engine, out, value) ? 0 : -1;
  }
  if (is(kTextStyleGetFaceCount)) return StoreNumber(engine, out, static_cast<int64_t>(text.glyphs.faces.size())) ? 0 : -1;
  if (ev.Has(kTextStyleGetZero)) return StoreNumber(engine, out, 0) ? 0 : -1;
  // Measures the sample's first character in the active style, reading two bytes when
  // SjisCharLength says it is double-byte. An empty sample stores default-constructed metrics.
  // Width wins when both selectors are given.
  if (ev.Has(kTextStyleGetCharWidth) || ev.Has(kTextStyleGetCharHeight)) {
    const std::string_view sample = ev.TextOf(kTextStyleGetText);
    GlyphMetrics m;
    if (!sample.empty()) {
      const SjisChar c = SjisCharLength(sample, 0) == 2
                             ? static_cast<SjisChar>(static_cast<uint8_t>(sample[0]) << 8 | static_cast<uint8_t>(sample[1]))
                             : static_cast<uint8_t>(sample[0]);
      const GlyphCoverage* glyph = MeasureGlyph(engine, c, active);
      if (!glyph) return -1;
      m = glyph->metrics;
    }
    return StoreNumber(engine, out, ev.Has(kTextStyleGetCharWidth) ? m.advance : m.height) ? 0 : -1;
  }
  if (is(kTextStyleGetFaceName) || is(kTextStyleGetFaceScript)) {
    // Without a face argument, the active face is used, converted to its 1-based number.
    const int64_t number = ev.Has(kTextStyleGetFace) ? ev.Int(kTextStyleGetFace) : int64_t{active.face} + 1;
    if (!CheckFaceNumber(engine, Opcode::TEXT_STYLE_GET, kTextStyleGetFace, number)) return -1;
    const TextFace& face = text.glyphs.faces[static_cast<size_t>(number - 1)];
    if (is(kTextStyleGetFaceName)) return StoreText(engine, out, face.name) ? 0 : -1;
    return StoreNumber(engine, out, face.script) ? 0 : -1;
  }
  // With no selector given, 0 is stored.
  return StoreNumber(engine, out, 0) ? 0 : -1;
}

int HandleTextWindow(Engine& engine) {
  if (FetchArguments(engine, Opcode::TEXT_WINDOW) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  TextState& state = engine.text.state;
  if (ev.Has(kTextWindowLayer)) {
    const std::string_view name = ev.TextOf(kTextWindowLayer);
    std::string path;
    // The name is resolved against the layer base path with spaces refused; a negative result has
    // already been handled there.
    if (NormaliseName(engine, path, name, engine.variables.layerBasePath, Spaces::kRefused) < 0) return -1;
    LayerNode* node = FindLayer(engine, path, NodeKind::kLeaf);
    // The target must be a leaf node with a record; otherwise it is reported and no setting in
    // this call is applied.
    if (!node || !node->record) {
      ReportError(engine, kErrorLayerMissing, Fatal::kYes, CommandNameOf(engine, Opcode::TEXT_WINDOW), path);
      return -1;
    }
    SetTextTarget(engine, node);
  }
  if (ev.Has(kTextWindowMode)) state.mode = Combined(ev, kTextWindowMode, state.mode);
  // Each key parameter fills its own slot. KeyIndex turns 0, or a number outside the key table,
  // into kNoTextKey.
  const int advance[] = {kTextWindowAdvanceKey1, kTextWindowAdvanceKey2, kTextWindowAdvanceKey3, kTextWindowAdvanceKey4};
  const int skip[] = {kTextWindowSkipKey1, kTextWindowSkipKey2, kTextWindowSkipKey3, kTextWindowSkipKey4};
  for (size_t k = 0; k < 4; ++k) {
    if (ev.Has(advance[k])) state.advanceKeys[k] = KeyIndex(ev.Int(advance[k]));
    if (ev.Has(skip[k])) state.skipKeys[k] = KeyIndex(ev.Int(skip[k]));
  }
  if (ev.Has(kTextWindowCharDelay)) state.charDelay = Combined(ev, kTextWindowCharDelay, state.charDelay);
  // The click code is appended even while discarding. When not discarding, returning 1 here, as
  // HandleTextEnd does, skips every setting below for this call.
  if (ev.Int(kTextWindowClick) == 1) {
    if (!AppendTextCode(engine, TextCode::kClick)) return -1;
    if (!Discarding(state)) return 1;
  }
  // Codes are appended in this fixed order (newline, page, newline2, page2), whatever order the
  // arguments are written in.
  const std::pair<int, TextCode> codes[] = {{kTextWindowNewline, TextCode::kNewline},
                                            {kTextWindowPage, TextCode::kPage},
                                            {kTextWindowNewline2, TextCode::kNewline2},
                                            {kTextWindowPage2, TextCode::kPage2}};
  for (const auto& [parameter, code] : codes) {
    if (ev.Int(parameter) == 1 && !AppendTextCode(engine, code)) return -1;
  }
  // Clearing comes after the appends above, so codes appended in this same call are discarded too.
  if (ev.Int(kTextWindowFinish) == 1) {
    state.finished = true;
    ClearTextBuffers(state);
  }
  // These apply from the next EndTextBlock, which treats any nonzero value as on.
  if (ev.Has(kTextWindowNewlineAtEnd)) state.newlineAtEnd = Combined(ev, kTextWindowNewlineAtEnd, state.newlineAtEnd);
  if (ev.Has(kTextWindowPageAtEnd)) state.pageAtEnd = Combined(ev, kTextWindowPageAtEnd, state.pageAtEnd);
  if (ev.Has(kTextWindowClickAtEnd)) state.clickAtEnd = Combined(ev, kTextWindowClickAtEnd, state.clickAtEnd);
  return 0;
}

int HandleTextWindowGet(Engine& engine) {
  if (FetchArguments(engine, Opcode::TEXT_WINDOW_GET) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  const TextState& state = engine.text.state;
  const std::pair<int, int64_t> values[] = {
      {kTextWindowGetMode, state.mode},
      {kTextWindowGetPenX, state.penX},
      {kTextWindowGetPenY, state.penY},
      {kTextWindowGetClickPending, state.clickPending ? 1 : 0},
      {kTextWindowGetNewlineAtEnd, state.newlineAtEnd},
      {kTextWindowGetPageAtEnd, state.pageAtEnd},
      {kTextWindowGetClickAtEnd, state.clickAtEnd},
  };
  // The first selector present wins. The destination is fetched only then, so a call with no
  // selector stores nothing and returns 0.
  for (const auto& [parameter, value] : values) {
    if (!ev.Has(parameter)) continue;
    VariableRef out;
    if (!DestinationVariable(engine, kTextWindowGetResult, out)) return ev.failed ? -1 : 0;
    return StoreNumber(engine, out, value) ? 0 : -1;
  }
  return 0;
}

int HandleText(Engine& engine) {
  if (FetchArguments(engine, Opcode::TEXT) != 0) return -1;
  return AppendText(engine, engine.evaluator.TextOf(kTextText), TextSource::kLiteral) ? 0 : -1;
}

int HandleTextValue(Engine& engine) {
  if (FetchArguments(engine, Opcode::TEXT_VALUE) != 0) return -1;
  std::string form;
  if (!ValueForm(engine, form)) return -1;
  // The length check runs before anything is appended, so an overlong value leaves the buffer
  // unchanged.
  if (form.size() > kValueFormLimit) {
    ReportErrorNoArgs(engine, kErrorValueTextTooLong, Fatal::kYes);
    return -1;
  }
  return AppendText(engine, form, TextSource::kValue) ? 0 : -1;
}

int HandleTextEnd(Engine& engine) {
  if (FetchArguments(engine, Opcode::TEXT_END) != 0) return -1;
  TaskRecord& task = *engine.interp.task;
  // The block is closed first, so a full buffer returns -1 without recording the instruction in
  // textPosition.
  if (!EndTextBlock(engine, task)) return -1;
  task.textPosition[0] = engine.interp.instruction;
  return 1;
}

}  // namespace korvas
