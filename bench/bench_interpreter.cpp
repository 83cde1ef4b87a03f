// The interpreter's statement rate beside Lua 5.4's, on two programs.
//
// The loop:
//   script:  LOOP 1000000 { LET x += i % 7 }      (i: the loop counter)
//   Lua:     for i = 1, 1000000 do x = x + i % 7 end
//
// A title's frame: four sprite tasks, each a LOOP of passes that move its
// layer by name, test a key, and call a helper:
//   LAYER "sK" x += 1;  LAYER "sK" y += LOOP_COUNT % 3
//   IF KEY_A == 1 { bounced += 1 }
//   GOSUB CLAMP        CLAMP: moved += 1; IF moved > 1000000 { moved = 0 }; RETURN
// Lua runs the same statements: a coroutine per sprite, layers in a table
// found by name, the helper a function.
//
// The scripts run through the real engine: a compiled title written to a
// temporary folder, loaded by the headless engine, one frame step per pass
// of the loop. Every figure counts the same statements per second for both
// sides; the run ends with the ratios (target: at least 1). Each side runs
// five times, the runs of all four shuffled together, and each side's best
// run counts: a busy moment of a shared machine then falls on a run of
// either side rather than on one side's only run.
#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

constexpr int kStatements = 1000000;
constexpr int kX = 1000;

constexpr int kSprites = 4;
constexpr int kPasses = 25000;             // per sprite task and frame
constexpr int kStatementsPerPass = 7;      // LAYER, LAYER, IF, GOSUB, LET, IF, RETURN
constexpr int kFrameStatements = kSprites * kPasses * kStatementsPerPass;
constexpr int kMoved = 1000, kBounced = 1001;
constexpr int kKeyA = 137 + 0x41;          // KEY_A

struct Rates {
  double script = 0;
  double lua = 0;
  double titleScript = 0;
  double titleLua = 0;
};

Rates& Measured() {
  static Rates rates;
  return rates;
}

// A title written to a temporary folder and loaded by the headless engine.
struct LoadedTitle {
  TempGame game;
  std::unique_ptr<TitleRun> run;

  // False after telling the benchmark why.
  bool Load(benchmark::State& state, TitleBuilder& title) {
    title.WriteTo(game.path());
    run = std::make_unique<TitleRun>(game.path());
    if (run->initResult == 0) return true;
    state.SkipWithError("the benchmark title did not load");
    return false;
  }
};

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
  LoadedTitle loaded;
  if (!loaded.Load(state, title)) return;
  TitleRun& run = *loaded.run;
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

void BM_ScriptTitle(benchmark::State& state) {
  TitleBuilder title;
  title.AddVariable(VarDef::Int(kMoved));
  title.AddVariable(VarDef::Int(kBounced));
  ScriptBuilder& s = title.Script(0, "title.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  for (int k = 1; k <= kSprites; ++k) {
    const std::string name = "s" + std::to_string(k);
    s.Add(Opcode::LAYER, {Arg::Text(kLayerName, name), Arg::Text(kLayerFile, ""), Arg::Int(kLayerOrder, k),
                          Arg::Int(kLayerWidth, 16), Arg::Int(kLayerHeight, 16)});
    s.Add(Opcode::TASK, {Arg::Text(kTaskPath, "sprite" + std::to_string(k)),
                         Arg::Text(kTaskLabel, "SPRITE" + std::to_string(k))});
  }
  const int idle = s.Here();
  title.AddLabel("IDLE", 0, idle);
  s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
  s.Goto("IDLE");

  for (int k = 1; k <= kSprites; ++k) {
    const std::string name = "s" + std::to_string(k);
    title.AddLabel("SPRITE" + std::to_string(k), 0, s.Here());
    const int loop = s.Loop(Expr().Int(kPasses));
    s.Add(Opcode::LAYER, {Arg::Text(kLayerName, name), Arg::Of(kLayerX, Expr().Int(1), 1, 1)});
    s.Add(Opcode::LAYER, {Arg::Text(kLayerName, name), Arg::Of(kLayerY, Expr().Var(48).Int(3).Op('%'), 1, 1)});
    const int key = s.If(Expr().Var(kKeyA).Int(1).Op('='));
    s.Let(kBounced, 1, Expr().Int(1));
    s.EndIf(key);
    s.Gosub("CLAMP");
    s.EndLoop(loop);
    s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
    s.Goto("SPRITE" + std::to_string(k));
  }
  title.AddLabel("CLAMP", 0, s.Here());
  s.Let(kMoved, 1, Expr().Int(1));
  const int wrap = s.If(Expr().Var(kMoved).Int(1000000).Op('>'));
  s.Let(kMoved, 0, Expr().Int(0));
  s.EndIf(wrap);
  s.Return();

  LoadedTitle loaded;
  if (!loaded.Load(state, title)) return;
  TitleRun& run = *loaded.run;
  run.Frames(2);  // the layers and tasks exist, the first passes ran
  const int64_t before = run.Int(kMoved);
  run.Frames(1);
  if (run.Int(kMoved) - before != kSprites * kPasses) {
    state.SkipWithError("the sprite tasks did not run their passes");
    return;
  }
  for (auto _ : state) {
    run.Frames(1);
  }
  state.SetItemsProcessed(state.iterations() * kFrameStatements);
}

