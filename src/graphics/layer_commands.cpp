// Layer commands: LAYER, LAYER_DELETE and LAYER_GET.
//
// Scripts make and change every picture through LAYER. One instruction names
// a layer (text, and a number that is appended as ".N") and may carry any of
// the attributes below; they are applied in this fixed order, each combined
// with the argument's assignment operator (=, +=, -=, *=, /=) and clamped to
// its range:
//
//   order 6 · file 33 · alias 34 (creation only) · effect 27 · mask 35 ·
//   rule 38/39 · visible 2 · opacity 3 · x 4 · x100 15 · y 5 · y100 16 ·
//   width/height 7/8 · rule_progress 37 · rule_vague 40 · blend 41 ·
//   texture 11/12 · capture 13 · scale 17/18 · yaw/pitch/roll 19-21 ·
//   origin 22/23 · view 24/25 · user_c 26 · tint 28 · user_flag 29 ·
//   second 30 · second_level 31 · gpu_flag 32 · redraw 14 · user_a/b 43/44
//
// A change that alters the picture marks the layer's current area dirty
// first, then changes the value; at the end the new area is marked. Visibility
// and opacity wait for the next layer update of the frame step. A new leaf
// needs an image or a layer to alias; a new layer set needs a width, a height
// and an order key. The GPU-only attributes are stored for the renderer; the
// parameters that act on the GPU renderer itself (texture, redraw) do nothing
// while the CPU compositor draws.
//
// Changes made before a failure stay. A failed image load and a mask of
// another size end the run; every other failure ends the task's turn after
// its report.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

#include "base/sjis.h"
#include "core/command_support.h"
#include "core/engine.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "shell/windows.h"
#include "storage/file_sources.h"

namespace korvas {
namespace {


constexpr const char* kMaskSizeText = "レイヤ画像とマスクレイヤ画像のサイズが異なります。";

constexpr int64_t kLevelMax = 256;      // opacity, transition and effect levels
constexpr int64_t kBlendModeMax = 18;
constexpr int64_t kColourMax = 0xFFFFFF;
constexpr int kOptionNewLeafNeedsImage = 1;  // option byte: a new leaf without image is an error

// Cuts a name to the 260 bytes the record keeps, never inside a
// double-byte character.
std::string KeptName(std::string_view text) {
  size_t end = 0;
  while (end < text.size()) {
    const size_t next = end + SjisCharLength(text, end);
    if (next > kLayerNameCapacity) break;
    end = next;
  }
  return std::string(text.substr(0, end));
}

// A name argument with its number appended as ".N" when the number is given.
std::string NameWithNumber(Evaluator& ev, int nameParameter, int numberParameter) {
  std::string name(ev.TextOf(nameParameter));
  if (ev.Has(numberParameter)) name += "." + std::to_string(ev.Int(numberParameter));
  return name;
}

// The lookup slot of a name argument: by its decoded form, which stays with
// its instruction, else by its text.
size_t LookupSlot(Evaluator& ev, int nameParameter, std::string_view text) {
  const ExpressionForm* form = ev.Has(nameParameter) ? ev.Arg(nameParameter).form : nullptr;
  size_t h = form ? reinterpret_cast<uintptr_t>(form) / sizeof(ExpressionForm) : text.size();
  if (!form) {
    for (char c : text) h = h * 31 + static_cast<unsigned char>(c);
  }
  return h % kLayerLookupSlots;
}

// The layer a command names: its node, or null with its absolute path in
// `path` when there is none. `kind` is 1 for a layer set (the name ended in
// "/"), 0 for a leaf, -1 after an error report. A layer found before by the
// same name and number, under the same current path and with the tree in
// the same shape, comes from the lookup slots.
LayerNode* NamedLayer(Engine& engine, int nameParameter, int numberParameter, std::string& path, int& kind) {
  Evaluator& ev = engine.evaluator;
  LayerSystem& layers = engine.layers;
  const std::string_view text = ev.TextOf(nameParameter);
  const bool hasNumber = ev.Has(numberParameter);
  const int64_t number = hasNumber ? ev.Int(numberParameter) : 0;
  LayerLookup& kept = layers.lookups[LookupSlot(ev, nameParameter, text)];
  if (kept.node && kept.shape == layers.shapeChanges && kept.hasNumber == hasNumber && kept.number == number &&
      kept.name == text && kept.base == engine.variables.layerBasePath) {
    kind = kept.isSet ? 1 : 0;
    return kept.node;
  }
  kind = NormaliseName(engine, path, NameWithNumber(ev, nameParameter, numberParameter), engine.variables.layerBasePath,
                       Spaces::kRefused);
  if (kind < 0) return nullptr;
  LayerNode* node = FindLayer(engine, path, kind == 1 ? NodeKind::kGroup : NodeKind::kLeaf);
  if (node) {
    kept.name.assign(text);
    kept.base.assign(engine.variables.layerBasePath);
    kept.number = number;
    kept.hasNumber = hasNumber;
    kept.isSet = kind == 1;
    kept.shape = layers.shapeChanges;
    kept.node = node;
  }
  return node;
}

// The argument combined with the current value by its operator, kept in
// [low, high].
int64_t Combined(const ArgumentSlot& arg, int64_t current, int64_t low, int64_t high) {
  return std::clamp(ApplyOperator(arg.assignOp, current, arg.value), low, high);
}
int64_t Combined(const ArgumentSlot& arg, int64_t current) { return ApplyOperator(arg.assignOp, current, arg.value); }

// A stored angle as the integer the operator works on.
int64_t AngleValue(float angle) {
  if (!std::isfinite(angle)) return 0;
  return static_cast<int64_t>(std::clamp<double>(angle, -9.0e18, 9.0e18));
}

// --- LAYER's attributes, as rows ---------------------------------------------
//
// One row per attribute, in the order they are applied. A row runs when its
// parameter (or its second parameter) is given. Its mark says what the
// change means for the picture: kPicture marks the layer's current area
// before the change, kRecord notes a change of the record after it, kNone
// changes only values no picture depends on; kByRow leaves it to the row.

// The layer LAYER changes, with the marks it has made so far.
struct AttributeTarget {
  Engine& engine;
  Evaluator& ev;
  LayerNode* node;
  LayerRecord& r;
  bool created;
  bool changed;

