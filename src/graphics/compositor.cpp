#include "graphics/compositor.h"
#include "base/simd_switch.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/engine.h"
#include "graphics/layer.h"
#include "graphics/layer_facts.h"
#include "graphics/workers.h"
#include "shell/windows.h"

namespace korvas {
namespace {

const char* IsaName(KernelIsa isa) {
  switch (isa) {
    case KernelIsa::kScalar: return "scalar";
    case KernelIsa::kSse2: return "SSE2";
    case KernelIsa::kNeon: return "NEON";
    case KernelIsa::kAvx2: return "AVX2";
    case KernelIsa::kAvx512: return "AVX-512";
  }
  return "";
}

bool IsCover(const LayerRecord& c, const LayerRect& dirty) {
  return c.visible == 1 && c.blendMode == 0 && c.opacity == 256 && c.hasAlpha == 0 &&
         (c.ruleLayerName.empty() || c.ruleProgress == 256) && c.x <= dirty.left && c.y <= dirty.top &&
         c.x + c.width - 1 >= dirty.right && c.y + c.height - 1 >= dirty.bottom;
}

// The rule layer of a child, or null when it has none that can be used.
LayerRecord* FindRuleLayer(Engine& engine, const LayerRecord& child) {
  if (child.ruleLayerName.empty()) return nullptr;
  std::string path;
  if (!ResolveLayerPath(engine.variables.layerBasePath, child.ruleLayerName, path)) return nullptr;
  LayerNode* node = FindLayer(engine, path, NodeKind::kLeaf);
  if (!node || !node->record || !node->record->HasPixels()) return nullptr;
  return node->record.get();
}

// Blends the clipped part of `child` into `set`.
void BlendChild(Engine& engine, LayerRecord& set, const LayerRecord& child, const LayerRecord* rule,
                const LayerRect& clip) {
  Compositor& comp = engine.compositor;
  BlendFamily family;
  ImageJobCode code;
  if (rule) {
    family = child.hasAlpha ? BlendFamily::kRuleAlpha : BlendFamily::kRule;
    code = child.hasAlpha ? ImageJobCode::kBlendRuleAlpha : ImageJobCode::kBlendRule;
  } else {
    family = child.hasAlpha ? BlendFamily::kAlpha : BlendFamily::kOpaque;
    code = child.hasAlpha ? ImageJobCode::kBlendAlpha : ImageJobCode::kBlendOpaque;
  }
  const int mode = child.blendMode >= 0 && child.blendMode < kBlendModeCount ? child.blendMode : 0;
  const int opacity = std::clamp<int>(child.opacity, 0, 256);
  const SelectedKernel& kernel =
      comp.kernels.Get(mode, family, opacity == 256 ? OpacityForm::kFull : OpacityForm::kPartial);
  BlendRowParams params;
  params.table = comp.tables.Mode(mode);
  params.opacity = opacity;
  params.tt = comp.tt.data();
  params.ruleLanes = &comp.ttLanes;

  struct Job {
    LayerRecord& set;
    const LayerRecord& child;
    const LayerRecord* rule;
    BlendRowFn fn;
    const BlendRowParams& params;
    int width, srcX, srcY, dstX, dstY;
    void Rows(int first, int end) const {
      for (int r = first; r < end; ++r) {
        uint8_t* dst = set.Row(dstY + r) + static_cast<size_t>(dstX) * 4;
        const uint8_t* src = child.Row(srcY + r) + static_cast<size_t>(srcX) * 4;
        const uint8_t* ruleRow = rule ? rule->Row(srcY + r) + static_cast<size_t>(srcX) * 4 : nullptr;
        fn(dst, src, ruleRow, width, params);
      }
    }
  };
  const Job job{set,
                child,
                rule,
                kernel.fn,
                params,
                static_cast<int>(clip.right - clip.left + 1),
                static_cast<int>(clip.left - child.x),
                static_cast<int>(clip.top - child.y),
                static_cast<int>(clip.left),
                static_cast<int>(clip.top)};
  // One pointer captured: the band function needs no allocation.
  const Job* j = &job;
  RunImageJob(engine, code, static_cast<int>(clip.bottom - clip.top + 1),
              [j](int, int first, int end) { j->Rows(first, end); });
  ++comp.layersBlended;
}

// What the loop over a set's children does with one child.
struct ChildPlan {
  bool draw = false;                   // blended into the set
  bool ruleError = false;              // its rule layer has another size (error 100310)
  LayerRect clip;                      // of the canvas
  LayerRecord* rule = nullptr;         // the rule drawn with, when its transition runs
};

ChildPlan PlanChild(Engine& engine, const LayerRecord& child, const LayerRect& dirty) {
  ChildPlan plan;
  if (child.visible == 0 || child.opacity <= 0) return plan;
  if (!child.ruleLayerName.empty() && child.ruleProgress == 0) return plan;
  if (!(child.x <= dirty.right && child.y <= dirty.bottom && child.x + child.width > dirty.left &&
        child.y + child.height > dirty.top)) {
    return plan;
  }
  if (child.textureMode != 0) return plan;
  if (!child.HasPixels()) return plan;
  plan.clip = {std::max(child.x, dirty.left), std::max(child.y, dirty.top), std::min(child.x + child.width - 1, dirty.right),
               std::min(child.y + child.height - 1, dirty.bottom)};
  LayerRecord* rule = FindRuleLayer(engine, child);
  if (rule && child.ruleProgress < 256) {
    if (rule->width != child.width || rule->height != child.height) {
      plan.ruleError = true;
      return plan;
    }
    plan.rule = rule;
  }
  plan.draw = true;
  return plan;
}

// What hides a layer's pixels from the layers below it.
enum class Hides : uint8_t {
  kNothing,
  kWhole,         // every pixel of its clip (a plain copy)
  kOpaqueGroups,  // its groups of 8 pixels whose alpha bytes are all 255 (`alpha`)
};

enum class ItemKind : uint8_t {
  kClear,  // zero over the dirty rectangle (no cover)
  kCopy,   // the cover, a plain copy
  kBlend,  // a layer through its kernel
};

// Transition weights of one layer of a batch.
struct RuleWeights {
  std::array<int32_t, 256> tt;
  RuleLanes lanes;
};

// One layer of a batch.
struct DrawItem {
  ItemKind kind = ItemKind::kBlend;
  Hides hides = Hides::kNothing;
  bool withNext = false;   // a cover drawn in one pass with the transition above it
  bool withBelow = false;  // that transition
  LayerRecord* layer = nullptr;
  const LayerRecord* rule = nullptr;
  // Where a sprite of the normal mode at full opacity draws and hides: it
  // leaves the canvas as it is wherever its alpha is 0.
  const AlphaRows* alpha = nullptr;
  const BlueBytes* blue = nullptr;  // of the rule, for a transition drawn with the cover below it
  LayerRect clip;
  BlendRowFn fn = nullptr;
  BlendRowParams params;
  ImageJobCode code = ImageJobCode::kBlendOpaque;
};

// One call of the drawing of a batch: what item `item` draws in canvas row
// y from column a to b.
enum class StepOp : uint8_t {
  kClear,           // zeros
  kCopy,            // the cover's pixels
  kRuleOver,        // the cover with the transition above it (item + 1) in one pass
  kRuleOverOpaque,  // the same where the cover's alpha bytes are all 255
  kBlend,           // the item's kernel
};
struct DrawStep {
  StepOp op;
  uint32_t item;
  int32_t y, a, b;
  bool operator==(const DrawStep&) const = default;
};

// What the steps of a batch follow from: the dirty rectangle and, per item,
// its kind, clip and place and what its pixels hide and draw. A plan keeps
// the facts it was made from alive, so that facts found afresh are another
// object: the same facts object means the same facts.
struct PlanItemKey {
  ItemKind kind;
  Hides hides;
  bool withNext, withBelow;
  LayerRect clip;
  int64_t x, y;
  int32_t width, height;
  const LayerFacts* facts;
  bool operator==(const PlanItemKey&) const = default;
};

struct KeptPlan {
  LayerRect dirty{0, 0, -1, -1};
  std::vector<PlanItemKey> items;
  std::vector<std::shared_ptr<LayerFacts>> facts;
  std::vector<std::vector<DrawStep>> bands;
  uint64_t lastUse = 0;
};
inline constexpr size_t kKeptPlans = 8;

}  // namespace

struct ComposeScratch {
  std::vector<DrawItem> items;
  std::vector<std::unique_ptr<RuleWeights>> weights;  // stable addresses for the items' params
  size_t weightsUsed = 0;
  // Per worker: the hidden maps of a band (see BatchRows::PlanBand).
  std::vector<std::vector<uint64_t>> maps;
  std::vector<std::vector<uint8_t>> anyHidden;
  // The steps of recent batches, run again while what they follow from holds.
  std::array<KeptPlan, kKeptPlans> plans;
  std::vector<PlanItemKey> keys;  // of the batch being drawn
  uint64_t batches = 0;
};

namespace {

ComposeScratch& Scratch(Compositor& comp) {
  if (!comp.scratch) comp.scratch = std::make_shared<ComposeScratch>();
  return *comp.scratch;
}

// Hidden maps hold a bit for each group of 8 canvas pixels (groups counted
// from the dirty rectangle's first), set where the group is hidden.

// Words of a map: at least kSmallMapWords (canvases up to 2048 pixels
// wide), so that small maps are copied and cleared whole, in a few moves.
inline constexpr size_t kSmallMapWords = 4;
size_t MapWords(int64_t groups) { return std::max(kSmallMapWords, static_cast<size_t>((groups + 63) >> 6)); }

// The first group from g on (at most end) whose bit is `hidden`.
int64_t NextGroup(const uint64_t* map, int64_t g, int64_t end, bool hidden) {
  while (g < end) {
    uint64_t word = map[g >> 6];
    if (!hidden) word = ~word;
    word &= ~0ull << (g & 63);
    if (word) return std::min(end, (g & ~int64_t{63}) + std::countr_zero(word));
    g = (g & ~int64_t{63}) + 64;
  }
  return end;
}

void HideGroups(uint64_t* map, int64_t g, int64_t end) {
  while (g < end) {
    const int64_t stop = std::min(end, (g | 63) + 1);
    const int64_t bits = stop - g;  // 1 to 64
    map[g >> 6] |= (bits == 64 ? ~0ull : (1ull << bits) - 1) << (g & 63);
    g = stop;
  }
}

// Calls run(from, to) for the runs of groups in [g, end) that are not
// hidden; a null map hides nothing.
template <class Run>
void ForEachOpenGroups(const uint64_t* map, int64_t g, int64_t end, Run&& run) {
  if (!map) {
    if (g < end) run(g, end);
    return;
  }
  while (g < end) {
    g = NextGroup(map, g, end, false);
    if (g >= end) break;
    const int64_t open = NextGroup(map, g, end, true);
    run(g, open);
    g = open;
  }
}

// Calls run(from, to) for the runs of pixels [s, e] (canvas x) outside
// hidden groups.
template <class Run>
void ForEachOpenRun(const uint64_t* map, int64_t firstGroup, int64_t s, int64_t e, Run&& run) {
  if (s > e) return;
  if (!map) {
    run(s, e);
    return;
  }
  ForEachOpenGroups(map, (s >> 3) - firstGroup, (e >> 3) - firstGroup + 1, [&](int64_t g0, int64_t g1) {
    run(std::max(s, (g0 + firstGroup) * 8), std::min(e, (g1 + firstGroup) * 8 - 1));
  });
}

// Whether the alpha bytes of `layer` are all 255 in canvas row y from
// span.left to span.right.
bool OpaqueThroughout(const AlphaRows& alpha, const LayerRecord& layer, int64_t y, const LayerRect& span) {
  for (const AlphaSpan& run : alpha.Opaque(static_cast<int>(y - layer.y))) {
    if (layer.x + run.first <= span.left && layer.x + run.last >= span.right) return true;
  }
  return false;
}

// Rows of a band: the canvas rows of a band and the layers' rows for it
// stay in the worker's cache from the first layer to the last, while every
// layer is still read in long runs that the processor can fetch ahead.
int BandRows(int64_t width) {
  constexpr int64_t kBandBytes = 256 * 1024;
  return static_cast<int>(std::clamp<int64_t>(kBandBytes / (width * 4), 8, 64));
}

// The rows of a batch, band by band. Planning a band looks at the layers
// from the top down to find what is hidden in each row and then lists, from
// the bottom up, the steps that draw what is not; running it takes the
// steps in order. A plan whose batch has not changed is run again without
// planning. Worker w of n takes bands w, w + n, w + 2n, ..., so that a
// sprite or a message window low on the screen does not load one worker.
struct BatchRows {
  LayerRecord& set;
  const LayerRect& dirty;
  const std::vector<DrawItem>& items;
  ComposeScratch& scratch;
  KeptPlan& plan;
  bool planned;  // the plan's steps hold for this batch
  BlendRuleOverFn ruleOver, ruleOverOpaque;
  int64_t firstGroup, groups;
  int bandRows, workers;

