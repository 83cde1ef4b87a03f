// The development-mode link between the engine and the script compiler:
// the engine's side against scripted compilers (a test thread plays the
// compiler's part on the shared memory while a small shell program stands
// in for its process), and against korvasc itself.
#include "devmode/compiler_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/engine.h"
#include "devmode/source_position.h"
#include "devmode/symbol_map.h"
#include "storage/file_sources.h"
#include "support/child_process.h"
#include "writers.h"

namespace korvas {
namespace {

namespace fs = std::filesystem;

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = fs::current_path();
    game_ = fs::temp_directory_path() / ("korvas_link_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(game_);
    fs::create_directories(game_ / "system" / "ZQCom");
    platform_ = CreatePlatform(Backend::kHeadless);
    engine_ = std::make_unique<Engine>(*platform_, EngineOptions{});
    engine_->process.gameFolder = game_.string() + "/";
  }
  void TearDown() override {
    if (fakeCompiler_.joinable()) fakeCompiler_.join();
    engine_.reset();
    fs::current_path(cwd_);
    fs::remove_all(game_);
  }

  void WriteProgram(const std::string& text) {
    fs::path p = game_ / "system" / "ZQCom" / "ZQCom";
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_all);
  }

  // A compiler process that says it started and lives until the test
  // thread lets it go (or 30 s have passed, so that a test that died leaves
  // nothing running).
  void WaitingProgram() {
    WriteProgram(
        "#!/bin/sh\ntouch started\ni=0\n"
        "while [ ! -e release ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); done\n");
  }

