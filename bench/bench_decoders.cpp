// Image loading beside the libraries alone, on the same bytes in the same run.
//
//   Png/Loader     our loader (libpng with the layer transformations, the
//                  transparent-pixel normalisation, the frame schedule)
//   Png/Libpng     libpng decoding the same file to RGBA rows, nothing else
//                  target: Loader ≤ 1.1 × Libpng
//   Qcg/Loader     our loader with the engine's image workers (streams on
//                  workers 0 and 1 when there are two or more)
//                  target: ≤ 0.35 × zlib's uncompress of both streams, one
//                  after the other on one thread
//   Qcg/TwoThreads the .qcg decoder with its streams on two plain threads
//   Qcg/OneThread  the .qcg decoder with both streams on the calling thread
//   Qcg/Inflate    zlib's uncompress of both streams, one after the other
//   Pack/EntryRead a 3.5 MB zlib entry of a pack in memory, read and unpacked
//   Pack/Zlib      zlib's uncompress of the same stream
//
// The .qcg and pack rows also time their reference themselves, in the same
// run and the same way: `best_ms` is the best decode, `zlib_ms` the best
// zlib uncompress of the same streams, `x_zlib` their ratio. The best of
// many runs on each side keeps a shared machine's noise out of the ratio.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "core/engine.h"
#include "graphics/image_load.h"
#include "formats/image_convert.h"
#include "base/hash.h"
#include "formats/pack_format.h"
#include "formats/qcg_writer.h"
#include "formats/png_write.h"
#include "graphics/workers.h"
#include "platform/files.h"
#include "timing.h"

namespace korvas {
namespace {

constexpr int kWidth = 1280, kHeight = 720;

// A picture with the mix a title's images have: smooth gradients, a soft
// shadow, some grain, hard-edged shapes and a transparent border.
std::vector<uint8_t> MakePicture() {
  std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * 4);
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525 + 1013904223;
      int grain = static_cast<int>(seed >> 29);
      uint8_t* q = p.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
      double d = std::hypot(x - 640.0, y - 360.0);
      bool disc = d < 200;
      bool bar = (x / 64 + y / 48) % 5 == 0;
      q[0] = static_cast<uint8_t>(disc ? 40 + grain : (x * 255 / kWidth + grain));
      q[1] = static_cast<uint8_t>(bar ? 200 : (y * 255 / kHeight + grain));
      q[2] = static_cast<uint8_t>(std::min(255.0, d / 3) + grain);
      q[3] = (x < 40 || x >= kWidth - 40) ? 0 : static_cast<uint8_t>(std::min(255.0, 64 + d / 2));
    }
  }
  return p;
}

struct Files {
  std::vector<uint8_t> png;
  std::vector<uint8_t> qcg;
};

const Files& TestFiles() {
  static const Files files = [] {
    Files f;
    std::vector<uint8_t> picture = MakePicture();
    std::string path = (std::filesystem::temp_directory_path() / "korvas_bench_decoders.png").string();
    WritePng(path, picture.data(), kWidth, kHeight, kWidth * 4, true);
    ReadWholeFile(path, f.png);
    std::filesystem::remove(path);
    EncodeQcg(picture.data(), kWidth, kHeight, QcgStorage::kZlib, f.qcg);
    return f;
  }();
  return files;
}

struct BenchEngine {
  std::unique_ptr<Platform> platform = CreatePlatform(Backend::kHeadless);
  Engine engine{*platform, EngineOptions{}};
  BenchEngine() {
    engine.process.processorCount = platform->ProcessorCount();
    StartImageWorkers(engine);
  }
  ~BenchEngine() {
    engine.run.quit = true;
    StopImageWorkers(engine);
  }
};

using Streams = std::initializer_list<std::span<const uint8_t>>;

// zlib's uncompress of `streams`, one after the other, into `out`.
void UncompressAll(Streams streams, std::vector<uint8_t>& out) {
  size_t at = 0;
  for (std::span<const uint8_t> stream : streams) {
    uLongf n = out.size() - at;
    uncompress(out.data() + at, &n, stream.data(), stream.size());
    at += n;
  }
  benchmark::DoNotOptimize(out.data());
}

// The best of `runs` (at least 10) such uncompresses into a warm buffer.
double BestZlibSeconds(Streams streams, size_t unpacked, int64_t runs) {
  std::vector<uint8_t> out(unpacked);
  double best = 1e9;
  for (int64_t i = 0; i < std::max<int64_t>(runs, 10); ++i) {
    best = std::min(best, Seconds([&] { UncompressAll(streams, out); }));
  }
  return best;
}

void ReportBeside(benchmark::State& state, double best, double zlib) {
  state.counters["best_ms"] = best * 1e3;
  state.counters["zlib_ms"] = zlib * 1e3;
  state.counters["x_zlib"] = best / zlib;
}

// The two streams of the test .qcg file.
struct QcgStreams {
  std::span<const uint8_t> first, second;
  size_t unpacked;
};

QcgStreams StreamsOf(const std::vector<uint8_t>& qcg) {
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, qcg.data() + at, 4);
    return v;
  };
  const std::span<const uint8_t> all(qcg);
  return {all.subspan(56, u32(36)), all.subspan(56 + u32(36), u32(52)), size_t{u32(32)} + u32(48)};
}

