// The engine's command line as a title's CI uses it: mistakes in the
// options end the process with status 2 before the run, "-" names a
// standard stream, and pictures are taken at chosen frame steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/image_fixtures.h"
#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

namespace fs = std::filesystem;

// The variable that MovingTitle gives as the layer's x in every loop pass; the loop re-reads it
// each frame step, so the picture's place follows it.
constexpr int kFrameCountVar = 99;

// Reads the whole file as bytes; a missing file gives an empty string, which the
// ASSERT_FALSE(empty) checks below catch before any comparison.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture that moves one pixel to the right in every frame step.
TitleBuilder MovingTitle(const fs::path& folder) {
  std::vector<uint32_t> pixels;
  for (int y = 0; y < 16; ++y) {
    // Red grows with x and blue with y, so every pixel differs from its neighbours and a one-pixel
    // shift changes the picture; for example, x=3, y=2 gives 0xFF300020.
    for (int x = 0; x < 16; ++x) pixels.push_back(0xFF000000u | static_cast<uint32_t>(x * 16) << 16 | (y * 16u));
  }
  // Written as a 24-bit BMP, so the picture is opaque.
  test::WriteBmp(folder / "pic.bmp", 16, 16, pixels, 24);
  TitleBuilder title;
  title.config.width = 160;
  title.config.height = 96;
  // Variable 1000 holding 7 is the entry DumpVarsToStandardOutput looks for in the dump.
  title.AddVariable(VarDef::Int(1000, 7));
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  // The loop never ends by itself, so each run lasts exactly the --frames count given on the
  // command line.
  const int loop = s.Loop(Expr().Int(-1));
  // The layer is placed again on every pass, so its x is read again after each one-frame wait.
  s.Add(Opcode::LAYER, {Arg::Text(kLayerName, "pic"), Arg::Text(kLayerFile, "pic"), Arg::Int(kLayerOrder, 1),
                        Arg::Of(kLayerX, Expr().Var(kFrameCountVar))});
  s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
  s.EndLoop(loop);
  return title;
}

ProcessResult RunKorvas(const fs::path& game, std::vector<std::string> options) {
  // Every run is headless on the given game. The test's options follow the fixed ones, so a case
  // can add a second --game or --headless after them.
  std::vector<std::string> command = {KORVAS_BINARY, "--game", game.string(), "--headless"};
  command.insert(command.end(), options.begin(), options.end());
  return RunProcess(command);
}

TEST(CommandLine, MistakesEndWithStatusTwoBeforeTheRun) {
  TempGame game;
  MovingTitle(game.path()).WriteTo(game.path());
  const std::string missing = (game.path() / "no-such-input.txt").string();
  const std::string shot = (game.path() / "never.png").string();
  struct Case {
    std::vector<std::string> options;
    const char* says;  // a piece of the line on stderr
  };
  const Case cases[] = {
      {{"--input", missing}, "cannot read the input file"},
      {{"--input", game.path().string()}, "is a folder"},
      {{"--screenshot-at", "0:" + shot}, "--screenshot-at wants FRAME:FILE"},
      {{"--screenshot-at", shot}, "--screenshot-at wants FRAME:FILE"},
      {{"--screenshot-at", "3:"}, "--screenshot-at wants FRAME:FILE"},
      {{"--screenshot-at", "-2:" + shot}, "--screenshot-at wants FRAME:FILE"},
      {{"--screenshot-at", "two:" + shot}, "--screenshot-at wants FRAME:FILE"},
      {{"--screenshot-at"}, "needs a value"},
      {{"--frames", "1x"}, "--frames wants a count"},
      {{"--frmaes", "3"}, "unknown option --frmaes (did you mean --frames?)"},
      {{"--frames=3"}, "the value is the next argument: --frames 3"},
      {{"--headless=yes"}, "--headless takes no value"},
      {{"--demo"}, "--demo and --game both name the game folder"},
  };
  for (const Case& c : cases) {
    // Each case adds its faulty option after valid ones that include --screenshot. If the run had
    // started, it would have written the shot file, so checking that the file is absent shows the
    // options were rejected first.
    std::vector<std::string> options = {"--frames", "2", "--screenshot", shot};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const ProcessResult run = RunKorvas(game.path(), options);
    // c.options[0] names the failing case in the message. Every case has at least one option.
    EXPECT_EQ(run.status, 2) << c.options[0] << "\n" << run.errors;
    EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(shot)) << "the run must not start: " << c.options[0];
  }
}

