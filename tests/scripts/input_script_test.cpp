// Input end to end: the real engine headless, a title that waits for the
// left button, and an input file that presses it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

constexpr int kKeyMouseLeftVar = 137 + 1;     // hold counter of key-table entry 1 (the builder's table is n → n)
constexpr int kPressMouseLeftVar = 271 + 1;   // its presses
constexpr int kFrameCountVar = 99;

// What the title saw when it went on: the frame, the clock, the hold
// counter and the presses of the left button (-1 when not dumped).
struct Seen {
  int64_t frame = -1, clock = -1, counter = -1, presses = -1;
  std::string dump;
  std::string errors;
  int status = -1;
};

// The title looks at the left button in every frame until it is down; then
// it keeps what it sees and ends. The input file presses at 500 ms.
Seen RunClickTitle(bool threaded) {
  TitleBuilder title;
  title.config.threaded = threaded ? 1 : 0;
  for (int v = 1000; v <= 1003; ++v) title.AddVariable(VarDef::Int(v));
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  const int test = s.If(Expr().Var(kKeyMouseLeftVar).Int(0).Op('>'));
  s.Goto("pressed");
  s.EndIf(test);
  // Until the clock has moved on: the next frame (a wait of one frame
  // would look only every second frame).
  s.Add(Opcode::WAIT, {Arg::Int(kWaitMilliseconds, 1)});
  s.Goto("SYSTEM_START");
  title.AddLabel("pressed", 0, s.Here());
  s.Let(1000, 0, Expr().Var(kFrameCountVar));
  s.Let(1001, 0, Expr().Element(1, {0}));  // TIMER[0], the clock
  s.Let(1002, 0, Expr().Var(kKeyMouseLeftVar));
  s.Let(1003, 0, Expr().Var(kPressMouseLeftVar));
  s.Add(Opcode::END, {});

  TempGame game;
  title.WriteTo(game.path());
  const std::string input = (game.path() / "input.txt").string();
  std::ofstream(input) << "0 mouse-move 320 240\n500 mouse-down 0\n600 mouse-up 0\n";
  const std::string json = (game.path() / "out.json").string();
  const ProcessResult run = RunProcess({KORVAS_BINARY, "--game", game.path().string(), "--headless", "--frames",
                                        "20000", "--input", input, "--dump-vars", json});
  Seen seen;
  seen.status = run.status;
  seen.errors = run.errors;
  std::stringstream dump;
  dump << std::ifstream(json).rdbuf();
  seen.dump = dump.str();
  auto value = [&seen](int variable) {
    const std::string key = "\"" + std::to_string(variable) + "\": {\"type\": \"int\", \"dims\": [], \"values\": [";
    const size_t at = seen.dump.find(key);
    return at == std::string::npos ? int64_t{-1} : std::stoll(seen.dump.substr(at + key.size()));
  };
  seen.frame = value(1000);
  seen.clock = value(1001);
  seen.counter = value(1002);
  seen.presses = value(1003);
  return seen;
}

TEST(InputScript, ATitleWaitingForAClickGoesOnInTheFrameOfThePress) {
  const Seen seen = RunClickTitle(false);
  ASSERT_EQ(seen.status, 0) << seen.errors;
  // The press is delivered after the frame that reached 500 ms; the next
  // frame, at most one period later, is the one that goes on.
  EXPECT_GE(seen.clock, 500) << seen.dump;
  EXPECT_LT(seen.clock, 500 + 17) << seen.dump;
  EXPECT_GT(seen.frame, 0);
  EXPECT_EQ(seen.counter, 1) << "the first frame of the press";
  EXPECT_EQ(seen.presses, 1) << "one press";
}

// Threaded, the pump and the input step run on two threads, and the frame
// thread may run ahead of the pump: the click arrives some frames later,
// still once.
TEST(InputScript, AThreadedTitleSeesTheClickOnce) {
  const Seen seen = RunClickTitle(true);
  ASSERT_EQ(seen.status, 0) << seen.errors;
  EXPECT_GE(seen.clock, 500) << seen.dump;
  EXPECT_EQ(seen.counter, 1) << seen.dump;
  EXPECT_EQ(seen.presses, 1) << seen.dump;
}

// The name dialog typed into from the input file, end to end: `text`
// lines wait for the next dialog with an edit as answers wait for a dialog,
// in the order the file writes them; a message box between leaves them.
TEST(InputScript, TextLinesWaitForTheNextDialogWithAnEdit) {
  struct Case {
    bool askFirst;  // a yes/no box before the two name dialogs
    const char* input;
    std::vector<std::string> entries;  // as the dump spells them
  };
  const Case cases[] = {
      {false, "0 text アオイ\n0 answer ok\n",
       {"\"1000\": {\"type\": \"string\", \"dims\": [], \"values\": [\"アオイ\"]}"}},
      {true, "0 text アオイ\n0 answer no\n0 answer ok\n0 text ミ\n500 text ドリ\n0 answer ok\n",
       {"\"1000\": {\"type\": \"string\", \"dims\": [], \"values\": [\"アオイ\"]}",
        "\"1001\": {\"type\": \"string\", \"dims\": [], \"values\": [\"ミドリ\"]}",
        "\"1002\": {\"type\": \"int\", \"dims\": [], \"values\": [2]}"}},
  };
  for (const Case& c : cases) {
    TitleBuilder title;
    title.AddVariable(VarDef::String(1000));
    title.AddVariable(VarDef::String(1001));
    title.AddVariable(VarDef::Int(1002));
    ScriptBuilder& s = title.Script(0, "main.txt");
    title.AddLabel("SYSTEM_START", 0, 0);
    if (c.askFirst) {
      s.Add(Opcode::MESSAGE_BOX, {Arg::Text(kMessageBoxText, "Ready?"), Arg::Int(kMessageBoxYesNo, 1),
                                  Arg::RefTo(kMessageBoxResult, 1002)});
    }
    for (int v : {1000, 1001}) {
      s.Add(Opcode::MESSAGE_BOX, {Arg::Text(kMessageBoxText, "Name?"), Arg::Int(kMessageBoxInput, 1),
                                  Arg::RefTo(kMessageBoxInputResult, v)});
    }
    s.Add(Opcode::END, {});
    TempGame game;
    title.WriteTo(game.path());
    const std::string input = (game.path() / "input.txt").string();
    std::ofstream(input) << c.input;
    const ProcessResult run = RunProcess({KORVAS_BINARY, "--game", game.path().string(), "--headless", "--frames",
                                          "200", "--input", input, "--dump-vars", "-"});
    ASSERT_EQ(run.status, 0) << run.errors;
    for (const std::string& e : c.entries) EXPECT_NE(run.output.find(e), std::string::npos) << e << "\n" << run.output;
  }
}

}  // namespace
}  // namespace korvas::testing