  // The test thread's part: announce `files` with `result`, fill the block.
  void PlayCompiler(int32_t result, std::vector<korvasc::CompiledFile> files) {
    fakeCompiler_ = std::thread([this, result, files = std::move(files)] {
      // Like a real compiler, it acts once the engine has started it, that
      // is once the control block is ready.
      for (int i = 0; i < 2000 && !fs::exists(game_ / "started"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::unique_ptr<Platform> p = CreatePlatform(Backend::kHeadless);
      std::unique_ptr<SharedMemory> control;
      for (int i = 0; i < 1000 && !control; ++i) {
        control = p->OpenSharedMemory(LinkMappingName(kCompilerControlName, LinkSuffix(*engine_)));
        if (!control) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!control) return;
      uint8_t* c = control->data();
      seenVersion_ = LoadLinkField(c, kLinkVersion);
      seenFolder_ = reinterpret_cast<const char*>(c + kLinkFolder);
      int32_t size = 0;
      for (const auto& f : files) size += 8 + static_cast<int32_t>(f.name.size() + f.data.size());
      StoreLinkField(c, kLinkResult, result);
      StoreLinkField(c, kLinkFileCount, static_cast<int32_t>(files.size()));
      StoreLinkField(c, kLinkBlockSize, size);
      StoreLinkField(c, kLinkFinished, 1);
      for (int i = 0; i < 15000 && LoadLinkField(c, kLinkBlockReady) != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (LoadLinkField(c, kLinkBlockReady) != 1) return;
      if (!files.empty()) {
        std::unique_ptr<SharedMemory> block = p->OpenSharedMemory(LinkMappingName(kCompilerBlockName, LinkSuffix(*engine_)));
        uint8_t* out = block->data();
        for (const auto& f : files) {
          int32_t n = static_cast<int32_t>(f.name.size()), m = static_cast<int32_t>(f.data.size());
          std::memcpy(out, &n, 4);
          if (n > 0) std::memcpy(out + 4, f.name.data(), f.name.size());
          out += 4 + f.name.size();
          std::memcpy(out, &m, 4);
          if (m > 0) std::memcpy(out + 4, f.data.data(), f.data.size());
          out += 4 + f.data.size();
        }
      }
      std::ofstream(game_ / "release") << "";
    });
  }

  // Waits for the stand-in compiler, whose findings the test reads then.
  void FinishCompiler() {
    if (fakeCompiler_.joinable()) fakeCompiler_.join();
  }

  fs::path cwd_, game_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<Engine> engine_;
  std::thread fakeCompiler_;
  int32_t seenVersion_ = 0;
  std::string seenFolder_;
};

TEST_F(LinkTest, MissingCompilerShowsTheLicenceMessageAndEndsStartUp) {
  fs::remove_all(game_ / "system");
  EXPECT_EQ(LinkCompiler(*engine_), 1);
  EXPECT_EQ(engine_->errors.lastNumber, 100000);
  EXPECT_EQ(engine_->errors.caption, "License Information");
}

TEST_F(LinkTest, CompilerExitingEarlyEndsStartUpQuietly) {
  WriteProgram("#!/bin/sh\nexit 0\n");
  EXPECT_EQ(LinkCompiler(*engine_), 1);
  EXPECT_EQ(engine_->errors.reportCount, 0);
  EXPECT_TRUE(engine_->files.compilerFiles.empty());
}

TEST_F(LinkTest, ZeroFilesLeavesTheCompiledFilesOnDisk) {
  WaitingProgram();
  fs::create_directories(game_ / "zqbin");
  std::ofstream(game_ / "zqbin" / "zqe.qbn") << "disk";
  PlayCompiler(1, {});
  EXPECT_EQ(LinkCompiler(*engine_), 0);
  FinishCompiler();
  EXPECT_EQ(seenVersion_, 480);
  EXPECT_EQ(seenFolder_, game_.string() + "/");
  EXPECT_TRUE(engine_->files.compilerFiles.empty());
  EXPECT_EQ(engine_->process.dataFolder, game_.string() + "/");
  std::vector<uint8_t> data;
  ASSERT_EQ(ReadNamedFile(*engine_, "zqbin\\zqe.qbn", data), 0);
  EXPECT_EQ(std::string(data.begin(), data.end()), "disk");
}

TEST_F(LinkTest, ReportedFailureEndsStartUpQuietlyAndKeepsNoFiles) {
  WaitingProgram();
  PlayCompiler(0, {{"zqbin\\zqe.qbn", {1, 2, 3}}});
  EXPECT_EQ(LinkCompiler(*engine_), 1);
  EXPECT_EQ(engine_->errors.reportCount, 0);
  EXPECT_TRUE(engine_->files.compilerFiles.empty());
}

TEST_F(LinkTest, HandedOverFilesBecomeTheCompilerSource) {
  WaitingProgram();
  fs::create_directories(game_ / "zqbin");
  std::ofstream(game_ / "zqbin" / "zqe.qbn") << "disk";
  PlayCompiler(1, {{"zqbin\\zqe.qbn", {'m', 'e', 'm'}}, {"zqbin\\zqt.qbn", {}}});
  ASSERT_EQ(LinkCompiler(*engine_), 0);
  ASSERT_EQ(engine_->files.compilerFiles.size(), 2u);
  EXPECT_EQ(engine_->files.compilerFiles[1].name, "zqbin\\zqt.qbn");
  // The compiler's file wins over the loose one, names compare without case.
  std::vector<uint8_t> data;
  ASSERT_EQ(ReadNamedFile(*engine_, "ZQBIN\\ZQE.QBN", data), 0);
  EXPECT_EQ(std::string(data.begin(), data.end()), "mem");
  EXPECT_EQ(engine_->process.dataFolder, game_.string() + "/");
}

// korvasc itself as the game folder's compiler.
TEST_F(LinkTest, KorvascCompilesTheGameFolderThroughTheLink) {
  fs::create_symlink(KORVASC_BINARY, game_ / "system" / "ZQCom" / "ZQCom");
  std::ofstream(game_ / "title.cfg") << "title = link\n";
  std::ofstream(game_ / "main.kvs") << "*SYSTEM_START\nEND\n";
  ASSERT_EQ(LinkCompiler(*engine_), 0);
  std::vector<std::string> names;
  for (const CompilerFile& f : engine_->files.compilerFiles) names.emplace_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"zqbin\\zqe.qbn", "zqbin\\zqc.qbn", "zqbin\\zqt.qbn",
                                             "zqbin\\zqt_list.qbn", "zqbin\\zqv.qbn", "zqbin\\zql.qbn",
                                             "zqbin\\zqcfg.qbn", "zqbin\\zqt00000.qbn", "zqbin\\zqsym.json"}));
  std::vector<uint8_t> table;
  ASSERT_EQ(ReadNamedFile(*engine_, "zqbin\\zqc.qbn", table), 0);
  EXPECT_EQ(table, korvasc::WriteCommandTable());

  // A script with a mistake: the compiler reports failure, start-up ends.
  engine_->files.compilerFiles.clear();
  std::ofstream(game_ / "main.kvs") << "*SYSTEM_START\nNOPE\n";
  EXPECT_EQ(LinkCompiler(*engine_), 1);
  EXPECT_TRUE(engine_->files.compilerFiles.empty());
}

}  // namespace
}  // namespace korvas

