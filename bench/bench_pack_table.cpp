// The pack table: building it for 4 archives with 100000 entries in all, and
// looking names up in it, each beside the time to read the index bytes alone.
//
// The reference, BM_ReadIndexBytes, is a file read from the page cache: open
// each archive, read its header and its index into fresh memory, close (the
// table keeps the index bytes, so a start-up pays for bringing them in on
// top of the build). BM_BuildPackTable is the build of the table from the
// index bytes already in memory: the walk of every index, the sort and the
// duplicate check; the target compares these two. BM_LoadPackTable, the
// whole start-up step (folder search, headers, index reads and the build),
// is shown for completeness.
//
// Targets: the table build within 3x the index read; a lookup under 2 us
// (median over repetitions: --benchmark_repetitions=9).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/engine.h"
#include "base/byte_reader.h"
#include "base/hash.h"
#include "storage/file_sources.h"
#include "storage/pack_archive.h"
#include "formats/pack_format.h"

namespace korvas {
namespace {

constexpr int kArchives = 4;
constexpr int kEntriesPerArchive = 25000;

// Four archives in a temporary game folder, written once per run.
struct PackFolder {
  std::string folder;
  std::vector<std::string> archives;
  std::vector<std::string> names;

  PackFolder() {
    char pattern[] = "/tmp/korvas-bench-pack-XXXXXX";
    folder = mkdtemp(pattern);
    for (int a = 0; a < kArchives; ++a) {
      std::vector<NewEntry> entries;
      size_t indexSize = 0;
      for (int i = 0; i < kEntriesPerArchive; ++i) {
        NewEntry e;
        char name[64];
        std::snprintf(name, sizeof name, "cg\\event%d\\ev%05d_%02d.png", a, i, i % 37);
        e.name = name;
        e.type = 2;
        e.unpackedSize = e.storedSize = 4;
        indexSize += IndexEntrySize(e);
        entries.push_back(e);
        names.push_back(e.name);
      }
      std::vector<uint8_t> index;
      uint64_t data = kPackHeaderSize + indexSize;
      for (NewEntry& e : entries) {
        e.dataOffset = data;
        e.dataHash = MurmurHash2("data", 4);
        data += 8;
        AppendIndexEntry(index, e);
      }
      std::string path = folder + "/data" + std::to_string(a) + ".qpf";
      std::ofstream out(path, std::ios::binary);
      auto header = MakePackHeader(kEntriesPerArchive, static_cast<uint32_t>(indexSize));
      out.write(reinterpret_cast<const char*>(header.data()), header.size());
      out.write(reinterpret_cast<const char*>(index.data()), index.size());
      for (int i = 0; i < kEntriesPerArchive; ++i) out.write("data\0\0\0\0", 8);
      archives.push_back(path);
    }
    std::shuffle(names.begin(), names.end(), std::mt19937(7));
  }
  ~PackFolder() { std::filesystem::remove_all(folder); }
};

PackFolder& Folder() {
  static PackFolder folder;
  return folder;
}

struct BenchEngine {
  std::unique_ptr<Platform> platform = CreatePlatform(Backend::kHeadless);
  Engine engine{*platform, EngineOptions{}};
  explicit BenchEngine(const std::string& folder) { engine.process.gameFolder = folder + "/"; }
};

// The reference: the index bytes alone, read from the page cache.
void BM_ReadIndexBytes(benchmark::State& state) {
  PackFolder& folder = Folder();
  for (auto _ : state) {
    size_t total = 0;
    std::vector<std::unique_ptr<uint8_t[]>> indexes;
    for (const std::string& path : folder.archives) {
      int fd = ::open(path.c_str(), O_RDONLY);
      uint8_t header[kPackHeaderSize];
      if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) state.SkipWithError("read");
      uint32_t size = LoadLe32(header + 12);
      indexes.emplace_back(new uint8_t[size]);
      if (::pread(fd, indexes.back().get(), size, kPackHeaderSize) != static_cast<ssize_t>(size)) {
        state.SkipWithError("read");
      }
      ::close(fd);
      total += size;
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ReadIndexBytes)->Unit(benchmark::kMillisecond);

// The table built from the index bytes already in memory: the walk of every
// index, the sort and the duplicate check (the figure the target is about).
void BM_BuildPackTable(benchmark::State& state) {
  BenchEngine bench(Folder().folder);
  if (LoadPackTable(bench.engine) != 0) state.SkipWithError("table");
  for (auto _ : state) {
    if (BuildPackTableFromIndexes(bench.engine) != 0) state.SkipWithError("table");
    benchmark::DoNotOptimize(bench.engine.packs.hashes.data());
  }
  state.counters["entries"] = static_cast<double>(bench.engine.packs.hashes.size());
}
BENCHMARK(BM_BuildPackTable)->Unit(benchmark::kMillisecond);

// The whole start-up step for comparison: the folder search, the headers,
// the index reads and the build.
void BM_LoadPackTable(benchmark::State& state) {
  BenchEngine bench(Folder().folder);
  for (auto _ : state) {
    bench.engine.packs = PackTable{};
    if (LoadPackTable(bench.engine) != 0) state.SkipWithError("table");
    benchmark::DoNotOptimize(bench.engine.packs.hashes.data());
  }
  state.counters["entries"] = static_cast<double>(bench.engine.packs.hashes.size());
}
BENCHMARK(BM_LoadPackTable)->Unit(benchmark::kMillisecond);

// One lookup per iteration, cycling through all 100000 names in random order.
void BM_FindPackEntry(benchmark::State& state) {
  PackFolder& folder = Folder();
  BenchEngine bench(folder.folder);
  if (LoadPackTable(bench.engine) != 0) state.SkipWithError("table");
  size_t i = 0;
  FileLocation location;
  for (auto _ : state) {
    if (FindPackEntry(bench.engine, folder.names[i], location) != 2) state.SkipWithError("lookup");
    if (++i == folder.names.size()) i = 0;
  }
}
BENCHMARK(BM_FindPackEntry)->Unit(benchmark::kMicrosecond);

// The same through the whole file search (banks, compiler files, loose
// files, then packs).
void BM_LocateFile(benchmark::State& state) {
  PackFolder& folder = Folder();
  BenchEngine bench(folder.folder);
  if (LoadPackTable(bench.engine) != 0) state.SkipWithError("table");
  size_t i = 0;
  FileLocation location;
  for (auto _ : state) {
    const FileSearch found = LocateFile(bench.engine, folder.names[i], location);
    if (found != FileSearch::kFound || location.source != FileSource::kPack) state.SkipWithError("lookup");
    if (++i == folder.names.size()) i = 0;
  }
}
BENCHMARK(BM_LocateFile)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvas

// Both sides are measured with warm memory: the allocator keeps the pages it
// was given, so the figures compare the work done and not the page faults of
// fresh memory (which a cold start-up pays on both sides alike).
int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
