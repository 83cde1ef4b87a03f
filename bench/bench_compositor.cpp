// The compositor beside pixman and memcpy.
//
// Blend rows of normal mode at 1280 × 720, one thread, in Mpixel/s, each
// beside pixman doing the nearest standard operation: SRC for the opaque
// copy, OVER of a premultiplied a8r8g8b8 source (with a constant mask for
// the opacity forms, an a8 mask image for the rule forms) and ADD for add.
// Then a typical scene composed whole on one image worker and on two, each
// beside memcpy of the canvas: `best_us` is the best compose, `memcpy_us`
// the best copy of the canvas in the same run, `x_memcpy` their ratio
// (target: at most 3 with one worker, less with two).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/engine.h"
#include "graphics/blend_kernels.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "graphics/workers.h"
#include "platform/platform.h"
#include "shell/windows.h"
#include "timing.h"

#if __has_include(<pixman.h>)
#include <pixman.h>
#define KORVAS_HAVE_PIXMAN 1
#endif

namespace korvas {
namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kPixels = kWidth * kHeight;
constexpr int kOpacity = 160;

struct Images {
  std::vector<uint8_t> canvas, src, rule, mask8;
  Images() : canvas(kPixels * 4 + 64), src(kPixels * 4 + 64), rule(kPixels * 4 + 64), mask8(kPixels + 64) {
    std::mt19937 rng(42);
    for (size_t i = 0; i < canvas.size(); ++i) canvas[i] = static_cast<uint8_t>(rng());
    for (size_t i = 0; i + 3 < src.size(); i += 4) {
      uint8_t a = static_cast<uint8_t>(rng());
      src[i + 3] = a;
      for (int c = 0; c < 3; ++c) src[i + c] = static_cast<uint8_t>((rng() & 0xFF) * a / 255);  // premultiplied
    }
    for (size_t i = 0; i < rule.size(); ++i) rule[i] = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < mask8.size(); ++i) mask8[i] = rule[i * 4 % rule.size()];
  }
};

Images& TheImages() {
  static Images images;
  return images;
}

struct Kernels {
  BlendTables tables;
  BlendKernelSet set;
  Kernels() {
    BuildBlendTables(tables);
    CpuFeatures cpu = DetectCpuFeatures();
    SelectKernels(set, BlendLevel::kSse, cpu.Top());
  }
};

Kernels& TheKernels() {
  static Kernels k;
  return k;
}