namespace korvas {
namespace {

TEST(SymbolMap, NamesComeFromTheCompilersMap) {
  korvasc::Program program;
  korvasc::VariableDef a;
  a.name = "score";
  a.number = 1000;
  korvasc::VariableDef b;
  b.name = "we\"ird";
  b.number = 1001;
  b.scope = korvasc::VariableDef::Scope::kScript;
  program.variables = {a, b};
  auto names = ParseVariableNames(korvasc::WriteSymbolMap(program));
  EXPECT_EQ(names, (std::map<int, std::string>{{1000, "score"}, {1001, "we\"ird"}}));
  EXPECT_TRUE(ParseVariableNames("{\"variables\": [{\"number\": 5").empty());
}

}  // namespace
}  // namespace korvas

namespace korvas {
namespace {

// The example title: compiled by korvasc through the link when the engine
// starts, run headless. Its variables show that every statement ran.
TEST(ExampleTitle, HelloRunsThroughTheLink) {
  fs::path game = fs::temp_directory_path() / ("korvas_hello_" + std::to_string(::getpid()));
  fs::remove_all(game);
  fs::copy(fs::path(KORVAS_EXAMPLES) / "hello", game, fs::copy_options::recursive);
  fs::create_directories(game / "system" / "ZQCom");
  fs::create_symlink(KORVASC_BINARY, game / "system" / "ZQCom" / "ZQCom");
  const testing::ProcessResult run = testing::RunProcess(
      {KORVAS_BINARY, "--headless", "--frames", "30", "--game", game.string(), "--dump-vars", (game / "vars.json").string()});
  EXPECT_EQ(run.status, 0) << run.output << run.errors;
  std::ifstream in(game / "vars.json");
  std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove_all(game);
  EXPECT_NE(dump.find("\"values\": [3]"), std::string::npos) << dump;                      // visits
  EXPECT_NE(dump.find("\"values\": [\"こんにちは、世界\"]"), std::string::npos) << dump;  // greeting
  EXPECT_NE(dump.find("\"values\": [1, 4, 9, 16, 25]"), std::string::npos) << dump;        // squares
  EXPECT_NE(dump.find("\"values\": [\"こんにちは、KORVAS！\"]"), std::string::npos) << dump;
}

}  // namespace
}  // namespace korvas

namespace korvas {
namespace {

TEST(DevelopmentMode, TheColumnIsTheStatementsFirstCharacter) {
  struct Case {
    std::string_view source;
    int line;
    int column;
  };
  const Case cases[] = {
      {"LAYER\n", 1, 1},
      {"\xEF\xBB\xBF  LAYER\n", 1, 3},           // a byte-order mark is no character of the line
      {"a\n\t\tGOSUB *x\n", 2, 3},
      {"a\r\n\xE3\x80\x80 b\r\n", 2, 3},        // an ideographic space in UTF-8
      {"a\n\x81\x40\x81\x40" "b\n", 2, 3},          // and in Shift-JIS
      {"a\nb", 3, 0},
      {"a", 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StatementColumn(c.source, c.line), c.column) << c.line << " " << c.source;
}

// A run-time error of a title run from its sources: one English line on
// stderr at the statement's file, line and column, with the GOSUBs that led
// there, outermost first; the dialog keeps the system's own text.
TEST(DevelopmentMode, ARunTimeErrorNamesItsPlaceAndTheGosubsThatLedThere) {
  fs::path game = fs::temp_directory_path() / ("korvas_devline_" + std::to_string(::getpid()));
  fs::remove_all(game);
  fs::create_directories(game / "system" / "ZQCom");
  fs::create_directories(game / "lib");
  fs::create_symlink(KORVASC_BINARY, game / "system" / "ZQCom" / "ZQCom");
  std::ofstream(game / "title.cfg") << "title = Lines\nsize = 640x480\ndebug = 0\nsound = 0\n";
  std::ofstream(game / "main.kvs") << "; the caller\n*SYSTEM_START\nGOSUB *outer\nEND\n";
  std::ofstream(game / "lib" / "calls.kvs")
      << "*outer\nIF 1\n  GOSUB *inner\nENDIF\nRETURN\n*inner\n\t  GOSUB (\"no\" + \"where\")\nRETURN\n";
  const testing::ProcessResult run =
      testing::RunProcess({KORVAS_BINARY, "--headless", "--frames", "30", "--game", game.string()});
  fs::remove_all(game);
  EXPECT_EQ(run.status, 3) << run.errors;
  EXPECT_NE(run.errors.find("lib/calls.kvs:7:4: run-time error 108180; GOSUBs, outermost first: main.kvs:3:1 > "
                            "lib/calls.kvs:3:3\n"),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("[対象ファイル]"), std::string::npos) << "the dialog's text stays as it was";
}

}  // namespace
}  // namespace korvas