  void Worker(int worker) const {
    const int rows = static_cast<int>(dirty.bottom - dirty.top + 1);
    for (int first = worker * bandRows; first < rows; first += workers * bandRows) {
      std::vector<DrawStep>& steps = plan.bands[static_cast<size_t>(first / bandRows)];
#ifdef KORVAS_SELF_CHECKS
      if (planned) {
        std::vector<DrawStep> fresh;
        PlanBand(worker, first, std::min(rows, first + bandRows), fresh);
        if (fresh != steps) {
          std::fputs("korvas: a kept drawing plan differs from a fresh one\n", stderr);
          std::abort();
        }
      }
#endif
      if (!planned) {
        steps.clear();
        PlanBand(worker, first, std::min(rows, first + bandRows), steps);
      }
      for (const DrawStep& step : steps) Run(step);
    }
  }

  // Per row of the band: a hidden map for each item (what the items above
  // it hide) and one for the running map; a byte for each item and the
  // running map telling whether anything is hidden at all.
  void PlanBand(int worker, int first, int end, std::vector<DrawStep>& steps) const {
    const size_t n = items.size();
    const size_t words = MapWords(groups);
    uint64_t* maps = scratch.maps[static_cast<size_t>(worker)].data();
    uint8_t* anyHidden = scratch.anyHidden[static_cast<size_t>(worker)].data();
    auto map = [&](int r, size_t i) { return maps + (static_cast<size_t>(r - first) * (n + 1) + i) * words; };
    auto rowAny = [&](int r) { return anyHidden + static_cast<size_t>(r - first) * (n + 1); };
    auto copy = [&](uint64_t* to, const uint64_t* from) {
      if (words <= kSmallMapWords) {
        std::memcpy(to, from, kSmallMapWords * 8);  // a fixed size: a few moves, no call
      } else {
        std::memcpy(to, from, words * 8);
      }
    };
    // The rows of the band an item covers.
    auto rowsOf = [&](const DrawItem& item, int& from, int& to) {
      from = static_cast<int>(std::max<int64_t>(first, item.clip.top - dirty.top));
      to = static_cast<int>(std::min<int64_t>(end, item.clip.bottom - dirty.top + 1));
    };
    for (int r = first; r < end; ++r) rowAny(r)[n] = 0;
    for (size_t i = n; i-- > 1;) {
      const DrawItem& item = items[i];
      int from, to;
      rowsOf(item, from, to);
      for (int r = from; r < to; ++r) {
        uint8_t* any = rowAny(r);
        uint64_t* hidden = map(r, n);
        any[i] = any[n];
        if (any[n]) copy(map(r, i), hidden);
        if (item.hides != Hides::kNothing && Hide(item, dirty.top + r, hidden, any[n])) any[n] = 1;
      }
    }
    for (int r = first; r < end; ++r) {
      uint8_t* any = rowAny(r);
      any[0] = any[n];
      if (any[n]) copy(map(r, 0), map(r, n));
    }
    for (size_t i = 0; i < n; ++i) {
      const DrawItem& item = items[i];
      if (item.withBelow) continue;
      int from, to;
      rowsOf(item, from, to);
      for (int r = from; r < to; ++r) {
        PlanRow(i, dirty.top + r, rowAny(r)[i] ? map(r, i) : nullptr, steps);
      }
    }
  }

