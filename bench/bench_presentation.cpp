// Frame scaling for presentation: the full-screen case of a 1280x720 game on
// a 1920x1080 screen, beside pixman's bilinear scaling of the same frame.
//
// The bilinear figure is the target: at least pixman's rate. The first
// figures run on one thread like pixman, row code against row code; the
// workers figure shows the bands shared out as presentation does.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/engine.h"
#include "graphics/workers.h"
#include "graphics/resample.h"

namespace korvas {
namespace {

// Scaling 1280x720 up to 1920x1080 is a factor of 1.5 on both axes, so the aspect ratio is kept
// and no bars are needed.
constexpr int kSourceWidth = 1280, kSourceHeight = 720;
constexpr int kTargetWidth = 1920, kTargetHeight = 1080;

struct Frames {
  std::vector<uint8_t> source, target;
  // Each buffer holds one row more than its image, plus four bytes. The views from Source and
  // Target use a stride of width times four, so this slack lies past the rows they cover. The
  // source holds 5120 × 721 + 4 bytes.
  Frames()
      : source(static_cast<size_t>(kSourceWidth) * 4 * (kSourceHeight + 1) + 4),
        target(static_cast<size_t>(kTargetWidth) * 4 * (kTargetHeight + 1) + 4) {
    // The fixed seed fills the source, slack included, with the same pseudo-random bytes on every
    // run, so all figures scale the same frame.
    std::mt19937 rng(1);
    for (uint8_t& b : source) b = static_cast<uint8_t>(rng());
  }
  // The rows are tightly packed at four bytes per pixel: 1280 × 4 = 5120 bytes for the source and
  // 7680 for the target.
  PixelSource Source() const { return {source.data(), kSourceWidth, kSourceHeight, kSourceWidth * 4}; }
  PixelTarget Target() { return {target.data(), kTargetWidth, kTargetHeight, kTargetWidth * 4}; }
};

struct Rig {
  // The platform is declared before the engine, so it exists when the engine takes a reference to
  // it and is destroyed after it.
  std::unique_ptr<Platform> platform = CreatePlatform(Backend::kHeadless);
  Engine engine{*platform, EngineOptions{}};
};

void Pixels(benchmark::State& state) {
  // Throughput counts target pixels written: 1920 × 1080 = 2,073,600 per iteration.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTargetWidth * kTargetHeight);
}

void BM_Bilinear_Korvas(benchmark::State& state) {
  ResampleKernels all[4];
  // The count says how many entries AvailableResampleKernels filled, at most four. Args 0 to 2 are
  // registered, and an index at or past the count skips that row set.
  const int count = AvailableResampleKernels(all, 4);
  const int which = static_cast<int>(state.range(0));
  if (which >= count) {
    state.SkipWithError("row set not available on this processor");
    return;
  }
  state.SetLabel(all[which].name);
  Rig rig;
  Frames f;
  PixelTarget target = f.Target();
  // The span is built once, outside the timed loop, so only the resampling is measured.
  const BilinearSpan span = WholeImageSpan(f.Source(), target);
  for (auto _ : state) {
    ResampleBilinear(rig.engine, all[which], target, f.Source(), span);
    // ClobberMemory makes the writes into the target count as observable, so the scaling is not
    // optimized away.
    benchmark::ClobberMemory();
  }
  Pixels(state);
}
BENCHMARK(BM_Bilinear_Korvas)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same on the image workers, as presentation runs it.
void BM_Bilinear_KorvasWorkers(benchmark::State& state) {
  Rig rig;
  // processorCount is filled in from the platform before StartImageWorkers runs. The label then
  // reports workers.count as it stands once the workers have started.
  rig.engine.process.processorCount = rig.platform->ProcessorCount();
  StartImageWorkers(rig.engine);
  state.SetLabel(std::to_string(rig.engine.workers.count) + " workers");
  Frames f;
  PixelTarget target = f.Target();
  const BilinearSpan span = WholeImageSpan(f.Source(), target);
  // Here the kernels come from SelectResampleKernels with SIMD allowed, instead of being picked
  // from the list by argument.
  const ResampleKernels kernels = SelectResampleKernels(SimdUse::kAllowed);
  for (auto _ : state) {
    ResampleBilinear(rig.engine, kernels, target, f.Source(), span);
    benchmark::ClobberMemory();
  }
  // The workers are stopped before the Rig is destroyed at the end of the function.
  StopImageWorkers(rig.engine);
  Pixels(state);
}
// UseRealTime reports wall-clock time, since work done on worker threads would not show in the
// main thread's CPU time.
BENCHMARK(BM_Bilinear_KorvasWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

// pixman scaling the source to the target with `filter` (an SRC composite
// through a scale transform).
void PixmanScale(benchmark::State& state, pixman_filter_t filter, pixman_repeat_t repeat) {
  Frames f;
  // Both pixman images wrap the Frames buffers in place as a8r8g8b8 with the same strides; pixman
  // does not free memory passed in this way.
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSourceWidth, kSourceHeight,
                                                 reinterpret_cast<uint32_t*>(f.source.data()), kSourceWidth * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kTargetWidth, kTargetHeight,
                                                 reinterpret_cast<uint32_t*>(f.target.data()), kTargetWidth * 4);
  pixman_transform_t transform;
  // The transform maps target coordinates to source coordinates, so the scale is source over
  // target: 1280 / 1920 ≈ 0.667, converted to 16.16 fixed point.
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(static_cast<double>(kSourceWidth) / kTargetWidth),
                              pixman_double_to_fixed(static_cast<double>(kSourceHeight) / kTargetHeight));
  pixman_image_set_transform(src, &transform);
  pixman_image_set_filter(src, filter, nullptr, 0);
  // Bilinear uses PAD, so samples at the edges take the border pixels. Nearest uses NONE.
  pixman_image_set_repeat(src, repeat);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kTargetWidth, kTargetHeight);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  Pixels(state);
}

void BM_Bilinear_Pixman(benchmark::State& state) { PixmanScale(state, PIXMAN_FILTER_BILINEAR, PIXMAN_REPEAT_PAD); }
BENCHMARK(BM_Bilinear_Pixman)->Unit(benchmark::kMillisecond);

void BM_Nearest_Korvas(benchmark::State& state) {
  Rig rig;
  Frames f;
  PixelTarget target = f.Target();
  for (auto _ : state) {
    // The whole source is passed by its first and last pixel coordinates: (0, 0) and (1279, 719).
    ResampleNearest(rig.engine, target, f.Source(), 0, 0, kSourceWidth - 1, kSourceHeight - 1);
    benchmark::ClobberMemory();
  }
  Pixels(state);
}
BENCHMARK(BM_Nearest_Korvas)->Unit(benchmark::kMillisecond);

void BM_Nearest_Pixman(benchmark::State& state) { PixmanScale(state, PIXMAN_FILTER_NEAREST, PIXMAN_REPEAT_NONE); }
BENCHMARK(BM_Nearest_Pixman)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvas

BENCHMARK_MAIN();
