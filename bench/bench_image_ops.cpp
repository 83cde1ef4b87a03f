// The image operations titles run every frame, on a 1280x720 layer, each
// beside its anchor:
//
//   bilinear resize        at least 1.5x as fast as pixman's bilinear scaling
//                          of the same frame to the same size
//   box blur, radius 8     at most 4x the time of a memcpy of the image
//   saturation/brightness  at most 1.5x the time of a memcpy of the image
//
// Every figure runs on one thread, row code against row code; the
// `vs_memcpy` and `vs_pixman` counters are measured in the same run (process
// CPU time, so that other work on the machine does not skew them): the time
// of the operation over the memcpy's, and pixman's time over the resize's.
// Row sets are numbered as AvailableImageOpRows lists them (0 scalar, then
// SSE2, AVX2).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "core/engine.h"
#include "graphics/blend_kernels.h"
#include "graphics/image_ops.h"
#include "graphics/workers.h"

namespace korvas {
namespace {

constexpr int kWidth = 1280, kHeight = 720;

struct Frame {
  std::vector<uint8_t> bytes;
  int width, height;
  Frame(int w, int h, uint32_t seed) : bytes(static_cast<size_t>(w) * 4 * (h + 1) + 4), width(w), height(h) {
    std::mt19937 rng(seed);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  }
  Bitmap View() { return {bytes.data(), width, height, static_cast<size_t>(width) * 4}; }
  size_t Bytes() const { return static_cast<size_t>(width) * height * 4; }
};

struct Rig {
  std::unique_ptr<Platform> platform = CreatePlatform(Backend::kHeadless);
  Engine engine{*platform, EngineOptions{}};
  Rig() { SelectImageOpKernels(engine); }
};

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds per call of `f`, the best of a few rounds.
template <class F>
double Measure(F&& f, int calls = 20) {
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const double start = CpuSeconds();
    for (int i = 0; i < calls; ++i) {
      f();
      benchmark::ClobberMemory();
    }
    best = std::min(best, (CpuSeconds() - start) / calls);
  }
  return best;
}

double MemcpySeconds() {
  static const double seconds = [] {
    Frame a(kWidth, kHeight, 1), b(kWidth, kHeight, 2);
    return Measure([&] { std::memcpy(b.bytes.data(), a.bytes.data(), a.Bytes()); }, 50);
  }();
  return seconds;
}

bool RowSet(benchmark::State& state, ImageOpRows& rows) {
  ImageOpRows all[kImageOpRowSets];
  const int n = AvailableImageOpRows(all, kImageOpRowSets);
  const int which = static_cast<int>(state.range(0));
  if (which >= n) {
    state.SkipWithError("row set not available on this processor");
    return false;
  }
  rows = all[which];
  state.SetLabel(rows.name);
  return true;
}

void Pixels(benchmark::State& state, int count) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

// --- anchors ----------------------------------------------------------------------

void BM_Memcpy(benchmark::State& state) {
  Frame a(kWidth, kHeight, 1), b(kWidth, kHeight, 2);
  for (auto _ : state) {
    std::memcpy(b.bytes.data(), a.bytes.data(), a.Bytes());
    benchmark::ClobberMemory();
  }
  Pixels(state, kWidth * kHeight);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// pixman scaling the frame to w × h with its bilinear filter.
struct PixmanScale {
  Frame source{kWidth, kHeight, 3};
  Frame target;
  pixman_image_t* src = nullptr;
  pixman_image_t* dst = nullptr;
  PixmanScale(int w, int h) : target(w, h, 4) {
    src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, reinterpret_cast<uint32_t*>(source.bytes.data()),
                                   kWidth * 4);
    dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, reinterpret_cast<uint32_t*>(target.bytes.data()), w * 4);
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(static_cast<double>(kWidth) / w),
                                pixman_double_to_fixed(static_cast<double>(kHeight) / h));
    pixman_image_set_transform(src, &transform);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  }
  ~PixmanScale() {
    pixman_image_unref(src);
    pixman_image_unref(dst);
  }
  void Run() {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, target.width, target.height);
  }
};

void BM_ResizeBilinear_Pixman(benchmark::State& state) {
  PixmanScale pixman(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    pixman.Run();
    benchmark::ClobberMemory();
  }
  Pixels(state, pixman.target.width * pixman.target.height);
}
BENCHMARK(BM_ResizeBilinear_Pixman)->Args({1920, 1080})->Args({640, 360})->Unit(benchmark::kMillisecond);

// --- resizes ----------------------------------------------------------------------

ResizeRegion WholeFrame(int w, int h) {
  ResizeRegion area;
  area.x2 = kWidth - 1;
  area.y2 = kHeight - 1;
  area.right = (kWidth - 1) * 100;
  area.bottom = (kHeight - 1) * 100;
  area.outWidth100 = w * 100;
  area.outHeight100 = h * 100;
  return area;
}

// LAYER_PROCESS bilinear=1 as it runs, here on one worker like pixman.
void BM_ResizeBilinear_Korvas(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Rig rig;
  Frame source(kWidth, kHeight, 3), target(w, h, 4);
  const ResizeRegion area = WholeFrame(w, h);
  auto run = [&] { ResizeBilinear(rig.engine, source.View(), area, target.View()); };
  PixmanScale pixman(w, h);
  state.counters["vs_pixman"] = Measure([&] { pixman.Run(); }) / Measure(run);
  for (auto _ : state) {
    run();
    benchmark::ClobberMemory();
  }
  Pixels(state, w * h);
}
BENCHMARK(BM_ResizeBilinear_Korvas)->Args({1920, 1080})->Args({640, 360})->Unit(benchmark::kMillisecond);