  // Marks in `hidden` what `item` hides in row y; true when the map holds
  // anything. Without `any` it holds nothing yet and is cleared first.
  bool Hide(const DrawItem& item, int64_t y, uint64_t* hidden, bool any) const {
    const LayerRect& clip = item.clip;
    auto hide = [&](int64_t s, int64_t e) {  // the groups wholly inside canvas pixels s..e
      const int64_t g0 = ((s + 7) >> 3) - firstGroup, g1 = ((e + 1) >> 3) - firstGroup;
      if (g0 >= g1) return;
      if (!any) {
        const size_t words = MapWords(groups);
        if (words <= kSmallMapWords) {
          std::memset(hidden, 0, kSmallMapWords * 8);
        } else {
          std::memset(hidden, 0, words * 8);
        }
        any = true;
      }
      HideGroups(hidden, g0, g1);
    };
    if (item.hides == Hides::kWhole) {
      hide(clip.left, clip.right);
      return any;
    }
    // With alpha, the last pixel of an odd row keeps the canvas's alpha
    // byte, so it hides nothing.
    const int64_t last = (clip.right - clip.left + 1) % 2 == 1 ? clip.right - 1 : clip.right;
    const LayerRecord& layer = *item.layer;
    for (const AlphaSpan& run : item.alpha->Opaque(static_cast<int>(y - layer.y))) {
      hide(std::max(clip.left, layer.x + run.first), std::min(last, layer.x + run.last));
    }
    return any;
  }

