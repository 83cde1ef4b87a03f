// Compiled files as any compiler that follows the formats may write them:
// parameter kinds of its own choosing in the command table, records read by
// position, records no handler reads, empty label buckets written as -1 or
// as the count. Every title here is built byte by byte, not by korvasc.
#include <gtest/gtest.h>

#include <functional>

#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

constexpr int kA = 1000, kB = 1001, kC = 1002, kR = 1003, kS = 1004;

// A title whose SYSTEM task runs `body` (script 0 from instruction 0) with
// integer variables a, b, c, a real r and a text s; `setup` may change the
// title first (its command table, its label file).
std::unique_ptr<TitleRun> RunTitle(TempGame& game, const std::function<void(TitleBuilder&, ScriptBuilder&)>& body,
                              int frames = 4) {
  TitleBuilder title;
  for (int v : {kA, kB, kC}) title.AddVariable(VarDef::Int(v));
  title.AddVariable(VarDef::Real(kR));
  title.AddVariable(VarDef::String(kS));
  for (int v : {50, 53, 54, 57}) title.AddVariable(VarDef::Int(v, 0, {17}));
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  body(title, s);
  title.WriteTo(game.path());
  auto run = std::make_unique<TitleRun>(game.path());
  EXPECT_EQ(run->initResult, 0) << run->engine().errors.lastNumber;
  if (run->initResult == 0) run->Frames(frames);
  return run;
}

// MATH result=<out> abs x=-42, with `out` given the kind a table may choose.
TEST(Conformance, ResultsLandInTheNamedVariableWhateverKindTheTableGives) {
  for (ParamKind kind : {ParamKind::kInteger, ParamKind::kString, ParamKind::kLocated}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempGame game;
    auto run = RunTitle(game, [&](TitleBuilder& title, ScriptBuilder& s) {
      title.SetKind(Opcode::MATH, kMathResult, kind);
      // An earlier instruction leaves an expression naming c in the same
      // argument position (its output, unwritten without `exists`):
      // nothing of it may reach the next instruction.
      s.Add(Opcode::LABEL_EXISTS, {Arg::RefTo(kLabelExistsResult, kC), Arg::Text(kLabelExistsLabel, "none")});
      s.Add(Opcode::MATH, {Arg::RefTo(kMathResult, kA), Arg::Of(kMathX, Expr().Int(-7)), Arg::Int(kMathAbs, 1)});
      s.Add(Opcode::MATH, {Arg::Of(kMathX, Expr().Int(-42)), Arg::RefTo(kMathResult, kB), Arg::Int(kMathAbs, 1)});
      s.Add(Opcode::END, {});
    });
    EXPECT_EQ(run->LastError(), 0);
    EXPECT_EQ(run->Int(kA), 7);
    EXPECT_EQ(run->Int(kB), 42);
    EXPECT_EQ(run->Int(kC), 0);
  }
}

// A handler that evaluates an argument itself gets this instruction's
// expression whatever its kind: MATH's x given as an integer is still
// evaluated in real arithmetic.
TEST(Conformance, HandlersEvaluateTheirOwnArgumentsWhateverTheirKind) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder& title, ScriptBuilder& s) {
    title.SetKind(Opcode::MATH, kMathX, ParamKind::kInteger);
    s.Add(Opcode::MATH, {Arg::RefTo(kMathResult, kR), Arg::Of(kMathX, Expr().Real(2.25), 2), Arg::Int(kMathSqrt, 1)});
    s.Add(Opcode::END, {});
  });
  EXPECT_EQ(run->LastError(), 0);
  EXPECT_DOUBLE_EQ(run->Real(kR), 1.5);
}

// INT, FLT and STR read the variable at position 1 and the value at
// position 2, whatever the table says of their parameters.
TEST(Conformance, DeclarationsReadTheirPositions) {
  struct Case {
    const char* name;
    ParamKind variable, value;
  };
  const Case cases[] = {
      {"as our compiler writes", ParamKind::kLocated, ParamKind::kLocated},
      {"value evaluated by the fetch", ParamKind::kLocated, ParamKind::kInteger},
      {"variable never evaluated", ParamKind::kNone, ParamKind::kLocated},
      {"both as plain values", ParamKind::kInteger, ParamKind::kInteger},
  };
  constexpr int kArray = 1010, kReal = 1011, kText = 1012;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempGame game;
    auto run = RunTitle(game, [&](TitleBuilder& title, ScriptBuilder& s) {
      for (Opcode op : {Opcode::INT, Opcode::FLT, Opcode::STR}) {
        title.SetKind(op, 0, c.variable);
        title.SetKind(op, 1, c.value);
      }
      // INT a[2][3] = 9, FLT r = 2.5, STR t = "x": a parameter number of
      // each record that the table does not list matters as little.
      s.Add(Opcode::INT, {Arg::Of(0, Expr().Element(kArray, {2, 3})), Arg::Of(1, Expr().Int(9))});
      s.Add(Opcode::FLT, {Arg::Of(0, Expr().Var(kReal)), Arg::Of(1, Expr().Real(2.5), 2)});
      s.Add(Opcode::STR, {Arg::Of(0, Expr().Var(kText)), Arg::Of(1, Expr().Str("x"), 3)});
      s.Add(Opcode::END, {});
    });
    EXPECT_EQ(run->LastError(), 0);
    ASSERT_EQ(run->Var(kArray).ints.size(), 6u);
    EXPECT_EQ(run->Int(kArray, 5), 9);
    EXPECT_DOUBLE_EQ(run->Real(kReal), 2.5);
    EXPECT_EQ(run->Str(kText), "x");
  }
}

