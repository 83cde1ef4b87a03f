// The interpreter's statement rate beside Lua 5.4's on the same loop.
//
//   script:  LOOP 1000000 { LET x += i % 7 }      (i: the loop counter)
//   Lua:     for i = 1, 1000000 do x = x + i % 7 end
//
// The script runs through the real engine: a compiled title written to a
// temporary folder, loaded by the headless engine, one frame step per pass
// of the loop. Both figures count loop-body statements per second; the run
// ends with their ratio (target: at least 0.25).
#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdio>

#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

constexpr int kStatements = 1000000;
constexpr int kX = 1000;

struct Rates {
  double script = 0;
  double lua = 0;
};

Rates& Measured() {
  static Rates rates;
  return rates;
}

void BM_ScriptLoop(benchmark::State& state) {
  TitleBuilder title;
  title.AddVariable(VarDef::Int(kX));
  ScriptBuilder& s = title.Script(0, "bench.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  const int loop = s.Loop(Expr().Int(kStatements));
  s.Let(kX, 1, Expr().Var(48).Int(7).Op('%'));
  s.EndLoop(loop);
  s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 0), Arg::Int(kWaitMilliseconds, 0)});
  s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});  // yields: one loop per frame step
  s.Goto("SYSTEM_START");
  TempGame game;
  title.WriteTo(game.path());
  TitleRun run(game.path());
  if (run.initResult != 0) {
    state.SkipWithError("the benchmark title did not load");
    return;
  }
  run.Frames(2);  // warm up; the frame after each loop only waits
  for (auto _ : state) {
    run.Frames(2);
  }
  benchmark::DoNotOptimize(run.Int(kX));
  state.SetItemsProcessed(state.iterations() * kStatements);
  state.counters["statements/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kStatements,
                                                      benchmark::Counter::kIsRate);
}

void BM_LuaLoop(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, "x = 0\n"
                       "function loop(n)\n"
                       "  for i = 1, n do x = x + i % 7 end\n"
                       "end\n") != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  for (auto _ : state) {
    lua_getglobal(L, "loop");
    lua_pushinteger(L, kStatements);
    lua_call(L, 1, 0);
  }
  state.SetItemsProcessed(state.iterations() * kStatements);
  state.counters["statements/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kStatements,
                                                      benchmark::Counter::kIsRate);
  lua_close(L);
}

// Keeps the two rates for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Processor time per loop (both benchmarks report in nanoseconds): the
    // machine may be shared, and waiting for it is neither side's cost.
    for (const Run& r : runs) {
      const double seconds = r.GetAdjustedCPUTime() / 1e9;
      const double rate = seconds > 0 ? kStatements / seconds : 0;
      if (r.benchmark_name().find("BM_ScriptLoop") != std::string::npos) Measured().script = rate;
      if (r.benchmark_name().find("BM_LuaLoop") != std::string::npos) Measured().lua = rate;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace
}  // namespace korvas::testing

BENCHMARK(korvas::testing::BM_ScriptLoop)->Unit(benchmark::kNanosecond);
BENCHMARK(korvas::testing::BM_LuaLoop)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  korvas::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& rates = korvas::testing::Measured();
  if (rates.script > 0 && rates.lua > 0) {
    std::printf("script: %.1f M statements/s, Lua 5.4: %.1f M statements/s, ratio %.3f (target 0.25)\n",
                rates.script / 1e6, rates.lua / 1e6, rates.script / rates.lua);
  }
  benchmark::Shutdown();
  return 0;
}
