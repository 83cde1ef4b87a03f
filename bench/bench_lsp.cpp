// The language server on a 10,000-line title: the fresh diagnostics after a
// one-line change, beside `korvasc check` of the same title.
//
// The title: 20 scripts of 500 lines (labels, GLOBALs and locals, GOSUBs
// across scripts, IF blocks, LOOPs, commands with parameters, message lines
// with values), written to a temporary folder. The server has one script
// open; each run sends a didChange of one line (alternately breaking and
// mending a name) and gets back its publishDiagnostics: the whole title is
// compiled again with the open buffer in place of its file. The reference
// is CompileFolder of the folder, which `korvasc check` runs (reading every
// file included). A references request after a change (which indexes the
// title again) is shown for completeness.
//
// Target: a change answered within 50 ms (best_ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compiler.h"
#include "lsp.h"
#include "timing.h"

namespace korvas {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kScripts = 20;
constexpr int kLinesPerScript = 500;

std::string Script(int s) {
  std::string text;
  int lines = 0;
  auto add = [&](const std::string& line) {
    text += line + "\n";
    ++lines;
  };
  if (s == 0) add("*SYSTEM_START");
  add("GLOBAL INT total" + std::to_string(s) + " = 0");
  add("INT count = 0");
  add("STR name = \"アオイ\"");
  for (int block = 0; lines + 12 <= kLinesPerScript; ++block) {
    const std::string label = "s" + std::to_string(s) + "_" + std::to_string(block);
    add("*" + label);
    add("count += 1");
    add("IF count > 3 && total" + std::to_string(s) + " < 100");
    add("  total" + std::to_string(s) + " += count * 2");
    add("ELSE");
    add("  LAYER name=\"bg\" x=count y=10 opacity=255");
    add("ENDIF");
    add("LOOP 3");
    add("  GOSUB *s" + std::to_string((s + 1) % kScripts) + "_" + std::to_string(block) + " count, name");
    add("ENDLOOP");
    add("こんにちは、{name}さん。{count}回目です。");
    add("RETURN");
  }
  while (lines < kLinesPerScript) add("; padding");
  return text;
}

struct Title {
  fs::path folder;
  std::string uri;
  std::string text;  // of the open script
  int changeLine = 0;

  Title() {
    folder = fs::temp_directory_path() / ("korvas-bench-lsp-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "title.cfg") << "title = bench\n";
    for (int s = 0; s < kScripts; ++s) {
      char name[32];
      std::snprintf(name, sizeof name, "script%02d.kvs", s);
      std::ofstream(folder / name) << Script(s);
    }
    text = Script(0);
    uri = "file://" + (folder / "script00.kvs").string();
    changeLine = 250;
  }
  ~Title() { fs::remove_all(folder); }
};

Title& SharedTitle() {
  static Title title;
  return title;
}

json Message(const char* method, json params) {
  return json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// A server with the title's first script open.
void Open(korvasc::lsp::Server& server, const Title& title) {
  std::vector<json> out;
  server.Handle(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"capabilities", json::object()}}}},
                out);
  server.Handle(Message("textDocument/didOpen", {{"textDocument", {{"uri", title.uri}, {"languageId", "korvas"},
                                                                   {"version", 1}, {"text", title.text}}}}),
                out);
}

// One line changed: "count += 1" -> "cuont += 1" and back.
json Change(const Title& title, int version) {
  const json range = {{"start", {{"line", title.changeLine}, {"character", 0}}},
                      {"end", {{"line", title.changeLine}, {"character", 5}}}};
  return Message("textDocument/didChange",
                 {{"textDocument", {{"uri", title.uri}, {"version", version}}},
                  {"contentChanges", {{{"range", range}, {"text", version % 2 ? "cuont" : "count"}}}}});
}

// The title as written compiles without a mistake (the changes then make
// and mend one).
int TitleErrors(const Title& title) {
  korvasc::Program program;
  korvasc::Diagnostics diag(nullptr);
  korvasc::CompileFolder(title.folder.string(), program, diag);
  return diag.errorCount() + diag.warningCount();
}

double CheckSeconds(const Title& title, int64_t runs) {
  double best = 1e9;
  for (int64_t i = 0; i < std::max<int64_t>(runs, 5); ++i) {
    best = std::min(best, Seconds([&] {
      korvasc::Program program;
      korvasc::Diagnostics diag(nullptr);
      korvasc::CompileFolder(title.folder.string(), program, diag);
      benchmark::DoNotOptimize(diag.errorCount());
    }));
  }
  return best;
}

void BM_Lsp_ChangeToDiagnostics(benchmark::State& state) {
  Title& title = SharedTitle();
  if (const int mistakes = TitleErrors(title); mistakes != 0) {
    state.SkipWithError(("the generated title has " + std::to_string(mistakes) + " mistakes").c_str());
    return;
  }
  korvasc::lsp::Server server;
  Open(server, title);
  int version = 2;
  double best = 1e9;
  size_t published = 0;
  for (auto _ : state) {
    std::vector<json> out;
    const json change = Change(title, version++);
    best = std::min(best, Seconds([&] { server.Handle(change, out); }));
    published += out.size();
  }
  if (published == 0) state.SkipWithError("no diagnostics were published");
  const double check = CheckSeconds(title, state.iterations());
  state.counters["best_ms"] = best * 1e3;
  state.counters["check_ms"] = check * 1e3;
  state.counters["x_check"] = best / check;
  state.counters["target_ms"] = 50;
}

void BM_Lsp_ReferencesAfterChange(benchmark::State& state) {
  Title& title = SharedTitle();
  korvasc::lsp::Server server;
  Open(server, title);
  int version = 2;
  double best = 1e9;
  for (auto _ : state) {
    std::vector<json> out;
    server.Handle(Change(title, version++), out);
    const json request = {{"jsonrpc", "2.0"}, {"id", version},
                          {"method", "textDocument/references"},
                          {"params", {{"textDocument", {{"uri", title.uri}}}, {"position", {{"line", 2}, {"character", 12}}}}}};
    best = std::min(best, Seconds([&] { server.Handle(request, out); }));
  }
  state.counters["best_ms"] = best * 1e3;
}

void BM_Check_Folder(benchmark::State& state) {
  Title& title = SharedTitle();
  for (auto _ : state) {
    korvasc::Program program;
    korvasc::Diagnostics diag(nullptr);
    korvasc::CompileFolder(title.folder.string(), program, diag);
    benchmark::DoNotOptimize(diag.errorCount());
  }
}

BENCHMARK(BM_Lsp_ChangeToDiagnostics)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lsp_ReferencesAfterChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check_Folder)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvas

BENCHMARK_MAIN();
