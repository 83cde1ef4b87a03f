// Input end to end: the real engine headless, a title that waits for the
// left button, and an input file that presses it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

constexpr int kKeyMouseLeftVar = 137 + 1;     // hold counter of key-table entry 1 (the builder's table is n → n)
constexpr int kPressMouseLeftVar = 271 + 1;   // its presses
constexpr int kFrameCountVar = 99;

// The title looks at the left button in every frame until it is down; then
// it keeps the frame, the clock, the counter and the presses it sees.
TEST(InputScript, ATitleWaitingForAClickGoesOnInTheFrameOfThePress) {
  TitleBuilder title;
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
  const ProcessResult run = RunProcess({KORVAS_BINARY, "--game", game.path().string(), "--headless", "--frames", "100",
                                        "--input", input, "--dump-vars", json});
  ASSERT_EQ(run.status, 0) << run.errors;
  std::stringstream dump;
  dump << std::ifstream(json).rdbuf();
  auto value = [&dump](int variable) {
    const std::string key = "\"" + std::to_string(variable) + "\": {\"type\": \"int\", \"dims\": [], \"values\": [";
    const std::string text = dump.str();
    const size_t at = text.find(key);
    return at == std::string::npos ? int64_t{-1} : std::stoll(text.substr(at + key.size()));
  };
  // The press is delivered after the frame that reached 500 ms; the next
  // frame, at most one period later, is the one that goes on.
  const int64_t clock = value(1001);
  EXPECT_GE(clock, 500) << dump.str();
  EXPECT_LT(clock, 500 + 17) << dump.str();
  EXPECT_GT(value(1000), 0);
  EXPECT_EQ(value(1002), 1) << "the first frame of the press";
  EXPECT_EQ(value(1003), 1) << "one press";
}

}  // namespace
}  // namespace korvas::testing