void RunFamily(benchmark::State& state, int mode, BlendFamily family, int opacity) {
  Images& im = TheImages();
  Kernels& k = TheKernels();
  const SelectedKernel& kernel =
      k.set.Get(mode, family, opacity == 256 ? OpacityForm::kFull : OpacityForm::kPartial);
  int32_t tt[256];
  BuildTransitionWeights(128, 64, opacity, tt);
  RuleLanes lanes;
  BuildRuleLanes(tt, lanes);
  BlendRowParams params{k.tables.Mode(mode), opacity, tt, &lanes};
  const bool rule = family == BlendFamily::kRule || family == BlendFamily::kRuleAlpha;
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      const size_t row = static_cast<size_t>(y) * kWidth * 4;
      kernel.fn(im.canvas.data() + row, im.src.data() + row, rule ? im.rule.data() + row : nullptr, kWidth, params);
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(kernel.name);
  state.counters["Mpixel/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPixels / 1e6, benchmark::Counter::kIsRate);
}

void BM_Korvas_NormalCopy(benchmark::State& s) { RunFamily(s, 0, BlendFamily::kOpaque, 256); }
void BM_Korvas_NormalOpacity(benchmark::State& s) { RunFamily(s, 0, BlendFamily::kOpaque, kOpacity); }
void BM_Korvas_NormalAlpha(benchmark::State& s) { RunFamily(s, 0, BlendFamily::kAlpha, 256); }
void BM_Korvas_NormalAlphaOpacity(benchmark::State& s) { RunFamily(s, 0, BlendFamily::kAlpha, kOpacity); }
void BM_Korvas_NormalRule(benchmark::State& s) { RunFamily(s, 0, BlendFamily::kRule, 256); }
void BM_Korvas_NormalRuleAlpha(benchmark::State& s) { RunFamily(s, 0, BlendFamily::kRuleAlpha, 256); }
void BM_Korvas_Add(benchmark::State& s) { RunFamily(s, 1, BlendFamily::kOpaque, 256); }

#ifdef KORVAS_HAVE_PIXMAN
enum class Mask { kNone, kConstant, kImage };

void RunPixman(benchmark::State& state, pixman_op_t op, Mask maskKind) {
  Images& im = TheImages();
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                                 reinterpret_cast<uint32_t*>(im.canvas.data()), kWidth * 4);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                                 reinterpret_cast<uint32_t*>(im.src.data()), kWidth * 4);
  pixman_image_t* mask = nullptr;
  if (maskKind == Mask::kConstant) {
    pixman_color_t c{0, 0, 0, static_cast<uint16_t>(kOpacity * 65535 / 256)};
    mask = pixman_image_create_solid_fill(&c);
  } else if (maskKind == Mask::kImage) {
    mask = pixman_image_create_bits(PIXMAN_a8, kWidth, kHeight, reinterpret_cast<uint32_t*>(im.mask8.data()),
                                    (kWidth + 3) & ~3);
  }
  for (auto _ : state) {
    pixman_image_composite32(op, src, mask, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  if (mask) pixman_image_unref(mask);
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.counters["Mpixel/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPixels / 1e6, benchmark::Counter::kIsRate);
}

void BM_Pixman_Src(benchmark::State& s) { RunPixman(s, PIXMAN_OP_SRC, Mask::kNone); }
void BM_Pixman_OverConstantMask(benchmark::State& s) { RunPixman(s, PIXMAN_OP_OVER, Mask::kConstant); }
void BM_Pixman_Over(benchmark::State& s) { RunPixman(s, PIXMAN_OP_OVER, Mask::kNone); }
void BM_Pixman_OverA8Mask(benchmark::State& s) { RunPixman(s, PIXMAN_OP_OVER, Mask::kImage); }
void BM_Pixman_Add(benchmark::State& s) { RunPixman(s, PIXMAN_OP_ADD, Mask::kNone); }
#endif

// Pairs, side by side.
BENCHMARK(BM_Korvas_NormalCopy);
#ifdef KORVAS_HAVE_PIXMAN
BENCHMARK(BM_Pixman_Src);
#endif
BENCHMARK(BM_Korvas_NormalOpacity);
#ifdef KORVAS_HAVE_PIXMAN
BENCHMARK(BM_Pixman_OverConstantMask);
#endif
BENCHMARK(BM_Korvas_NormalAlpha);
#ifdef KORVAS_HAVE_PIXMAN
BENCHMARK(BM_Pixman_Over);
#endif
BENCHMARK(BM_Korvas_NormalAlphaOpacity);
#ifdef KORVAS_HAVE_PIXMAN
BENCHMARK(BM_Pixman_OverConstantMask);
#endif
BENCHMARK(BM_Korvas_NormalRule);
#ifdef KORVAS_HAVE_PIXMAN
BENCHMARK(BM_Pixman_OverA8Mask);
#endif
BENCHMARK(BM_Korvas_NormalRuleAlpha);
#ifdef KORVAS_HAVE_PIXMAN
BENCHMARK(BM_Pixman_OverA8Mask);
#endif
BENCHMARK(BM_Korvas_Add);
#ifdef KORVAS_HAVE_PIXMAN
BENCHMARK(BM_Pixman_Add);
#endif

// --- the typical scene ----------------------------------------------------

struct Scene {
  std::unique_ptr<Platform> platform = CreatePlatform(Backend::kHeadless);
  Engine engine{*platform, EngineOptions{}};
  LayerNode* root = nullptr;

  LayerNode* Layer(const char* path, int64_t key, int x, int y, int w, int h, bool alpha, uint32_t seed) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    std::mt19937 rng(seed);
    for (int py = 0; py < h; ++py) {
      for (int pxl = 0; pxl < w; ++pxl) {
        uint32_t colour = rng() & 0xFFFFFF;
        uint32_t a = 255;
        if (alpha) {  // an ellipse with a soft edge
          double dx = (pxl - w / 2.0) / (w / 2.0), dy = (py - h / 2.0) / (h / 2.0);
          double r = std::sqrt(dx * dx + dy * dy);
          a = r < 0.9 ? 255 : r < 1.0 ? static_cast<uint32_t>((1.0 - r) * 2550) : 0;
        }
        px[static_cast<size_t>(py) * w + pxl] = colour | (a << 24);
      }
    }
    LayerNode* n = CreateLayer(engine, path, key);
    AttachLayerImage(engine, n, reinterpret_cast<const uint8_t*>(px.data()), w, h, alpha);
    n->record->x = x;
    n->record->y = y;
    return n;
  }

  explicit Scene(int workers) {
    engine.windows.slots[0].width = kWidth;
    engine.windows.slots[0].height = kHeight;
    SelectBlendKernels(engine);
    InitLayerTree(engine);
    engine.process.processorCount = workers;
    StartImageWorkers(engine);
    root = engine.windows.slots[0].layerSet;
    Layer("W0/bg", 1, 0, 0, kWidth, kHeight, false, 1);
    // A rule image is a smooth picture: here a diagonal wipe.
    LayerNode* rule = Layer("W0/rule", 0, 0, 0, kWidth, kHeight, false, 2);
    rule->record->visible = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) rule->record->Row(y)[4 * x] = static_cast<uint8_t>((x + y) * 255 / (kWidth + kHeight));
    }
    LayerNode* next = Layer("W0/bg2", 2, 0, 0, kWidth, kHeight, false, 3);
    next->record->ruleLayerName = "rule";
    next->record->ruleProgress = 128;
    next->record->ruleVagueness = 64;
    Layer("W0/chara1", 3, 20, 20, 600, 700, true, 4);
    Layer("W0/chara2", 4, 340, 10, 600, 700, true, 5);
    Layer("W0/chara3", 5, 660, 20, 600, 700, true, 6);
    LayerNode* window = Layer("W0/window", 6, 40, 460, 1200, 250, false, 7);
    window->record->opacity = 160;
  }

  void ComposeWhole() {
    MarkSetDirty(root);
    ComposeSet(engine, root, 0);
    ClearDirtyMarks(engine);
  }
};

