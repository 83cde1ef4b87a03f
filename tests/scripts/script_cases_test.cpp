// End-to-end script cases: each builds a small compiled title, runs the real
// `korvas` binary headless on it and reads the variables it dumped.
//
//   korvas --game DIR --headless --frames N --dump-vars out.json
//
// Every case lists the script and, beside it, the dumped entries it must
// produce, as the JSON writer spells them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text_codec.h"
#include "support/child_process.h"
#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

struct Outcome {
  int status = -1;
  std::string json;
  std::string errors;
};

Outcome RunKorvas(const TitleBuilder& title, int frames) {
  TempGame game;
  title.WriteTo(game.path());
  const std::string json = (game.path() / "out.json").string();
  const ProcessResult run = RunProcess({KORVAS_BINARY, "--game", game.path().string(), "--headless", "--frames",
                                       std::to_string(frames), "--dump-vars", json});
  Outcome out;
  out.status = run.status;
  out.errors = run.errors;
  std::ifstream in(json);
  std::stringstream a;
  a << in.rdbuf();
  out.json = a.str();
  return out;
}

void ExpectEntries(const Outcome& out, const std::vector<std::string>& entries) {
  for (const std::string& e : entries) EXPECT_NE(out.json.find(e), std::string::npos) << e << "\nin\n" << out.json;
}

// Fibonacci numbers into an array, a text built in a loop, real arithmetic
// and a CRC, in a subroutine of a second script.
TEST(ScriptCases, ComputationsReachTheDump) {
  TitleBuilder title;
  title.AddVariable(VarDef::Int(1000, 0, {10}));
  title.AddVariable(VarDef::String(1001));
  title.AddVariable(VarDef::Real(1002));
  title.AddVariable(VarDef::Int(1003));
  title.AddVariable(VarDef::Int(48));
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  s.Let(Expr().Element(1000, {1}), 0, Expr().Int(1));
  int loop = s.Loop(Expr().Int(8));  // fib[i + 1] = fib[i] + fib[i - 1] for i = 1..8
  s.Let(Expr().Open(1000).Var(48).Int(1).Op('+').Close(), 0,
        Expr().Open(1000).Var(48).Close().Open(1000).Var(48).Int(1).Op('-').Close().Op('+'));
  s.Let(1001, 1, Expr().Var(48).Op('s'));
  s.EndLoop(loop);
  s.Gosub("finish");
  s.Add(Opcode::END, {});
  ScriptBuilder& other = title.Script(1, "lib.txt");
  title.AddLabel("finish", 1, 0);
  other.Let(1002, 0, Expr().Int(1).Int(4).Op('/'), 2);
  other.Add(Opcode::MATH, {Arg::Of(kMathResult, Expr().Var(1003)), Arg::Text(kMathText, "123456789"),
                           Arg::Int(kMathCrc32, 1)});
  other.Return();

  const Outcome out = RunKorvas(title, 5);
  EXPECT_EQ(out.status, 0) << out.errors;
  ExpectEntries(out, {
                         R"("1000": {"type": "int", "dims": [10], "values": [0, 1, 1, 2, 3, 5, 8, 13, 21, 34]})",
                         R"("1001": {"type": "string", "dims": [], "values": ["12345678"]})",
                         R"("1002": {"type": "real", "dims": [], "values": [0.25]})",
                         R"("1003": {"type": "int", "dims": [], "values": [3421780262]})",
                     });
}

// Tasks over frames: a worker counts every second frame while SYSTEM waits.
TEST(ScriptCases, TasksRunAcrossFrames) {
  TitleBuilder title;
  title.AddVariable(VarDef::Int(1000));
  title.AddVariable(VarDef::String(1001));
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  s.Add(Opcode::TASK, {Arg::Text(kTaskPath, "counter"), Arg::Text(kTaskLabel, "count")});
  s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1000)});
  title.AddLabel("count", 0, s.Here());
  s.Let(1000, 1, Expr().Int(1));
  s.Let(1001, 0, Expr().Str("\x82\xA0"));  // a double-byte character, dumped as UTF-8
  s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
  s.Goto("count");

  const Outcome out = RunKorvas(title, 10);
  EXPECT_EQ(out.status, 0) << out.errors;
  ExpectEntries(out, {R"("1000": {"type": "int", "dims": [], "values": [5]})",
                      "\"1001\": {\"type\": \"string\", \"dims\": [], \"values\": [\"" + SjisToUtf8("\x82\xA0") + "\"]}"});
}

// A fatal script error: the message on stderr with its location, exit 3.
TEST(ScriptCases, AFatalErrorEndsTheRunWithStatusThree) {
  TitleBuilder title;
  title.errorTexts[108180] = "no label [%s]";
  ScriptBuilder& s = title.Script(0, "broken.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  s.Add(Opcode::NOP_9, {});
  s.Goto("missing");

  const Outcome out = RunKorvas(title, 5);
  EXPECT_EQ(out.status, 3);
  EXPECT_NE(out.errors.find("broken.txt"), std::string::npos) << out.errors;
  EXPECT_NE(out.errors.find("2 行目"), std::string::npos) << out.errors;
  EXPECT_NE(out.errors.find("no label [missing]"), std::string::npos) << out.errors;
}

// A damaged compiled file stops start-up: exit 1, the file named.
TEST(ScriptCases, ADamagedFileStopsStartUp) {
  TitleBuilder title;
  title.Script(0, "main.txt").Add(Opcode::END, {});
  title.AddLabel("SYSTEM_START", 0, 0);
  Bytes labels = title.LabelsFile();
  labels.resize(labels.size() - 3);
  title.Override("zqbin/zql.qbn", labels);

  const Outcome out = RunKorvas(title, 5);
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.errors.find("zql.qbn"), std::string::npos) << out.errors;
}

}  // namespace
}  // namespace korvas::testing