TEST(CommandLine, DumpVarsToStandardOutput) {
  TempGame game;
  MovingTitle(game.path()).WriteTo(game.path());
  // If "-" were taken as a file name, a file named "-" would appear in the working folder.
  const fs::path stray = fs::current_path() / "-";
  const bool strayBefore = fs::exists(stray);
  const ProcessResult run = RunKorvas(game.path(), {"--frames", "2", "--dump-vars", "-"});
  // The file is removed only if this run made it, so a file that was already there is kept.
  if (!strayBefore && fs::exists(stray)) fs::remove(stray);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find("\"1000\": {\"type\": \"int\", \"dims\": [], \"values\": [7]}"), std::string::npos)
      << run.output;
  EXPECT_EQ(strayBefore, fs::exists(stray)) << "no file named '-'";
}

// One run takes the pictures of several frame steps, each the picture a
// run of that many frames takes at its end.
TEST(CommandLine, ScreenshotsAtFrameStepsMatchRunsOfThatLength) {
  TempGame game;
  MovingTitle(game.path()).WriteTo(game.path());
  const fs::path dir = game.path();
  // Frame 9 lies past the 5-frame run, so it only gets a stderr note and no file. Frame 3 is named
  // twice, so both files must be written.
  const ProcessResult run = RunKorvas(dir, {"--frames", "5", "--screenshot-at", "5:" + (dir / "at5.png").string(),
                                      "--screenshot-at", "3:" + (dir / "at3.png").string(), "--screenshot-at",
                                      "3:" + (dir / "at3-again.png").string(), "--screenshot-at",
                                      "9:" + (dir / "at9.png").string(), "--screenshot", (dir / "end5.png").string()});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.errors.find("no screenshot at frame 9"), std::string::npos) << run.errors;
  EXPECT_FALSE(fs::exists(dir / "at9.png"));
  // A separate 3-frame run gives the picture that at3.png must match byte for byte.
  const ProcessResult three = RunKorvas(dir, {"--frames", "3", "--screenshot", (dir / "end3.png").string()});
  ASSERT_EQ(three.status, 0) << three.errors;

  const std::string at3 = ReadFile(dir / "at3.png"), at5 = ReadFile(dir / "at5.png");
  ASSERT_FALSE(at3.empty());
  ASSERT_FALSE(at5.empty());
  // Frames 3 and 5 put the picture at different x values, so their files must differ.
  EXPECT_NE(at3, at5) << "the picture moves from frame to frame";
  EXPECT_EQ(at3, ReadFile(dir / "end3.png"));
  EXPECT_EQ(at3, ReadFile(dir / "at3-again.png"));
  EXPECT_EQ(at5, ReadFile(dir / "end5.png"));
}

// A run shows one error dialog; when an error that only reports took it, a
// later error that ends the run is still told on stderr.
TEST(CommandLine, AnErrorEndingTheRunAfterTheDialogIsStillTold) {
  TempGame game;
  TitleBuilder title;
  title.AddVariable(VarDef::Int(1000, 7));
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  // The SAVE to slot 1 and the LOAD from slot 2 come before the GOTO. By the test's own comment,
  // the first error only reports and takes the one dialog.
  s.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 1), Arg::Of(kSaveVariable, Expr().Var(1000)), Arg::Text(kSaveFile, "s")});
  s.Add(Opcode::LOAD, {Arg::Text(kLoadFile, "s"), Arg::Int(kLoadSlot, 2), Arg::Of(kLoadVariable, Expr().Var(1000))});
  s.Add(Opcode::GOTO, {Arg::Of(kGotoLabel, Expr().Str("nowhere"))});  // a label found nowhere ends the run
  title.WriteTo(game.path());
  const ProcessResult run = RunKorvas(game.path(), {"--frames", "5"});
  // Status 3, together with "ended the run" on stderr, shows that the GOTO's ending error was
  // still told after the dialog.
  EXPECT_EQ(run.status, 3) << run.errors;
  EXPECT_NE(run.errors.find("error 108180 ended the run"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace korvas::testing
