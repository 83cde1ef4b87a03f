// Every language construct, run end to end: each case under
// tests/scripts/language (a .kvs file, or a folder of them) is placed in a
// fresh game folder whose system/ZQCom/ZQCom is korvasc, so the real engine
// compiles it through the link at start, runs it headless and dumps its
// variables. Lines "; expect: NAME = [values]" give the values as the dump
// writes them; "FILE/NAME" names a script-local variable of another script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "compile_helpers.h"
#include "diagnostics.h"
#include "support/child_process.h"

namespace korvasc::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TitleRun {
  int status = -1;
  std::string dump;
  std::string output;
};

// Runs the engine on a game folder whose sources are `scripts`.
TitleRun RunTitle(const std::string& name, const std::vector<std::pair<std::string, std::string>>& scripts) {
  fs::path game = fs::temp_directory_path() / ("korvas_lang_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(game);
  fs::create_directories(game / "system" / "ZQCom");
  fs::create_symlink(KORVASC_BINARY, game / "system" / "ZQCom" / "ZQCom");
  std::ofstream(game / "title.cfg") << "title = " << name << "\nsound = 0\n";
  for (const auto& [file, bytes] : scripts) {
    fs::create_directories((game / file).parent_path());
    std::ofstream(game / file, std::ios::binary) << bytes;
  }
  const korvas::testing::ProcessResult result = korvas::testing::RunProcess(
      {KORVAS_BINARY, "--headless", "--frames", "60", "--game", game.string(), "--dump-vars",
       (game / "dump.json").string()});
  TitleRun run;
  run.status = result.status;
  run.dump = ReadAll(game / "dump.json");
  run.output = result.output + result.errors;
  fs::remove_all(game);
  return run;
}

// The dump's values of variable `number`, spaces as written.
std::string DumpedValues(const std::string& dump, int number) {
  std::string key = "\"" + std::to_string(number) + "\": {";
  size_t at = dump.find(key);
  if (at == std::string::npos) return "(missing)";
  at = dump.find("\"values\": ", at);
  if (at == std::string::npos) return "(no values)";
  at += 10;
  size_t end = dump.find("]}", at);
  return dump.substr(at, end + 1 - at);
}

class Language : public ::testing::TestWithParam<std::string> {};

TEST_P(Language, RunsAsExpected) {
  fs::path root = fs::path(KORVAS_SCRIPT_TESTS) / "language";
  fs::path item = root / GetParam();
  std::vector<std::pair<std::string, std::string>> scripts;
  if (fs::is_directory(item)) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(item)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) scripts.emplace_back(n, ReadAll(item / n));
  } else {
    scripts.emplace_back("main.kvs", ReadAll(item));
  }
  // The same compiler in process gives the variable numbers.
  SourceSet set;
  set.titleConfig = "title = t\n";
  set.scripts = scripts;
  Program program;
  std::FILE* sink = std::fopen("/dev/null", "w");
  Diagnostics diag(sink);
  bool compiled = CompileSources(set, program, diag);
  std::fclose(sink);
  ASSERT_TRUE(compiled) << (diag.messages().empty() ? "" : diag.messages()[0]);

  TitleRun run = RunTitle(fs::path(GetParam()).stem().string(), scripts);
  ASSERT_EQ(run.status, 0) << run.output;
  int expectations = 0;
  for (size_t s = 0; s < scripts.size(); ++s) {
    SourceFile source = SourceFromBytes(scripts[s].second, scripts[s].first);
    for (const std::string& line : source.lines) {
      if (line.rfind("; expect: ", 0) != 0) continue;
      size_t eq = line.find(" = ");
      std::string name = line.substr(10, eq - 10);
      std::string want = line.substr(eq + 3);
      size_t script = s;
      if (size_t slash = name.find('/'); slash != std::string::npos) {
        std::string file = name.substr(0, slash);
        name = name.substr(slash + 1);
        for (size_t k = 0; k < scripts.size(); ++k) {
          if (scripts[k].first == file) script = k;
        }
      }
      int number = -1;
      for (const VariableDef& d : program.variables) {
        if (d.name == name && (d.scope == VariableDef::Scope::kGlobal || d.script == script) && d.number >= 1000) {
          number = d.number;
          break;
        }
      }
      ASSERT_GE(number, 1000) << "no variable " << name;
      EXPECT_EQ(DumpedValues(run.dump, number), want) << GetParam() << ": " << name;
      ++expectations;
    }
  }
  EXPECT_GT(expectations, 0);
}

std::vector<std::string> Cases() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(KORVAS_SCRIPT_TESTS) / "language")) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Scripts, Language, ::testing::ValuesIn(Cases()), [](const auto& info) {
  std::string n = fs::path(info.param).stem().string();
  for (char& c : n) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
});

}  // namespace
}  // namespace korvasc::testing
