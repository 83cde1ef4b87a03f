// The per-frame input step: the whole key space with keyboard, mouse and
// sixteen connected joysticks switched on, as a busy title would have it.
//
// Target: at most 2 µs per step, so that input never shows in a frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "core/engine.h"
#include "shell/input.h"
#include "shell/windows.h"

namespace korvas {
namespace {

constexpr double kTargetMicroseconds = 2.0;

// The last step measured: processor time (what the step costs; a loaded
// machine stretches the wall time around it) and wall time, in µs.
struct Figures {
  double cpu = 0;
  double wall = 0;
};
Figures& Measured() {
  static Figures figures;
  return figures;
}

// A headless engine with a main window, sixteen joysticks (every second
// one with a button held and a stick pushed) and a few keys held.
struct InputBench {
  InputBench() {
    char path[] = "/tmp/korvas_bench_inputXXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    inputPath = path;
    {
      std::ofstream input(inputPath);
      for (int j = 0; j < kMaxJoysticks; ++j) {
        input << "0 joy-connect " << j << "\n";
        if (j % 2 == 0) input << "0 joy-axes " << j << " 0 0xFFFF\n0 joy-button-down " << j << " 3\n";
      }
      input << "0 key-down 65\n0 key-down 0xA0\n0 mouse-down 0\n";
    }
    platform = CreatePlatform(Backend::kHeadless, HeadlessOptions{inputPath, ""});
    engine = std::make_unique<Engine>(*platform, EngineOptions{});
    InitGameWindows(*engine);
    ReadDisplayCapabilities(*engine);
    engine->config.gameWidth = 1280;
    engine->config.gameHeight = 720;
    CreateMainWindow(*engine);
    InitInput(*engine);
    engine->interp.joystickEnabled = 1;
    PlatformEvent event;
    while (platform->PollEvent(event)) HandleWindowEvent(*engine, event);
    PollInput(*engine);
  }
  ~InputBench() {
    engine.reset();
    std::remove(inputPath.c_str());
  }
  std::string inputPath;
  std::unique_ptr<Platform> platform;
  std::unique_ptr<Engine> engine;
};

void BM_InputStep(benchmark::State& state) {
  InputBench bench;
  Engine& engine = *bench.engine;
  for (auto _ : state) {
    InputStep(engine);
    benchmark::DoNotOptimize(engine.input.keys[kKeyAny].counter);
  }
  if (engine.input.keys[JoystickKey(0, 6)].counter <= 0 || engine.input.keys['A'].counter <= 0) {
    state.SkipWithError("the held keys and buttons did not reach the step");
  }
  state.counters["target_us"] = kTargetMicroseconds;
}

class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.benchmark_name().find("BM_InputStep") != std::string::npos) {
        Measured() = {r.GetAdjustedCPUTime() / 1000.0, r.GetAdjustedRealTime() / 1000.0};  // the unit is ns
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace
}  // namespace korvas

BENCHMARK(korvas::BM_InputStep)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  korvas::TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const korvas::Figures& f = korvas::Measured();
  if (f.cpu > 0) {
    std::printf("input step: %.3f µs of processor time, %.3f µs wall (target at most %.1f µs)\n", f.cpu, f.wall,
                korvas::kTargetMicroseconds);
  }
  benchmark::Shutdown();
  return 0;
}
