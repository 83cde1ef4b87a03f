#include "graphics/compositor.h"
#include "base/simd_switch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/engine.h"
#include "graphics/layer.h"

namespace korvas {
namespace {

const char* IsaName(KernelIsa isa) {
  switch (isa) {
    case KernelIsa::kScalar: return "scalar";
    case KernelIsa::kSse2: return "SSE2";
    case KernelIsa::kAvx2: return "AVX2";
  }
  return "";
}

bool IsCover(const LayerRecord& c, const LayerRect& dirty) {
  return c.visible == 1 && c.blendMode == 0 && c.opacity == 256 && c.hasAlpha == 0 &&
         (c.ruleLayerName.empty() || c.ruleProgress == 256) && c.x <= dirty.left && c.y <= dirty.top &&
         c.x + c.width - 1 >= dirty.right && c.y + c.height - 1 >= dirty.bottom;
}

// The rule layer of a child, or null when it has none that can be used.
const LayerRecord* FindRuleLayer(Engine& engine, const LayerRecord& child) {
  if (child.ruleLayerName.empty()) return nullptr;
  std::string path;
  if (!ResolveLayerPath(engine.layers.currentPath, child.ruleLayerName, path)) return nullptr;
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
  const LayerRecord* rule = nullptr;   // the rule drawn with, when its transition runs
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
  const LayerRecord* rule = FindRuleLayer(engine, child);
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

// The cover of a set is a plain copy of an opaque layer over the whole
// dirty rectangle. Layers drawn above it that write their own pixels
// whatever lies below (plain copies, and the opaque pixels of normal layers
// with alpha at full opacity) hide it: there it is neither copied nor
// blended over. `covered` holds, per dirty row, a byte for each group of 8
// canvas pixels (groups counted from x = 0) that such a layer hides whole.
struct Occlusion {
  int64_t top = 0, firstGroup = 0, groups = 0;
  const uint8_t* covered = nullptr;  // null: nothing is hidden

  // Calls run(from, to) for the runs of pixels [s, e] of row y outside
  // hidden groups.
  template <class Run>
  void ForEachOpenRun(int64_t y, int64_t s, int64_t e, Run&& run) const {
    if (s > e) return;
    if (!covered) {
      run(s, e);
      return;
    }
    const uint8_t* map = covered + (y - top) * groups - firstGroup;  // indexed by group number
    const int64_t lastGroup = e >> 3;
    for (int64_t g = s >> 3; g <= lastGroup;) {
      g = SkipWhile(map, g, lastGroup, 1);
      if (g > lastGroup) break;
      const int64_t end = SkipWhile(map, g, lastGroup, 0);
      run(std::max(s, g * 8), std::min(e, end * 8 - 1));
      g = end;
    }
  }

 private:
  // The first group from g on (at most last + 1) whose byte is not `value`,
  // eight groups at a time where it can.
  static int64_t SkipWhile(const uint8_t* map, int64_t g, int64_t last, uint8_t value) {
    const uint64_t all = value * 0x0101010101010101ull;
    for (uint64_t word; g + 8 <= last + 1; g += 8) {
      std::memcpy(&word, map + g, 8);
      if (word != all) break;
    }
    while (g <= last && map[g] == value) ++g;
    return g;
  }
};

// Finds what the layers above the cover `start` hide of it. Only layers
// certain to be drawn count: the look stops at a child set (its compose may
// fail) and at a layer whose rule has another size (drawing ends there); a
// layer that reads the canvas's own pixels turns the occlusion off.
Occlusion FindOcclusion(Engine& engine, const LayerRecord& set, LayerNode* start, const LayerRect& dirty) {
  Compositor& comp = engine.compositor;
  Occlusion occ;
  occ.top = dirty.top;
  occ.firstGroup = dirty.left >> 3;
  occ.groups = (dirty.right >> 3) - occ.firstGroup + 1;
  const int64_t rows = dirty.bottom - dirty.top + 1;
  bool any = false;
  auto mark = [&](int64_t y) {
    if (!any) {
      comp.covered.assign(static_cast<size_t>(rows * occ.groups), 0);
      any = true;
    }
    return comp.covered.data() + (y - occ.top) * occ.groups - occ.firstGroup;
  };
  for (LayerNode* c = start->nextSibling; c; c = c->nextSibling) {
    if (!c->record) continue;
    if (c->isGroup) break;
    const LayerRecord& child = *c->record;
    const ChildPlan plan = PlanChild(engine, child, dirty);
    if (plan.ruleError) break;
    if (!plan.draw) continue;
    if (child.pixels.data() == set.pixels.data() || (plan.rule && plan.rule->pixels.data() == set.pixels.data())) {
      return {};
    }
    const int mode = child.blendMode >= 0 && child.blendMode < kBlendModeCount ? child.blendMode : 0;
    if (mode != 0 || child.opacity < 256 || plan.rule) continue;
    const LayerRect& clip = plan.clip;
    // Whole groups inside the clip; with alpha, the last pixel of an odd
    // row keeps the canvas's alpha byte, so it hides nothing.
    const int64_t last = child.hasAlpha && (clip.right - clip.left + 1) % 2 == 1 ? clip.right - 1 : clip.right;
    const int64_t firstGroup = (clip.left + 7) >> 3, endGroup = (last + 1) >> 3;
    if (firstGroup >= endGroup) continue;
    for (int64_t y = clip.top; y <= clip.bottom; ++y) {
      uint8_t* row = mark(y);
      if (!child.hasAlpha) {
        std::memset(row + firstGroup, 1, static_cast<size_t>(endGroup - firstGroup));
        continue;
      }
      const uint8_t* src = child.Row(static_cast<int>(y - child.y)) + static_cast<size_t>(firstGroup * 8 - child.x) * 4;
      comp.kernels.opaqueGroups(src, static_cast<int>(endGroup - firstGroup), row + firstGroup);
    }
  }
  if (any) occ.covered = comp.covered.data();
  return occ;
}

// The cover's copy waits for the next layer drawn: when that is a normal
// transition without alpha, the two are drawn in one pass, the transition's
// rows reading the cover's pixels where they would read the canvas.
struct PendingCover {
  const LayerRecord* layer = nullptr;
  LayerRect clip;
};

// Copies the cover's pixels [left, right] of canvas row y outside the
// hidden groups; `dst` and `from` are indexed by canvas x.
void CopyCoverRow(uint8_t* dst, const uint8_t* from, const Occlusion& occ, int64_t y, int64_t left, int64_t right) {
  occ.ForEachOpenRun(y, left, right, [&](int64_t a, int64_t b) {
    std::memcpy(dst + a * 4, from + a * 4, static_cast<size_t>(b - a + 1) * 4);
  });
}

// The cover's copy (a plain copy: it is opaque, normal and at full
// opacity) outside the hidden groups.
void DrawCover(Engine& engine, LayerRecord& set, PendingCover& cover, const Occlusion& occ) {
  if (!cover.layer) return;
  struct Job {
    LayerRecord& set;
    const LayerRecord& base;
    const LayerRect& clip;
    const Occlusion& occ;
    void Rows(int first, int end) const {
      for (int r = first; r < end; ++r) {
        const int64_t y = clip.top + r;
        CopyCoverRow(set.Row(static_cast<int>(y)), base.Row(static_cast<int>(y - base.y)) - base.x * 4, occ, y,
                     clip.left, clip.right);
      }
    }
  };
  const Job job{set, *cover.layer, cover.clip, occ};
  const Job* j = &job;
  RunImageJob(engine, ImageJobCode::kBlendOpaque, static_cast<int>(cover.clip.bottom - cover.clip.top + 1),
              [j](int, int first, int end) { j->Rows(first, end); });
  ++engine.compositor.layersBlended;
  cover.layer = nullptr;
}

bool CanDrawOverCover(const LayerRecord& set, const PendingCover& cover, const LayerRecord& child,
                      const LayerRecord* rule) {
  return cover.layer && rule && !child.hasAlpha && child.blendMode == 0 && child.pixels.data() != set.pixels.data() &&
         rule->pixels.data() != set.pixels.data() && cover.layer->pixels.data() != set.pixels.data();
}

// The cover's copy and the transition `child` (whose clip lies inside the
// cover's) in one job over the cover's rows, outside the hidden groups.
void DrawTransitionOverCover(Engine& engine, LayerRecord& set, PendingCover& cover, const Occlusion& occ,
                             const LayerRecord& child, const LayerRecord& rule, const LayerRect& clip) {
  Compositor& comp = engine.compositor;
  const int opacity = std::clamp<int>(child.opacity, 0, 256);
  BlendRowParams params;
  params.table = comp.tables.Mode(0);
  params.opacity = opacity;
  params.tt = comp.tt.data();
  params.ruleLanes = &comp.ttLanes;

  struct Job {
    LayerRecord& set;
    const LayerRecord& base;  // the cover
    const LayerRect& baseClip;
    const Occlusion& occ;
    const LayerRecord& child;
    const LayerRecord& rule;
    const LayerRect& clip;
    BlendRuleOverFn fn;
    const BlendRowParams& params;
    void Rows(int first, int end) const {
      for (int r = first; r < end; ++r) {
        const int64_t y = baseClip.top + r;
        uint8_t* dst = set.Row(static_cast<int>(y));
        const uint8_t* from = base.Row(static_cast<int>(y - base.y)) - base.x * 4;
        if (y < clip.top || y > clip.bottom) {
          CopyCoverRow(dst, from, occ, y, baseClip.left, baseClip.right);
          continue;
        }
        const int sy = static_cast<int>(y - child.y);
        const uint8_t* src = child.Row(sy) - child.x * 4;
        const uint8_t* ruleRow = rule.Row(sy) - child.x * 4;
        CopyCoverRow(dst, from, occ, y, baseClip.left, clip.left - 1);
        occ.ForEachOpenRun(y, clip.left, clip.right, [&](int64_t a, int64_t b) {
          fn(dst + a * 4, from + a * 4, src + a * 4, ruleRow + a * 4, static_cast<int>(b - a + 1), params);
        });
        CopyCoverRow(dst, from, occ, y, clip.right + 1, baseClip.right);
      }
    }
  };
  const Job job{set, *cover.layer, cover.clip, occ, child, rule, clip, comp.kernels.ruleOver, params};
  const Job* j = &job;
  RunImageJob(engine, ImageJobCode::kBlendRule, static_cast<int>(cover.clip.bottom - cover.clip.top + 1),
              [j](int, int first, int end) { j->Rows(first, end); });
  comp.layersBlended += 2;
  cover.layer = nullptr;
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
  // Other processors have only the scalar rows; they draw the SSE level.
  const bool sse = true, sse2 = true;
#endif
  const bool sseLevel = (sse && comp.settings.allowSse) || (sse2 && comp.settings.allowSse2);
  const BlendLevel level = sseLevel ? BlendLevel::kSse : BlendLevel::kBaseline;
  const bool vector = sseLevel && !comp.simdDisabled && comp.cpu.sse2;
  SelectKernels(comp.kernels, level, vector, vector && comp.cpu.avx2);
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
    const size_t bytes = static_cast<size_t>(dirty.right - dirty.left + 1) * 4;
    for (int64_t y = dirty.top; y <= dirty.bottom; ++y) {
      std::memset(set.Row(static_cast<int>(y)) + dirty.left * 4, 0, bytes);
    }
    start = node->firstChild;
  } else {
    // Sets hidden under the cover still bring their own canvases up to
    // date, or their changes would be lost with this frame's dirty marks.
    for (LayerNode* c = node->firstChild; c != start; c = c->nextSibling) {
      if (c->isGroup && ComposeSet(engine, c, 1) != 0) return -1;
    }
  }

  const Occlusion occ = coverFound ? FindOcclusion(engine, set, start, dirty) : Occlusion{};
  PendingCover cover;
  for (LayerNode* c = start; c; c = c->nextSibling) {
    if (!c->record) continue;
    if (c->isGroup) {
      DrawCover(engine, set, cover, occ);
      if (ComposeSet(engine, c, 1) != 0) return -1;
    }
    const LayerRecord& child = *c->record;
    const ChildPlan plan = PlanChild(engine, child, dirty);
    if (plan.ruleError) {
      DrawCover(engine, set, cover, occ);
      const LayerRecord* rule = FindRuleLayer(engine, child);
      std::string ruleName = child.ruleLayerName;
      ReportError(engine, kErrorRuleSize, Fatal::kYes, c->name, child.width, child.height, ruleName, rule->width,
                  rule->height);
      return -1;
    }
    if (!plan.draw) continue;
    const LayerRecord* rule = plan.rule;
    if (rule) {
      BuildTransitionWeights(std::max<int>(child.ruleProgress, 0), child.ruleVagueness,
                             std::clamp<int>(child.opacity, 0, 256), engine.compositor.tt.data());
      BuildRuleLanes(engine.compositor.tt.data(), engine.compositor.ttLanes);
    }
    if (c == start && coverFound) {
      cover = {&child, plan.clip};
    } else if (CanDrawOverCover(set, cover, child, rule)) {
      DrawTransitionOverCover(engine, set, cover, occ, child, *rule, plan.clip);
    } else {
      DrawCover(engine, set, cover, occ);
      BlendChild(engine, set, child, rule, plan.clip);
    }
    c->record->composedFlag = 1;
  }
  DrawCover(engine, set, cover, occ);
  return 0;
}

bool RenderGameWindow(Engine& engine, int index) {
  if (index < 0 || index > 3) return false;
  LayerNode* root = engine.windows.slots[static_cast<size_t>(index)].layerSet;
  if (!root || !root->record || !root->record->needsCompose) return engine.quit;
  if (ComposeSet(engine, root, 0) != 0) return true;
  return engine.quit;
}

}  // namespace korvas