  // The steps of item i in row y, outside what `map` hides.
  void PlanRow(size_t i, int64_t y, const uint64_t* map, std::vector<DrawStep>& steps) const {
    const DrawItem& item = items[i];
    const LayerRect& clip = item.clip;
    auto step = [&](StepOp op, int64_t a, int64_t b) {
      steps.push_back({op, static_cast<uint32_t>(i), static_cast<int32_t>(y), static_cast<int32_t>(a),
                       static_cast<int32_t>(b)});
    };
    switch (item.kind) {
      case ItemKind::kClear:
        ForEachOpenRun(map, firstGroup, clip.left, clip.right, [&](int64_t a, int64_t b) { step(StepOp::kClear, a, b); });
        return;
      case ItemKind::kCopy: {
        auto copy = [&](int64_t a, int64_t b) {
          if (a <= b) step(StepOp::kCopy, a, b);
        };
        const DrawItem* next = i + 1 < items.size() ? &items[i + 1] : nullptr;
        if (!item.withNext || y < next->clip.top || y > next->clip.bottom) {
          ForEachOpenRun(map, firstGroup, clip.left, clip.right, copy);
          return;
        }
        const LayerRect& over = next->clip;
        // Where the cover's alpha is 255 throughout, a pixel the transition
        // shows fully needs nothing of the cover.
        const StepOp blend = item.alpha && OpaqueThroughout(*item.alpha, *item.layer, y, over) ? StepOp::kRuleOverOpaque
                                                                                               : StepOp::kRuleOver;
        ForEachOpenRun(map, firstGroup, clip.left, clip.right, [&](int64_t a, int64_t b) {
          copy(a, std::min(b, over.left - 1));
          const int64_t s = std::max(a, over.left), e = std::min(b, over.right);
          if (s <= e) step(blend, s, e);
          copy(std::max(a, over.right + 1), b);
        });
        return;
      }
      case ItemKind::kBlend: {
        const LayerRecord& layer = *item.layer;
        int64_t from = clip.left, to = clip.right;
        if (item.alpha) {
          // Only what the row draws is read, but the last pixel of an odd
          // row has a formula of its own that may change the canvas.
          const AlphaSpan drawn = item.alpha->drawn[static_cast<size_t>(y - layer.y)];
          from = drawn.Empty() ? clip.right + 1 : std::max(from, layer.x + drawn.first);
          to = std::min(to, layer.x + drawn.last);
          if ((clip.right - clip.left) % 2 == 0) {
            from = std::min(from, clip.right);
            to = clip.right;
          }
        }
        ForEachOpenRun(map, firstGroup, from, to, [&](int64_t a, int64_t b) {
          // Keep the pixel pairs of the whole clipped row: start on the
          // first pixel of a pair, end on the second or at the row's end,
          // so that only the row's own odd last pixel gets the plain
          // formula. The pixels added are hidden: drawing them changes
          // nothing.
          a -= (a - clip.left) & 1;
          if ((b - clip.left) % 2 == 0 && b < clip.right) ++b;
          // Whole blocks of 8 where the row goes on: what follows a run is
          // hidden, or transparent in a sprite that draws nothing there, so
          // the vector row needs no scalar end.
          b = std::min(clip.right, a + ((b - a + 8) & ~int64_t{7}) - 1);
          step(StepOp::kBlend, a, b);
        });
        return;
      }
    }
  }

