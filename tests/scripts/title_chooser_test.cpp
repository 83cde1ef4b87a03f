// A start without a title, as a player meets it: korvas started in a folder
// that holds none asks for a title's folder in its own dialog (answered
// here by the input file), says plainly when a folder holds no title and
// asks again, and offers the titles run before first.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRan = "\"1000\": {\"type\": \"int\", \"dims\": [], \"values\": [7]}";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Chooser {
  TempGame game;      // the title
  TempGame elsewhere; // the folder korvas starts in (no title), and the data folder
  Chooser() {
    TitleBuilder title;
    title.AddVariable(VarDef::Int(1000, 7));
    ScriptBuilder& s = title.Script(0, "main.txt");
    title.AddLabel("SYSTEM_START", 0, 0);
    s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
    s.Goto("SYSTEM_START");
    title.WriteTo(game.path());
    fs::create_directories(elsewhere.path() / "empty");
  }
  fs::path recent() const { return elsewhere.path() / "data/korvas/recent-titles"; }
  // korvas --headless started in an empty folder, with `input` as its input
  // file when there is one.
  ProcessResult Run(const std::string& input) {
    std::vector<std::string> command = {"/usr/bin/env", "-C", (elsewhere.path() / "empty").string(),
                                        "XDG_DATA_HOME=" + (elsewhere.path() / "data").string(), KORVAS_BINARY,
                                        "--headless", "--frames", "2", "--dump-vars", "-"};
    if (!input.empty()) {
      const fs::path file = elsewhere.path() / "input.txt";
      std::ofstream(file) << input;
      command.insert(command.end(), {"--input", file.string()});
    }
    return RunProcess(command);
  }
};

TEST(TitleChooser, TheDialogAsksForAFolderUntilOneHoldsATitle) {
  struct Case {
    const char* what;
    std::string input;  // "GAME" stands for the title's folder, "NONE" for one without
    int status;
    bool ran;
    bool toldNoTitle;
  };
  const Case cases[] = {
      {"no input file: the run ends as before, saying why", "", 1, false, true},
      {"the folder typed", "0 text GAME\n0 answer ok\n", 0, true, false},
      {"a folder with a slash and blanks around it", "0 text   GAME/  \n0 answer ok\n", 0, true, false},
      {"a folder without a title, then the title", "0 text NONE\n0 answer ok\n0 text GAME\n0 answer ok\n", 0, true,
       true},
      {"a folder without a title and nothing more", "0 text NONE\n0 answer ok\n", 1, false, true},
      {"cancelled", "0 answer cancel\n", 0, false, false},
  };
  for (const Case& c : cases) {
    Chooser t;
    std::string input = c.input;
    for (auto [word, path] : {std::pair{"GAME", t.game.path()}, std::pair{"NONE", t.elsewhere.path() / "empty"}}) {
      for (size_t at = input.find(word); at != std::string::npos; at = input.find(word)) {
        input.replace(at, 4, path.string());
      }
    }
    const ProcessResult run = t.Run(input);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.errors;
    EXPECT_EQ(run.output.find(kRan) != std::string::npos, c.ran) << c.what << "\n" << run.output;
    EXPECT_EQ(run.errors.find("holds no title") != std::string::npos, c.toldNoTitle) << c.what << "\n" << run.errors;
    // The title run is remembered.
    EXPECT_EQ(ReadFile(t.recent()), c.ran ? fs::canonical(t.game.path()).string() + "\n" : "") << c.what;
  }
}

// The titles run before come first: the edit holds the last one, and a
// number chooses one of the list.
TEST(TitleChooser, TheTitlesRunBeforeComeFirst) {
  Chooser t;
  TempGame older;
  TitleBuilder title;
  title.AddVariable(VarDef::Int(1000, 8));
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
  s.Goto("SYSTEM_START");
  title.WriteTo(older.path());
  fs::create_directories(t.recent().parent_path());
  const std::string game = fs::canonical(t.game.path()).string(), old = fs::canonical(older.path()).string();
  std::ofstream(t.recent()) << game << "\n/no/such/folder\n" << old << "\n";

  const ProcessResult last = t.Run("0 answer ok\n");
  EXPECT_EQ(last.status, 0) << last.errors;
  EXPECT_NE(last.output.find(kRan), std::string::npos) << "the last title, offered in the edit";

  const ProcessResult second = t.Run("0 key-down ctrl\n0 key-down 0x41\n0 key-up ctrl\n0 text 2\n0 answer ok\n");
  EXPECT_EQ(second.status, 0) << second.errors;
  EXPECT_NE(second.output.find("\"values\": [8]"), std::string::npos) << "the second of the list\n" << second.output;
  EXPECT_EQ(ReadFile(t.recent()), old + "\n" + game + "\n") << "the list, the title run now first, gone folders left out";
}

}  // namespace
}  // namespace korvas::testing