double BestQcgZlibSeconds(int64_t runs) {
  const QcgStreams s = StreamsOf(TestFiles().qcg);
  return BestZlibSeconds({s.first, s.second}, s.unpacked, runs);
}

void BM_Png_Loader(benchmark::State& state) {
  const Files& files = TestFiles();
  BenchEngine bench;
  DecodedImage image;
  for (auto _ : state) {
    DecodeResult r = LoadImageBytes(bench.engine, "bench.png", "LAYER", 2, files.png, image);
    if (!r.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}

struct PngSource {
  const uint8_t* data;
  size_t size, at;
};

void BM_Png_Libpng(benchmark::State& state) {
  const Files& files = TestFiles();
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
  std::vector<png_bytep> rows(kHeight);
  for (int y = 0; y < kHeight; ++y) rows[y] = out.data() + static_cast<size_t>(y) * kWidth * 4;
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngSource source{files.png.data(), files.png.size(), 0};
    if (setjmp(png_jmpbuf(png))) {
      state.SkipWithError("libpng failed");
      png_destroy_read_struct(&png, &info, nullptr);
      break;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep to, png_size_t n) {
      auto* s = static_cast<PngSource*>(png_get_io_ptr(p));
      if (n > s->size - s->at) png_error(p, "short");
      std::memcpy(to, s->data + s->at, n);
      s->at += n;
    });
    png_read_info(png, info);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}

void BM_Qcg_Loader(benchmark::State& state) {
  const Files& files = TestFiles();
  BenchEngine bench;
  double best = 1e9;
  for (auto _ : state) {
    // A fresh image each time, as the engine loads one.
    DecodedImage image;
    best = std::min(best, Seconds([&] {
      if (!LoadImageBytes(bench.engine, "bench.qcg", "LAYER", 8, files.qcg, image).ok()) {
        state.SkipWithError("decode failed");
      }
      benchmark::DoNotOptimize(image.pixels.data());
    }));
  }
  state.counters["workers"] = bench.engine.workers.count;
  ReportBeside(state, best, BestQcgZlibSeconds(state.iterations()));
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}

void BM_Qcg_TwoThreads(benchmark::State& state) {
  const Files& files = TestFiles();
  DecodeOptions options;
  options.qcgRunner = [](const std::function<void(int)>& unpack) {
    std::thread second([&] { unpack(1); });
    unpack(0);
    second.join();
  };
  DecodedImage image;
  for (auto _ : state) {
    if (!DecodeImage(files.qcg, 8, image, options).ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}

void BM_Qcg_Inflate(benchmark::State& state) {
  const QcgStreams s = StreamsOf(TestFiles().qcg);
  std::vector<uint8_t> out(s.unpacked);
  for (auto _ : state) UncompressAll({s.first, s.second}, out);
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}

void BM_Qcg_OneThread(benchmark::State& state) {
  const Files& files = TestFiles();
  double best = 1e9;
  for (auto _ : state) {
    DecodedImage image;
    best = std::min(best, Seconds([&] {
      if (!DecodeImage(files.qcg, 8, image).ok()) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(image.pixels.data());
    }));
  }
  ReportBeside(state, best, BestQcgZlibSeconds(state.iterations()));
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}

// The picture's pixels as one zlib stream, the way a pack keeps an entry.
struct PackedEntry {
  std::vector<uint8_t> packed;
  EntryTail tail;
};

const PackedEntry& TestEntry() {
  static const PackedEntry entry = [] {
    const std::vector<uint8_t> picture = MakePicture();
    PackedEntry e;
    uLongf length = compressBound(static_cast<uLong>(picture.size()));
    e.packed.resize(length);
    compress2(e.packed.data(), &length, picture.data(), static_cast<uLong>(picture.size()), 6);
    e.packed.resize(length);
    e.tail.compression = 1;
    e.tail.unpackedSize = static_cast<uint32_t>(picture.size());
    e.tail.storedSize = static_cast<uint32_t>(length);
    e.tail.dataHash = MurmurHash2(e.packed.data(), e.packed.size());
    return e;
  }();
  return entry;
}

void BM_Pack_EntryRead(benchmark::State& state) {
  const PackedEntry& entry = TestEntry();
  const MemoryPackSource source(entry.packed);
  std::vector<uint8_t> out;
  double best = 1e9;
  for (auto _ : state) {
    best = std::min(best, Seconds([&] {
      EntryReadNotes notes;
      if (ReadEntryData(source, entry.tail, out, notes) != EntryStatus::kOk) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(out.data());
    }));
  }
  ReportBeside(state, best, BestZlibSeconds({entry.packed}, entry.tail.unpackedSize, state.iterations()));
  state.SetBytesProcessed(state.iterations() * entry.tail.unpackedSize);
}

void BM_Pack_Zlib(benchmark::State& state) {
  const PackedEntry& entry = TestEntry();
  std::vector<uint8_t> out(entry.tail.unpackedSize);
  for (auto _ : state) UncompressAll({entry.packed}, out);
  state.SetBytesProcessed(state.iterations() * entry.tail.unpackedSize);
}

BENCHMARK(BM_Png_Loader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Png_Libpng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Qcg_Loader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Qcg_TwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Qcg_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Qcg_Inflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pack_EntryRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pack_Zlib)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvas

BENCHMARK_MAIN();