// The same over the image workers.
void BM_ResizeBilinear_KorvasWorkers(benchmark::State& state) {
  Rig rig;
  rig.engine.process.processorCount = rig.platform->ProcessorCount();
  StartImageWorkers(rig.engine);
  state.SetLabel(std::to_string(rig.engine.workers.count) + " workers");
  Frame source(kWidth, kHeight, 3), target(1920, 1080, 4);
  const ResizeRegion area = WholeFrame(1920, 1080);
  for (auto _ : state) {
    ResizeBilinear(rig.engine, source.View(), area, target.View());
    benchmark::ClobberMemory();
  }
  StopImageWorkers(rig.engine);
  Pixels(state, 1920 * 1080);
}
BENCHMARK(BM_ResizeBilinear_KorvasWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeArea(benchmark::State& state) {
  ImageOpRows rows;
  if (!RowSet(state, rows)) return;
  Frame source(kWidth, kHeight, 3), target(640, 360, 4);
  const ResizeRegion area = WholeFrame(640, 360);
  for (auto _ : state) {
    ResizeArea(rows, source.View(), area, target.View());
    benchmark::ClobberMemory();
  }
  Pixels(state, 640 * 360);
}
BENCHMARK(BM_ResizeArea)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// --- blur and colours ---------------------------------------------------------------------

void BM_BoxBlurRadius8(benchmark::State& state) {
  ImageOpRows rows;
  if (!RowSet(state, rows)) return;
  Frame frame(kWidth, kHeight, 5);
  std::vector<uint8_t> scratch;
  auto run = [&] { BoxBlur(rows, frame.View(), 8, BlurPasses::kBoth, BlurChannels::kAll, scratch); };
  state.counters["vs_memcpy"] = Measure(run, 5) / MemcpySeconds();
  for (auto _ : state) {
    run();
    benchmark::ClobberMemory();
  }
  Pixels(state, kWidth * kHeight);
}
BENCHMARK(BM_BoxBlurRadius8)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same as LAYER_PROCESS runs it, rows and columns over the image
// workers; `vs_memcpy` here is wall time over the memcpy's CPU time.
void BM_BoxBlurRadius8Workers(benchmark::State& state) {
  Rig rig;
  rig.engine.process.processorCount = rig.platform->ProcessorCount();
  StartImageWorkers(rig.engine);
  state.SetLabel(std::to_string(rig.engine.workers.count) + " workers");
  Frame frame(kWidth, kHeight, 5);
  std::vector<uint8_t> scratch;
  const ImageOpRows& rows = rig.engine.imageOps.rows;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    BoxBlur(rows, frame.View(), 8, BlurPasses::kBoth, BlurChannels::kAll, scratch, &rig.engine);
    benchmark::ClobberMemory();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  StopImageWorkers(rig.engine);
  state.counters["vs_memcpy"] = seconds / static_cast<double>(state.iterations()) / MemcpySeconds();
  Pixels(state, kWidth * kHeight);
}
BENCHMARK(BM_BoxBlurRadius8Workers)->Unit(benchmark::kMillisecond)->UseRealTime();

void ColourBenchmark(benchmark::State& state, ColourOp op, int value) {
  ImageOpRows rows;
  if (!RowSet(state, rows)) return;
  Frame frame(kWidth, kHeight, 6);
  const Frame original = frame;
  // Each round starts from the same picture, so that saturation does not
  // drive every pixel to its limits.
  auto run = [&] {
    std::memcpy(frame.bytes.data(), original.bytes.data(), frame.Bytes());
    ApplyColour(rows, op, frame.View(), value);
  };
  const double copy = MemcpySeconds();
  state.counters["vs_memcpy"] = (Measure(run) - copy) / copy;
  for (auto _ : state) {
    run();
    benchmark::ClobberMemory();
  }
  Pixels(state, kWidth * kHeight);
}

void BM_Saturation64(benchmark::State& state) { ColourBenchmark(state, ColourOp::kSaturation, 64); }
void BM_Saturation192(benchmark::State& state) { ColourBenchmark(state, ColourOp::kSaturation, 192); }
void BM_Brightness(benchmark::State& state) { ColourBenchmark(state, ColourOp::kBrightness, 200); }
BENCHMARK(BM_Saturation64)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Saturation192)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Brightness)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// --- layer onto layer ---------------------------------------------------------------------

// A sprite with opaque, clear and soft areas pasted over a frame.
void BM_PasteOver(benchmark::State& state) {
  ImageOpRows rows;
  if (!RowSet(state, rows)) return;
  BlendTables tables;
  BuildBlendTables(tables);
  Frame sprite(kWidth, kHeight, 7), frame(kWidth, kHeight, 8);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t& a = sprite.bytes[(static_cast<size_t>(y) * kWidth + x) * 4 + 3];
      const int band = (x / 64 + y / 64) % 4;
      a = band == 0 ? 0 : band == 1 || band == 2 ? 255 : a;
    }
  }
  const Placement at = PlaceOnto(kWidth, kHeight, 0, 0, kWidth, kHeight);
  for (auto _ : state) {
    PasteOver(rows, tables.div.data(), PasteForm::kUnion, sprite.View(), frame.View(), at, 256, 256);
    benchmark::ClobberMemory();
  }
  Pixels(state, kWidth * kHeight);
}
BENCHMARK(BM_PasteOver)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvas

BENCHMARK_MAIN();