  void Run(const DrawStep& step) const {
    const DrawItem& item = items[step.item];
    uint8_t* row = set.Row(step.y) + static_cast<size_t>(step.a) * 4;
    const int width = step.b - step.a + 1;
    // Where column a of canvas row y lies in `layer`.
    auto at = [&](const LayerRecord& layer) {
      return layer.Row(static_cast<int>(step.y - layer.y)) + (step.a - layer.x) * 4;
    };
    switch (step.op) {
      case StepOp::kClear:
        std::memset(row, 0, static_cast<size_t>(width) * 4);
        return;
      case StepOp::kCopy:
        std::memcpy(row, at(*item.layer), static_cast<size_t>(width) * 4);
        return;
      case StepOp::kRuleOver:
      case StepOp::kRuleOverOpaque: {
        const DrawItem& next = items[step.item + 1u];
        const LayerRecord& top = *next.layer;
        const uint8_t* rule = next.blue->Row(static_cast<int>(step.y - top.y)) + (step.a - top.x);
        (step.op == StepOp::kRuleOver ? ruleOver : ruleOverOpaque)(row, at(*item.layer), at(top), rule, width,
                                                                   next.params);
        return;
      }
      case StepOp::kBlend: {
        // A rule image has the layer's size and is read in the layer's own
        // rows and columns.
        const LayerRecord& layer = *item.layer;
        const uint8_t* rule =
            item.rule ? item.rule->Row(static_cast<int>(step.y - layer.y)) + (step.a - layer.x) * 4 : nullptr;
        item.fn(row, at(layer), rule, width, item.params);
        return;
      }
    }
  }
};

// What the steps of the batch follow from (see PlanItemKey).
void KeyOf(const std::vector<DrawItem>& items, std::vector<PlanItemKey>& keys) {
  keys.clear();
  for (const DrawItem& item : items) {
    PlanItemKey key{item.kind, item.hides, item.withNext, item.withBelow, item.clip, 0, 0, 0, 0, nullptr};
    if (item.layer) {
      key.x = item.layer->x;
      key.y = item.layer->y;
      key.width = item.layer->width;
      key.height = item.layer->height;
      if (item.alpha) key.facts = item.layer->facts.get();
    }
    keys.push_back(key);
  }
}

// The kept plan of this batch, or the least recently used one emptied for
// it; `planned` tells which.
KeptPlan& PlanFor(ComposeScratch& scratch, const LayerRect& dirty, bool& planned) {
  std::vector<PlanItemKey>& keys = scratch.keys;
  KeyOf(scratch.items, keys);
  const uint64_t use = ++scratch.batches;
  KeptPlan* oldest = &scratch.plans[0];
  for (KeptPlan& plan : scratch.plans) {
    if (plan.dirty == dirty && plan.items == keys) {
      plan.lastUse = use;
      planned = true;
      return plan;
    }
    if (plan.lastUse < oldest->lastUse) oldest = &plan;
  }
  planned = false;
  oldest->dirty = dirty;
  oldest->items.swap(keys);  // the old keys' room serves the next batch
  oldest->facts.clear();
  for (const DrawItem& item : scratch.items) {
    if (item.alpha) oldest->facts.push_back(item.layer->facts);
  }
  oldest->lastUse = use;
  return *oldest;
}

// Draws the batch of layers gathered so far and empties it.
void DrawBatch(Engine& engine, LayerRecord& set, const LayerRect& dirty) {
  Compositor& comp = engine.compositor;
  ComposeScratch& scratch = Scratch(comp);
  if (scratch.items.empty()) return;
  const int64_t firstGroup = dirty.left >> 3;
  const int64_t groups = (dirty.right >> 3) - firstGroup + 1;
  const size_t n = scratch.items.size();
  const int workers = std::max(1, engine.workers.count);
  const int bandRows = BandRows(dirty.right - dirty.left + 1);
  const size_t w = static_cast<size_t>(workers);
  if (scratch.maps.size() < w) {
    scratch.maps.resize(w);
    scratch.anyHidden.resize(w);
  }
  for (size_t k = 0; k < w; ++k) {
    scratch.maps[k].resize(static_cast<size_t>(bandRows) * (n + 1) * MapWords(groups));
    scratch.anyHidden[k].resize(static_cast<size_t>(bandRows) * (n + 1));
  }
  bool planned = false;
  KeptPlan& plan = PlanFor(scratch, dirty, planned);
  const int rows = static_cast<int>(dirty.bottom - dirty.top + 1);
  plan.bands.resize(static_cast<size_t>((rows + bandRows - 1) / bandRows));
  const BatchRows job{set,        dirty,  scratch.items, scratch, plan,   planned, comp.kernels.ruleOver,
                      comp.kernels.ruleOverOpaque, firstGroup, groups, bandRows, workers};
  const BatchRows* j = &job;
  // One unit of the job per worker; each takes its own bands.
  RunImageJob(engine, scratch.items.back().code, workers, [j](int worker, int, int) { j->Worker(worker); });
  for (const DrawItem& item : scratch.items) {
    if (item.kind != ItemKind::kClear) ++comp.layersBlended;
  }
  scratch.items.clear();
  scratch.weightsUsed = 0;
}

// Adds `child` (planned, not drawn over the set's own canvas) to the batch.
void AddToBatch(Engine& engine, LayerRecord& child, const ChildPlan& plan, bool isCover) {
  Compositor& comp = engine.compositor;
  ComposeScratch& scratch = Scratch(comp);
  DrawItem item;
  item.layer = &child;
  item.clip = plan.clip;
  if (isCover) {
    item.kind = ItemKind::kCopy;
    item.hides = Hides::kWhole;
    scratch.items.push_back(item);
    return;
  }
  const LayerRecord* rule = plan.rule;
  item.rule = rule;
  BlendFamily family;
  if (rule) {
    family = child.hasAlpha ? BlendFamily::kRuleAlpha : BlendFamily::kRule;
    item.code = child.hasAlpha ? ImageJobCode::kBlendRuleAlpha : ImageJobCode::kBlendRule;
  } else {
    family = child.hasAlpha ? BlendFamily::kAlpha : BlendFamily::kOpaque;
    item.code = child.hasAlpha ? ImageJobCode::kBlendAlpha : ImageJobCode::kBlendOpaque;
  }
  const int mode = child.blendMode >= 0 && child.blendMode < kBlendModeCount ? child.blendMode : 0;
  const int opacity = std::clamp<int>(child.opacity, 0, 256);
  item.fn = comp.kernels.Get(mode, family, opacity == 256 ? OpacityForm::kFull : OpacityForm::kPartial).fn;
  item.params.table = comp.tables.Mode(mode);
  item.params.opacity = opacity;
  if (rule) {
    if (scratch.weightsUsed == scratch.weights.size()) scratch.weights.push_back(std::make_unique<RuleWeights>());
    RuleWeights& w = *scratch.weights[scratch.weightsUsed++];
    BuildTransitionWeights(std::max<int>(child.ruleProgress, 0), child.ruleVagueness, opacity, w.tt.data());
    BuildRuleLanes(w.tt.data(), w.lanes);
    item.params.tt = w.tt.data();
    item.params.ruleLanes = &w.lanes;
  }
  if (mode == 0 && opacity == 256 && !rule) item.hides = child.hasAlpha ? Hides::kOpaqueGroups : Hides::kWhole;
  if (item.hides == Hides::kOpaqueGroups) item.alpha = &AlphaRowsOf(child, comp.kernels.alphaGroups);
  if (rule && mode == 0 && !child.hasAlpha && scratch.items.size() == 1 && scratch.items[0].kind == ItemKind::kCopy) {
    scratch.items[0].withNext = true;
    scratch.items[0].alpha = &AlphaRowsOf(*scratch.items[0].layer, comp.kernels.alphaGroups);
    item.withBelow = true;
    item.blue = &BlueBytesOf(*plan.rule);
  }
  scratch.items.push_back(item);
}

}  // namespace

void SelectBlendKernels(Engine& engine) {
  Compositor& comp = engine.compositor;
  if (comp.tables.modes.empty()) BuildBlendTables(comp.tables);
  comp.cpu = DetectCpuFeatures();
  comp.simdDisabled = SimdDisabledByEnvironment();
#if defined(__x86_64__) || defined(__i386__)
  const bool sse = comp.cpu.sse, sse2 = comp.cpu.sse2;
#else
  // Other processors draw the SSE level (64-bit ARM with its NEON rows).
  const bool sse = true, sse2 = true;
#endif
  const bool sseLevel = (sse && comp.settings.allowSse) || (sse2 && comp.settings.allowSse2);
  const BlendLevel level = sseLevel ? BlendLevel::kSse : BlendLevel::kBaseline;
  const bool vector = sseLevel && !comp.simdDisabled && comp.cpu.Top() != KernelIsa::kScalar;
  SelectKernels(comp.kernels, level, vector ? comp.cpu.Top() : KernelIsa::kScalar);
  Trace(engine, "blend kernels: level %d, normal alpha row %s (%s)", static_cast<int>(level),
        comp.kernels.Get(0, BlendFamily::kAlpha, OpacityForm::kFull).name,
        IsaName(comp.kernels.Get(0, BlendFamily::kAlpha, OpacityForm::kFull).isa));
}

void BuildTransitionWeights(int progress, int vagueness, int opacity, int32_t* tt) {
  const int64_t p = progress, c = vagueness;
  for (int v = 0; v < 256; ++v) {
    int64_t w;
    if (c == 256) {
      w = v >= 256 - p ? 256 : 0;
    } else {
      w = std::min<int64_t>(255, ((v * c) >> 1) + (c >> 1) * p + p - 128 * c) + 1;
    }
    tt[v] = static_cast<int32_t>((opacity * w) >> 8);
  }
}

int ComposeSet(Engine& engine, LayerNode* node, int nested) {
  if (!node || !node->record) return 0;
  LayerRecord& set = *node->record;
  set.hasAlpha = static_cast<uint8_t>(1 - nested);
  if (!set.HasPixels() || !set.dirtyValid) return 0;

  LayerRect& dirty = set.dirtyRect;
  dirty.left = std::max<int64_t>(dirty.left, 0);
  dirty.top = std::max<int64_t>(dirty.top, 0);
  dirty.right = std::min<int64_t>(dirty.right, set.width - 1);
  dirty.bottom = std::min<int64_t>(dirty.bottom, set.height - 1);
  set.updateRect.left = std::min(set.updateRect.left, dirty.left);
  set.updateRect.top = std::min(set.updateRect.top, dirty.top);
  set.updateRect.right = std::max(set.updateRect.right, dirty.right);
  set.updateRect.bottom = std::max(set.updateRect.bottom, dirty.bottom);
  if (set.fullRedraw) {
    set.fullRedraw = 0;
    set.updateRect = {0, 0, set.width - 1, set.height - 1};
  }
  if (dirty.left > dirty.right || dirty.top > dirty.bottom) return 0;

  LayerNode* start = nullptr;
  bool coverFound = false;
  for (LayerNode* c = node->lastChild; c; c = c->prevSibling) {
    if (c->record && IsCover(*c->record, dirty)) {
      start = c;
      coverFound = true;
      break;
    }
  }
  if (!start) {
    start = node->firstChild;  // over the clear, drawn with the first batch
  } else {
    // Sets hidden under the cover still bring their own canvases up to
    // date, or their changes would be lost with this frame's dirty marks.
    for (LayerNode* c = node->firstChild; c != start; c = c->nextSibling) {
      if (c->isGroup && ComposeSet(engine, c, 1) != 0) return -1;
    }
  }

  // The layers are drawn in batches; a child set ends one, since its
  // compose must see the layers below it drawn (and may fail), and so does
  // a layer that reads the set's own canvas.
  ComposeScratch& scratch = Scratch(engine.compositor);
  scratch.items.clear();
  scratch.weightsUsed = 0;
  if (!coverFound) {
    DrawItem clear;
    clear.kind = ItemKind::kClear;
    clear.clip = dirty;
    scratch.items.push_back(clear);
  }
  for (LayerNode* c = start; c; c = c->nextSibling) {
    if (!c->record) continue;
    if (c->isGroup) {
      DrawBatch(engine, set, dirty);
      if (ComposeSet(engine, c, 1) != 0) return -1;
    }
    LayerRecord& child = *c->record;
    const ChildPlan plan = PlanChild(engine, child, dirty);
    if (plan.ruleError) {
      DrawBatch(engine, set, dirty);
      const LayerRecord* rule = FindRuleLayer(engine, child);
      std::string ruleName = child.ruleLayerName;
      ReportError(engine, kErrorRuleSize, Fatal::kYes, c->name, child.width, child.height, ruleName, rule->width,
                  rule->height);
      return -1;
    }
    if (!plan.draw) continue;
    const LayerRecord* rule = plan.rule;
    if (child.pixels.data() == set.pixels.data() || (rule && rule->pixels.data() == set.pixels.data())) {
      DrawBatch(engine, set, dirty);
      if (rule) {
        BuildTransitionWeights(std::max<int>(child.ruleProgress, 0), child.ruleVagueness,
                               std::clamp<int>(child.opacity, 0, 256), engine.compositor.tt.data());
        BuildRuleLanes(engine.compositor.tt.data(), engine.compositor.ttLanes);
      }
      BlendChild(engine, set, child, rule, plan.clip);
    } else {
      AddToBatch(engine, child, plan, c == start && coverFound);
    }
    c->record->composedFlag = 1;
  }
  DrawBatch(engine, set, dirty);
  return 0;
}

bool RenderGameWindow(Engine& engine, int index) {
  if (index < 0 || index > 3) return false;
  LayerNode* root = engine.windows.slots[static_cast<size_t>(index)].layerSet;
  if (!root || !root->record || !root->record->needsCompose) return engine.run.quit;
  if (ComposeSet(engine, root, 0) != 0) return true;
  return engine.run.quit;
}

}  // namespace korvas