void BM_LuaTitle(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const std::string program =
      "layers = {}\n"
      "for k = 1, 4 do layers['s' .. k] = {x = 0, y = 0} end\n"
      "keys = {A = 0}\n"
      "moved, bounced = 0, 0\n"
      "function clamp()\n"
      "  moved = moved + 1\n"
      "  if moved > 1000000 then moved = 0 end\n"
      "  return\n"
      "end\n"
      "function sprite(name)\n"
      "  while true do\n"
      "    for i = 1, " + std::to_string(kPasses) + " do\n"
      "      layers[name].x = layers[name].x + 1\n"
      "      layers[name].y = layers[name].y + i % 3\n"
      "      if keys.A == 1 then bounced = bounced + 1 end\n"
      "      clamp()\n"
      "    end\n"
      "    coroutine.yield()\n"
      "  end\n"
      "end\n"
      "tasks = {}\n"
      "for k = 1, 4 do local name = 's' .. k; tasks[k] = coroutine.wrap(function() sprite(name) end) end\n"
      "function frame() for k = 1, 4 do tasks[k]() end end\n";
  if (luaL_dostring(L, program.c_str()) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  for (auto _ : state) {
    lua_getglobal(L, "frame");
    lua_call(L, 0, 0);
  }
  state.SetItemsProcessed(state.iterations() * kFrameStatements);
  lua_close(L);
}

// Keeps the rates for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Processor time per iteration: the machine may be shared, and waiting
    // for it is neither side's cost.
    // The best of repeated runs counts; aggregates are not runs.
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const double seconds = r.iterations > 0 ? r.cpu_accumulated_time / static_cast<double>(r.iterations) : 0;
      const std::string& name = r.benchmark_name();
      const bool title = name.find("Title") != std::string::npos;
      const double rate = seconds > 0 ? (title ? kFrameStatements : kStatements) / seconds : 0;
      double* slot = name.find("BM_ScriptLoop") != std::string::npos    ? &Measured().script
                     : name.find("BM_LuaLoop") != std::string::npos     ? &Measured().lua
                     : name.find("BM_ScriptTitle") != std::string::npos ? &Measured().titleScript
                     : name.find("BM_LuaTitle") != std::string::npos    ? &Measured().titleLua
                                                                         : nullptr;
      if (slot) *slot = std::max(*slot, rate);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace
}  // namespace korvas::testing

BENCHMARK(korvas::testing::BM_ScriptLoop)->Unit(benchmark::kNanosecond)->Repetitions(5);
BENCHMARK(korvas::testing::BM_LuaLoop)->Unit(benchmark::kNanosecond)->Repetitions(5);
BENCHMARK(korvas::testing::BM_ScriptTitle)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(korvas::testing::BM_LuaTitle)->Unit(benchmark::kMicrosecond)->Repetitions(5);

int main(int argc, char** argv) {
  // Shuffled runs unless the command line says otherwise (its flags come
  // after this one and win).
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  korvas::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& rates = korvas::testing::Measured();
  const auto line = [](const char* what, double script, double lua) {
    if (script > 0 && lua > 0) {
      std::printf("%s: script %.1f M statements/s, Lua 5.4 %.1f M statements/s, ratio %.2f (target 1)\n", what,
                  script / 1e6, lua / 1e6, script / lua);
    }
  };
  line("loop", rates.script, rates.lua);
  line("title frame", rates.titleScript, rates.titleLua);
  benchmark::Shutdown();
  return 0;
}