// The reference: a copy of a canvas-sized buffer (1280 x 720 x 4 bytes) into
// another, timed like the compose: each run on its own, back to back, the
// best of as many runs as the compose had. Both sides are warm: they repeat
// their work on the same memory (the copy's 7 MiB stay in the cache; the
// scene's layers, about 21 MiB, do so only in part).
double MemcpySeconds(int64_t runs) {
  std::vector<uint8_t> a(kPixels * 4, 1), b(kPixels * 4);
  double best = 1e9;
  for (int64_t i = 0; i < std::max<int64_t>(runs, 20); ++i) {
    best = std::min(best, Seconds([&] {
      std::memcpy(b.data(), a.data(), a.size());
      benchmark::DoNotOptimize(b.data());
      benchmark::ClobberMemory();
    }));
  }
  return best;
}

void BM_Scene_Compose(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  scene.ComposeWhole();
  double best = 1e9;
  for (auto _ : state) {
    best = std::min(best, Seconds([&] { scene.ComposeWhole(); }));
  }
  const double copy = MemcpySeconds(static_cast<int64_t>(state.iterations()));
  state.counters["best_us"] = best * 1e6;
  state.counters["memcpy_us"] = copy * 1e6;
  state.counters["x_memcpy"] = best / copy;
}

void BM_Scene_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> a(kPixels * 4, 1), b(kPixels * 4);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_Scene_Compose)->ArgName("workers")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scene_Memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvas

BENCHMARK_MAIN();