// LOOP takes its count from position 1, whatever number the record gives
// its parameter.
TEST(Conformance, LoopCountIsPositionOne) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder&, ScriptBuilder& s) {
    const int loop = s.Add(Opcode::LOOP, {Arg::Of(kLoopSpare, Expr().Int(3)), Arg::Target(kLoopCount, 0),
                                          Arg::Target(kLoopEndTarget, 0)});
    s.Let(kA, 1, Expr().Int(1));
    s.EndLoop(loop);
    s.Add(Opcode::END, {});
  });
  EXPECT_EQ(run->LastError(), 0);
  EXPECT_EQ(run->Int(kA), 3);
}

// A jump label that is computed cannot resolve when its script loads; the
// failed evaluation must not make the next value-less RETURN fail and fall
// through to the instruction after it.
TEST(Conformance, AComputedLabelLeavesNoFailureBehind) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder& title, ScriptBuilder& s) {
    s.Gosub("helper");
    s.Let(kA, 0, Expr().Int(1));
    s.Add(Opcode::END, {});
    ScriptBuilder& helper = title.Script(1, "helper.txt");
    title.AddLabel("helper", 1, 0);
    helper.Return();
    helper.Let(kB, 0, Expr().Int(99));  // only a RETURN that fell through gets here
    helper.Add(Opcode::GOTO, {Arg::Of(kGotoLabel, Expr().Var(kS))});
  });
  EXPECT_EQ(run->LastError(), 0);
  EXPECT_EQ(run->Int(kA), 1);
  EXPECT_EQ(run->Int(kB), 0);
}

// The loader checks each record as its handler uses it: records that no
// handler reads may point anywhere.
TEST(Conformance, RecordsNoHandlerReadsAreNotRefused) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder&, ScriptBuilder& s) {
    // A fourth IF record for the condition's parameter, an end record with
    // a length, a no-op with a parameter number no table has.
    const int head = s.If(Expr().Int(1));
    s.code[static_cast<size_t>(head)].args.push_back(Arg::Target(kIfCondition, 0xFFFFFF));
    s.Let(kA, 0, Expr().Int(5));
    const int end = s.EndIf(head);
    s.code[static_cast<size_t>(end)].args.push_back(Arg::Target(0, 0xFFFFFF));
    s.Add(Opcode::NOP_9, {Arg::Target(120, 0xFFFFFF)});
    s.Add(Opcode::END, {});
  });
  EXPECT_EQ(run->LastError(), 0);
  EXPECT_EQ(run->Int(kA), 5);
}

// Empty label buckets written as -1 or as the count still find every label.
TEST(Conformance, EmptyBucketsAsOtherCompilersWriteThem) {
  for (auto empty : {TitleBuilder::EmptyBuckets::kMinusOne, TitleBuilder::EmptyBuckets::kCount}) {
    TempGame game;
    auto run = RunTitle(game, [&](TitleBuilder& title, ScriptBuilder& s) {
      title.emptyBuckets = empty;
      s.Goto("far");
      s.Let(kA, 0, Expr().Int(1));
      title.AddLabel("far", 0, s.Here());
      s.Let(kB, 0, Expr().Int(2));
      s.Add(Opcode::END, {});
    });
    EXPECT_EQ(run->LastError(), 0);
    EXPECT_EQ(run->Int(kA), 0);
    EXPECT_EQ(run->Int(kB), 2);
  }
}

// A computed label name is text made with integer arithmetic whatever its
// category: "L" + str(2.0) is "L2", not "L2.000000".
TEST(Conformance, ComputedLabelsUseIntegerArithmetic) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder& title, ScriptBuilder& s) {
    s.Add(Opcode::GOTO, {Arg::Of(kGotoLabel, Expr().Str("L").Real(2.0).Op('s').Op('+'), 4)});
    s.Let(kA, 0, Expr().Int(1));
    title.AddLabel("L2", 0, s.Here());
    s.Let(kB, 0, Expr().Int(2));
    s.Add(Opcode::END, {});
  });
  EXPECT_EQ(run->LastError(), 0);
  EXPECT_EQ(run->Int(kA), 0);
  EXPECT_EQ(run->Int(kB), 2);
}

}  // namespace
}  // namespace korvas::testing
