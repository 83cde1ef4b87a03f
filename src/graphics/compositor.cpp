#include "graphics/compositor.h"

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

// The cover of a set is a plain copy of an opaque layer over the whole
// dirty rectangle. Its copy waits for the next layer drawn: when that is a
// normal transition without alpha, the two are drawn in one pass, the
// transition's rows reading the cover's pixels where they would read the
// canvas.
struct PendingCover {
  const LayerRecord* layer = nullptr;
  LayerRect clip;
};

void DrawCover(Engine& engine, LayerRecord& set, PendingCover& cover) {
  if (!cover.layer) return;
  BlendChild(engine, set, *cover.layer, nullptr, cover.clip);
  cover.layer = nullptr;
}

bool CanDrawOverCover(const LayerRecord& set, const PendingCover& cover, const LayerRecord& child,
                      const LayerRecord* rule) {
  return cover.layer && rule && !child.hasAlpha && child.blendMode == 0 && child.pixels.data() != set.pixels.data() &&
         rule->pixels.data() != set.pixels.data() && cover.layer->pixels.data() != set.pixels.data();
}

// The cover's copy and the transition `child` (whose clip lies inside the
// cover's) in one job over the cover's rows.
void DrawTransitionOverCover(Engine& engine, LayerRecord& set, PendingCover& cover, const LayerRecord& child,
                             const LayerRecord& rule, const LayerRect& clip) {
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
    const LayerRecord& child;
    const LayerRecord& rule;
    const LayerRect& clip;
    BlendRuleOverFn fn;
    const BlendRowParams& params;
    void Rows(int first, int end) const {
      const size_t baseLeft = static_cast<size_t>(baseClip.left - base.x) * 4;
      const size_t rowBytes = static_cast<size_t>(baseClip.right - baseClip.left + 1) * 4;
      const size_t before = static_cast<size_t>(clip.left - baseClip.left) * 4;
      const size_t inside = static_cast<size_t>(clip.right - clip.left + 1) * 4;
      const size_t srcLeft = static_cast<size_t>(clip.left - child.x) * 4;
      for (int r = first; r < end; ++r) {
        const int y = static_cast<int>(baseClip.top) + r;
        uint8_t* dst = set.Row(y) + static_cast<size_t>(baseClip.left) * 4;
        const uint8_t* from = base.Row(y - static_cast<int>(base.y)) + baseLeft;
        if (y < clip.top || y > clip.bottom) {
          std::memcpy(dst, from, rowBytes);
          continue;
        }
        const int sy = y - static_cast<int>(child.y);
        std::memcpy(dst, from, before);
        fn(dst + before, from + before, child.Row(sy) + srcLeft, rule.Row(sy) + srcLeft,
           static_cast<int>(clip.right - clip.left + 1), params);
        std::memcpy(dst + before + inside, from + before + inside, rowBytes - before - inside);
      }
    }
  };
  const Job job{set, *cover.layer, cover.clip, child, rule, clip, comp.kernels.ruleOver, params};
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
  const char* disable = std::getenv("KORVAS_DISABLE_SIMD");
  comp.simdDisabled = disable && *disable && std::strcmp(disable, "0") != 0;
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

  PendingCover cover;
  for (LayerNode* c = start; c; c = c->nextSibling) {
    if (!c->record) continue;
    if (c->isGroup) {
      DrawCover(engine, set, cover);
      if (ComposeSet(engine, c, 1) != 0) return -1;
    }
    const LayerRecord& child = *c->record;
    if (child.visible == 0 || child.opacity <= 0) continue;
    if (!child.ruleLayerName.empty() && child.ruleProgress == 0) continue;
    if (!(child.x <= dirty.right && child.y <= dirty.bottom && child.x + child.width > dirty.left &&
          child.y + child.height > dirty.top)) {
      continue;
    }
    if (child.textureMode != 0) continue;
    if (!child.HasPixels()) continue;
    const LayerRect clip{std::max(child.x, dirty.left), std::max(child.y, dirty.top),
                         std::min(child.x + child.width - 1, dirty.right),
                         std::min(child.y + child.height - 1, dirty.bottom)};
    const LayerRecord* rule = FindRuleLayer(engine, child);
    if (rule && child.ruleProgress < 256) {
      if (rule->width != child.width || rule->height != child.height) {
        DrawCover(engine, set, cover);
        std::string ruleName = child.ruleLayerName;
        ReportError(engine, 100310, Fatal::kYes, c->name, child.width, child.height, ruleName, rule->width,
                    rule->height);
        return -1;
      }
      BuildTransitionWeights(std::max<int>(child.ruleProgress, 0), child.ruleVagueness,
                             std::clamp<int>(child.opacity, 0, 256), engine.compositor.tt.data());
      BuildRuleLanes(engine.compositor.tt.data(), engine.compositor.ttLanes);
    } else {
      rule = nullptr;
    }
    if (c == start && coverFound) {
      cover = {&child, clip};
    } else if (CanDrawOverCover(set, cover, child, rule)) {
      DrawTransitionOverCover(engine, set, cover, child, *rule, clip);
    } else {
      DrawCover(engine, set, cover);
      BlendChild(engine, set, child, rule, clip);
    }
    c->record->composedFlag = 1;
  }
  DrawCover(engine, set, cover);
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