  // Marks the current area before a change of the picture.
  void Touch() {
    if (node->isGroup) {
      MarkSetDirty(node);
    } else {
      MarkMoved(node);
    }
    changed = true;
  }
  bool Has(int parameter) const { return ev.Has(parameter); }
  int64_t Value(int parameter, int64_t current) const { return Combined(ev.Arg(parameter), current); }
  int64_t Value(int parameter, int64_t current, int64_t low, int64_t high) const {
    return Combined(ev.Arg(parameter), current, low, high);
  }
  int16_t Level(int parameter, int64_t current) const {
    return static_cast<int16_t>(Value(parameter, current, 0, kLevelMax));
  }
};

enum class Mark : uint8_t { kNone, kRecord, kPicture, kByRow };

struct Attribute {
  int parameter;
  int second;  // -1: none
  Mark mark;
  // 0, or -1 after a report: the command ends. Gets the row's parameter.
  int (*apply)(AttributeTarget&, int parameter);
};

// The rows that combine one field with the argument's operator.
template <auto Field>
int StoreValue(AttributeTarget& t, int parameter) {
  auto& field = t.r.*Field;
  field = static_cast<std::remove_reference_t<decltype(field)>>(t.Value(parameter, field));
  return 0;
}
template <auto Field>
int StoreLevel(AttributeTarget& t, int parameter) {
  t.r.*Field = t.Level(parameter, t.r.*Field);
  return 0;
}
template <auto Field>
int StoreAngle(AttributeTarget& t, int parameter) {
  t.r.*Field = static_cast<float>(t.Value(parameter, AngleValue(t.r.*Field)));
  return 0;
}

int ApplyImage(AttributeTarget& t, int) {
  if (t.node->isGroup) {
    ReportErrorNoArgs(t.engine, kErrorImageOnSet, Fatal::kYes);
    return -1;
  }
  t.Touch();
  return LoadImageIntoLayer(t.engine, t.node, t.ev.TextOf(kLayerFile), CommandNameOf(t.engine, Opcode::LAYER)) != 0
             ? -1
             : 0;
}

// The alpha of another layer's blue bytes; nothing when either has no
// pixels, the end of the run when their sizes differ.
int ApplyAlphaSource(AttributeTarget& t, int) {
  std::string sourcePath;
  if (NormaliseName(t.engine, sourcePath, t.ev.TextOf(kLayerAlphaSource), t.engine.variables.layerBasePath) < 0) return -1;
  LayerNode* source = FindLayer(t.engine, sourcePath, NodeKind::kLeaf);
  LayerRecord& r = t.r;
  if (!source || !source->record || !source->record->HasPixels() || !r.HasPixels()) return 0;
  const LayerRecord& mask = *source->record;
  if (mask.width != r.width || mask.height != r.height) {
    ShowSystemMessage(t.engine, kMaskSizeText);
    EndRunWithFailure(t.engine, kMaskSizeText);
    return -1;
  }
  t.Touch();
  const size_t count = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
  const uint8_t* from = mask.pixels.data();
  uint8_t* to = r.pixels.data();
  for (size_t i = 0; i < count; ++i) to[i * 4 + 3] = from[i * 4];
  r.hasAlpha = 1;
  PixelsChanged(r);
  return 0;
}

// Width and height: a layer set's canvas, or a leaf's image cut or extended
// to the size (the image must come with the same instruction).
int ApplySize(AttributeTarget& t, int) {
  LayerRecord& r = t.r;
  if (t.node->isGroup) {
    if (t.created) return 0;  // made at this size
    // The canvas follows a size only when both sides are usable; a canvas
    // smaller than a pixel would not match its buffer.
    const int64_t width = t.Has(kLayerWidth) ? t.Value(kLayerWidth, r.width) : r.width;
    const int64_t height = t.Has(kLayerHeight) ? t.Value(kLayerHeight, r.height) : r.height;
    if (width <= 0 || height <= 0) return 0;
    const int w = static_cast<int>(std::min<int64_t>(width, kMaxLayerSize + 1));
    const int h = static_cast<int>(std::min<int64_t>(height, kMaxLayerSize + 1));
    if (ResizeLayerSet(t.engine, t.node, w, h) != 0) return -1;
    t.changed = true;
    UpdateLayers(t.engine);
    return ComposeSet(t.engine, t.node, r.isWindowRoot ? 0 : 1) != 0 ? -1 : 0;
  }
  if (!t.Has(kLayerFile)) {
    ReportErrorNoArgs(t.engine, kErrorSizeWithoutImage, Fatal::kYes);
    return -1;
  }
  if (!t.Has(kLayerWidth) || !t.Has(kLayerHeight)) {
    ReportErrorNoArgs(t.engine, kErrorSizeIncomplete, Fatal::kYes);
    return -1;
  }
  const int64_t width = t.Value(kLayerWidth, r.width, 0, kMaxLayerSize + 1);
  const int64_t height = t.Value(kLayerHeight, r.height, 0, kMaxLayerSize + 1);
  t.Touch();
  return ResizeLayerImage(t.engine, t.node, static_cast<int>(width), static_cast<int>(height)) != 0 ? -1 : 0;
}

constexpr Attribute kAttributes[] = {
    {kLayerFile, -1, Mark::kByRow, ApplyImage},
    {kLayerEffectLevel, -1, Mark::kRecord, StoreLevel<&LayerRecord::effectLevel>},
    {kLayerAlphaSource, -1, Mark::kByRow, ApplyAlphaSource},
    {kLayerRuleLayer, -1, Mark::kPicture,
     [](AttributeTarget& t, int) {
       t.r.ruleLayerName = KeptName(NameWithNumber(t.ev, kLayerRuleLayer, kLayerRuleLayerNumber));
       return 0;
     }},
    // Visibility and opacity wait for the frame step's layer update.
    {kLayerVisible, -1, Mark::kNone,
     [](AttributeTarget& t, int p) {
       t.r.pendingVisible = t.Value(p, t.r.visible) != 0 ? 1 : 0;
       t.r.pendingVisibleSet = 1;
       return 0;
     }},
    {kLayerOpacity, -1, Mark::kNone,
     [](AttributeTarget& t, int p) {
       t.r.pendingOpacity = t.Level(p, t.r.opacity);
       t.r.pendingOpacitySet = 1;
       return 0;
     }},
    // Positions in whole pixels and in hundredths follow each other.
    {kLayerX, -1, Mark::kPicture,
     [](AttributeTarget& t, int p) {
       t.r.x = t.Value(p, t.r.x);
       t.r.xHundredths = WrapMul(t.r.x, 100);
       return 0;
     }},
    {kLayerXHundredths, -1, Mark::kPicture,
     [](AttributeTarget& t, int p) {
       t.r.xHundredths = t.Value(p, t.r.xHundredths);
       t.r.x = t.r.xHundredths / 100;
       return 0;
     }},
    {kLayerY, -1, Mark::kPicture,
     [](AttributeTarget& t, int p) {
       t.r.y = t.Value(p, t.r.y);
       t.r.yHundredths = WrapMul(t.r.y, 100);
       return 0;
     }},
    {kLayerYHundredths, -1, Mark::kPicture,
     [](AttributeTarget& t, int p) {
       t.r.yHundredths = t.Value(p, t.r.yHundredths);
       t.r.y = t.r.yHundredths / 100;
       return 0;
     }},
    {kLayerWidth, kLayerHeight, Mark::kByRow, ApplySize},
    {kLayerRuleProgress, -1, Mark::kPicture, StoreLevel<&LayerRecord::ruleProgress>},
    {kLayerRuleVagueness, -1, Mark::kPicture,
     [](AttributeTarget& t, int p) {
       t.r.ruleVagueness = static_cast<int16_t>(t.ev.Int(p));
       return 0;
     }},
    {kLayerBlendMode, -1, Mark::kPicture,
     [](AttributeTarget& t, int p) {
       t.r.blendMode = static_cast<int8_t>(t.Value(p, t.r.blendMode, 0, kBlendModeMax));
       return 0;
     }},
    // Texture layers (11, 12) are made by the GPU renderer; without it the
    // parameters have no effect. The capture layer is kept for it.
    {kLayerCapture, -1, Mark::kRecord,
     [](AttributeTarget& t, int p) {
       if (t.ev.Int(p) != 0) {
         t.engine.layers.captureLayer = t.node->record;
       } else {
         t.engine.layers.captureLayer.reset();
       }
       return 0;
     }},
    // Placement values the GPU renderer uses, stored as the script gives them.
    {kLayerScaleX, -1, Mark::kRecord, StoreValue<&LayerRecord::scaleX>},
    {kLayerScaleY, -1, Mark::kRecord, StoreValue<&LayerRecord::scaleY>},
    {kLayerYaw, -1, Mark::kRecord, StoreAngle<&LayerRecord::yaw>},
    {kLayerPitch, -1, Mark::kRecord, StoreAngle<&LayerRecord::pitch>},
    {kLayerRoll, -1, Mark::kRecord, StoreAngle<&LayerRecord::roll>},
    {kLayerOriginX, -1, Mark::kRecord, StoreValue<&LayerRecord::originX>},
    {kLayerOriginY, -1, Mark::kRecord, StoreValue<&LayerRecord::originY>},
    {kLayerViewOffsetX, -1, Mark::kRecord, StoreValue<&LayerRecord::viewOffsetX>},
    {kLayerViewOffsetY, -1, Mark::kRecord, StoreValue<&LayerRecord::viewOffsetY>},
    {kLayerUserValueC, -1, Mark::kNone, StoreValue<&LayerRecord::userValueC>},
    {kLayerTintColour, -1, Mark::kRecord,
     [](AttributeTarget& t, int p) {
       t.r.tintColour = static_cast<int32_t>(t.Value(p, t.r.tintColour, 0, kColourMax));
       return 0;
     }},
    {kLayerUserFlag, -1, Mark::kNone, StoreValue<&LayerRecord::userFlag>},
    {kLayerSecondLayer, -1, Mark::kRecord,
     [](AttributeTarget& t, int p) {
       t.r.secondLayerName = KeptName(t.ev.TextOf(p));
       return 0;
     }},
    {kLayerSecondLayerLevel, -1, Mark::kRecord, StoreLevel<&LayerRecord::secondLayerLevel>},
    {kLayerGpuFlagB, -1, Mark::kRecord,
     [](AttributeTarget& t, int p) {
       t.r.gpuFlagB = static_cast<uint8_t>(t.Value(p, t.r.gpuFlagB, 0, 1));
       return 0;
     }},
    // Redraw (14) asks the GPU renderer for a whole frame at once; nothing to
    // do while the CPU compositor draws.
    {kLayerUserValueA, -1, Mark::kNone, StoreValue<&LayerRecord::userValueA>},
    {kLayerUserValueB, -1, Mark::kNone, StoreValue<&LayerRecord::userValueB>},
};

// The rows each parameter number may run, as bits in row order: an
// instruction gives a few of the rows' parameters, and only their rows are
// visited.
static_assert(std::size(kAttributes) <= 64);
constexpr auto kRowsOfParameter = [] {
  std::array<uint64_t, 256> rows{};
  for (size_t k = 0; k < std::size(kAttributes); ++k) {
    rows[static_cast<size_t>(kAttributes[k].parameter)] |= uint64_t{1} << k;
    if (kAttributes[k].second >= 0) rows[static_cast<size_t>(kAttributes[k].second)] |= uint64_t{1} << k;
  }
  return rows;
}();

// Applies LAYER's attributes to an existing layer, row by row. `created` is
// set for a layer made by this instruction.
int ApplyLayerAttributes(Engine& engine, LayerNode* node, bool created) {
  AttributeTarget t{engine, engine.evaluator, node, *node->record, created, created};
  const Evaluator& ev = engine.evaluator;
  uint64_t rows = 0;
  for (uint32_t k = 1; k <= ev.fetchedCount; ++k) rows |= kRowsOfParameter[ev.slots[k].parameter];
  for (; rows != 0; rows &= rows - 1) {
    const Attribute& a = kAttributes[std::countr_zero(rows)];
    if (!t.Has(a.parameter) && (a.second < 0 || !t.Has(a.second))) continue;
    if (a.mark == Mark::kPicture) t.Touch();
    if (a.apply(t, a.parameter) != 0) return -1;
    if (a.mark == Mark::kRecord) t.changed = true;
  }
  if (t.changed) {
    engine.layers.layersChanged = true;
    MarkMoved(node);
  }
  return 0;
}

// The value LAYER_GET writes for a missing layer, by the output's type.
bool StoreCleared(Engine& engine, const VariableRef& out) {
  switch (TypeOf(engine, out.number)) {
    case VarType::kString: return StoreText(engine, out, "");
    case VarType::kReal: return StoreRealNumber(engine, out, 0.0);
    case VarType::kInteger:
    case VarType::kNone: return StoreNumber(engine, out, 0);
  }
  return false;
}

// The pixel of `r` at (x, y) in its own coordinates, or nothing outside.
bool PixelAt(const LayerRecord& r, int64_t x, int64_t y, uint32_t& pixel) {
  if (!r.HasPixels() || x < 0 || y < 0 || x >= r.width || y >= r.height) return false;
  pixel = r.Pixel(static_cast<int>(x), static_cast<int>(y));
  return true;
}

// The pixel under a point of a game window: the point must lie in the
// window's game size; the layer sits at the sum of its own and its
// ancestors' positions below the layer root.
bool WindowPixel(Engine& engine, LayerNode* node, int selector, uint32_t& pixel) {
  Evaluator& ev = engine.evaluator;
  const int64_t index = std::clamp<int64_t>(ev.Int(selector), 0, kGameWindowCount - 1);
  const GameWindow& window = engine.windows.slots[static_cast<size_t>(index)];
  const int64_t x = ev.Has(kLayerGetPointX) ? ev.Int(kLayerGetPointX) : window.mouseX.load();
  const int64_t y = ev.Has(kLayerGetPointY) ? ev.Int(kLayerGetPointY) : window.mouseY.load();
  if (x < 0 || y < 0 || x >= window.width || y >= window.height) return false;
  int64_t left = 0, top = 0;
  for (LayerNode* n = node; n && n != engine.layers.tree.root(); n = n->parent) {
    if (!n->record) continue;
    left = WrapAdd(left, n->record->x);
    top = WrapAdd(top, n->record->y);
  }
  return PixelAt(*node->record, WrapSub(x, left), WrapSub(y, top), pixel);
}

// One edge of the box around the pixels whose alpha is not 0: 1 top row,
// 2 bottom row, 3 left column, 4 right column; -1 when there is no such
// pixel; any other edge 0.
int64_t OpaqueEdge(const LayerRecord& r, int64_t edge) {
  if (edge < 1 || edge > 4) return 0;
  if (!r.HasPixels()) return -1;
  int top = -1, bottom = -1, left = r.width, right = -1;
  for (int y = 0; y < r.height; ++y) {
    const uint8_t* row = r.Row(y);
    int first = -1, last = -1;
    for (int x = 0; x < r.width; ++x) {
      if (row[x * 4 + 3] != 0) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    if (top < 0) top = y;
    bottom = y;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  if (top < 0) return -1;
  switch (edge) {
    case 1: return top;
    case 2: return bottom;
    case 3: return left;
    default: return right;
  }
}

}  // namespace

int HandleLayer(Engine& engine) {
  if (FetchArguments(engine, Opcode::LAYER) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  std::string path;
  int kind;
  LayerNode* node = NamedLayer(engine, kLayerName, kLayerNumber, path, kind);
  if (kind < 0) return -1;
  const bool isSet = kind == 1;

  // The order key: the number of the name, or the order argument combined
  // with the current key (1 for a new layer), at least 1.
  bool hasKey = ev.Has(kLayerNumber);
  int64_t key = ev.Int(kLayerNumber);
  bool moved = false;
  if (ev.Has(kLayerOrder)) {
    key = std::max<int64_t>(1, ApplyOperator(ev.Arg(kLayerOrder).assignOp, node ? node->orderKey : 1,
                                             ev.Int(kLayerOrder)));
    hasKey = true;
    if (node) {
      MoveLayer(engine, node, key);
      moved = true;
    }
  }

  const bool created = !node;
  if (!node) {
    const bool file = ev.Has(kLayerFile), alias = ev.Has(kLayerAlias);
    const std::string_view command = CommandNameOf(engine, Opcode::LAYER);
    if (!isSet) {
      if (!file && !alias) {
        if (engine.interp.options[kOptionNewLeafNeedsImage] == 0) return 0;
        ReportError(engine, kErrorNoImage, Fatal::kYes, command, path);
        return -1;
      }
      if (!hasKey) {
        ReportErrorNoArgs(engine, kErrorNoOrder, Fatal::kYes);
        return -1;
      }
      if (alias) {
        std::string aliasPath;
        if (NormaliseName(engine, aliasPath, ev.TextOf(kLayerAlias), engine.variables.layerBasePath) < 0) return -1;
        LayerNode* original = FindLayer(engine, aliasPath, NodeKind::kLeaf);
        if (!original || !original->record) {
          ReportError(engine, kErrorLayerMissing, Fatal::kYes, command, ev.TextOf(kLayerAlias));
          return -1;
        }
        node = CreateLayerAlias(engine, path, key, original->record);
      } else {
        node = CreateLayer(engine, path, key);
      }
    } else {
      if (file || alias) {
        ReportErrorNoArgs(engine, kErrorImageOnSet, Fatal::kYes);
        return -1;
      }
      if (!ev.Has(kLayerWidth) || !ev.Has(kLayerHeight) || !hasKey) return 0;
      const int w = static_cast<int>(std::clamp<int64_t>(ev.Int(kLayerWidth), 0, kMaxLayerSize + 1));
      const int h = static_cast<int>(std::clamp<int64_t>(ev.Int(kLayerHeight), 0, kMaxLayerSize + 1));
      node = CreateLayerSet(engine, path, w, h, key);
    }
    if (!node) return -1;
  }
  if (!node->record) return 0;  // a node without a record has nothing to set
  if (moved) {
    engine.layers.layersChanged = true;
    MarkMoved(node);
  }
  return ApplyLayerAttributes(engine, node, created);
}

int HandleLayerDelete(Engine& engine) {
  if (FetchArguments(engine, Opcode::LAYER_DELETE) != 0) return -1;
  std::string path;
  int kind;
  LayerNode* node = NamedLayer(engine, kLayerDeleteName, kLayerDeleteNumber, path, kind);
  if (kind < 0) return -1;
  if (node && node->record) DeleteLayer(engine, node);
  return 0;
}

int HandleLayerGet(Engine& engine) {
  if (FetchArguments(engine, Opcode::LAYER_GET) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  std::string path;
  int kind;
  LayerNode* node = NamedLayer(engine, kLayerGetName, kLayerGetNumber, path, kind);
  if (kind < 0) return -1;
  VariableRef out;
  if (!DestinationVariable(engine, kLayerGetResult, out)) return ev.failed ? -1 : 0;
  if (!node || !node->record) return StoreCleared(engine, out) ? 0 : -1;
  const LayerRecord& r = *node->record;

  static constexpr int kSelectors[] = {
      kLayerGetExists,       kLayerGetVisible,      kLayerGetOpacity,      kLayerGetRuleProgress,
      kLayerGetRuleLayer,    kLayerGetRuleVagueness, kLayerGetX,           kLayerGetY,
      kLayerGetOrder,        kLayerGetBlendMode,    kLayerGetWidth,        kLayerGetHeight,
      kLayerGetXHundredths,  kLayerGetYHundredths,  kLayerGetScaleX,       kLayerGetScaleY,
      kLayerGetViewOffsetX,  kLayerGetViewOffsetY,  kLayerGetUserValueC,   kLayerGetTextureMode,
      kLayerGetScreenColour, kLayerGetScreenAlpha,  kLayerGetScreenPixel,  kLayerGetColour,
      kLayerGetEdge,         kLayerGetUserValueA,   kLayerGetUserValueB};
  int selector = -1;
  for (int p : kSelectors) {
    if (ev.Has(p)) {
      selector = p;
      break;
    }
  }
  int64_t value = 0;
  uint32_t pixel = 0;
  switch (selector) {
    case kLayerGetExists: value = 1; break;
    case kLayerGetVisible: value = r.visible; break;
    case kLayerGetOpacity: value = r.opacity; break;
    case kLayerGetRuleProgress: value = r.ruleProgress; break;
    case kLayerGetRuleLayer: return StoreText(engine, out, r.ruleLayerName) ? 0 : -1;
    case kLayerGetRuleVagueness: value = r.ruleVagueness; break;
    case kLayerGetX: value = r.x; break;
    case kLayerGetY: value = r.y; break;
    case kLayerGetOrder: value = node->orderKey; break;
    case kLayerGetBlendMode: value = r.blendMode; break;
    case kLayerGetWidth: value = r.width; break;
    case kLayerGetHeight: value = r.height; break;
    case kLayerGetXHundredths: value = r.xHundredths; break;
    case kLayerGetYHundredths: value = r.yHundredths; break;
    case kLayerGetScaleX: value = r.scaleX; break;
    case kLayerGetScaleY: value = r.scaleY; break;
    case kLayerGetViewOffsetX: value = r.viewOffsetX; break;
    case kLayerGetViewOffsetY: value = r.viewOffsetY; break;
    case kLayerGetUserValueC: value = r.userValueC; break;
    case kLayerGetTextureMode: value = r.textureMode; break;
    case kLayerGetScreenColour:
      value = WindowPixel(engine, node, selector, pixel) ? static_cast<int64_t>(pixel & 0xFFFFFFu) : -1;
      break;
    case kLayerGetScreenAlpha:
      value = WindowPixel(engine, node, selector, pixel) ? static_cast<int64_t>(pixel >> 24) : -1;
      break;
    case kLayerGetScreenPixel:
      value = WindowPixel(engine, node, selector, pixel) ? static_cast<int64_t>(static_cast<int32_t>(pixel)) : -1;
      break;
    case kLayerGetColour:
      if (!ev.Has(kLayerGetPointX) || !ev.Has(kLayerGetPointY)) {
        ReportError(engine, kErrorPointIncomplete, Fatal::kYes, CommandNameOf(engine, Opcode::LAYER_GET),
                    engine.commands.ParameterName(static_cast<int>(Opcode::LAYER_GET), kLayerGetColour));
        return -1;
      }
      value = PixelAt(r, ev.Int(kLayerGetPointX), ev.Int(kLayerGetPointY), pixel)
                  ? static_cast<int64_t>(pixel & 0xFFFFFFu)
                  : -1;
      break;
    case kLayerGetEdge: value = OpaqueEdge(r, ev.Int(kLayerGetPointX)); break;
    case kLayerGetUserValueA: value = r.userValueA; break;
    case kLayerGetUserValueB: value = r.userValueB; break;
    default: break;
  }
  return StoreNumber(engine, out, value) ? 0 : -1;
}

}  // namespace korvas
