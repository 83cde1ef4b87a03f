// Control flow run by the real interpreter on hand-built scripts.
#include <gtest/gtest.h>

#include <functional>

#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

// Variable numbers that RunTitle declares and that every test body writes and reads back. They sit
// above the numbered arrays the tests use, so they do not collide with those arrays.
constexpr int kA = 1000, kB = 1001, kC = 1002, kLog = 1003, kText = 1004;

// A title whose SYSTEM task runs `body` (script 0, from instruction 0) with
// integer variables a, b, c, an integer array log[16] and a text.
std::unique_ptr<TitleRun> RunTitle(TempGame& game, const std::function<void(TitleBuilder&, ScriptBuilder&)>& body,
                              int frames = 4) {
  // The title is built in memory and then written to disk. The real engine then loads it from
  // those files, so loading and running both take part in each test.
  TitleBuilder title;
  for (int v : {kA, kB, kC}) title.AddVariable(VarDef::Int(v));
  title.AddVariable(VarDef::Int(kLog, 0, {16}));
  title.AddVariable(VarDef::String(kText));
  // Arrays of 17 entries that the engine fills in. The tests read 48 as the loop counter, 50 and
  // 52 as a subroutine's integer and text arguments, 53 as given-argument flags, and 54 and 57 as
  // return values.
  for (int v : {48, 50, 53, 54, 57}) title.AddVariable(VarDef::Int(v, 0, {17}));
  title.AddVariable(VarDef::String(52, "", {17}));
  ScriptBuilder& s = title.Script(0, "main.txt");
  // SYSTEM_START points at script 0, instruction 0. This is where the run starts, so `body` must
  // put its first instruction there.
  title.AddLabel("SYSTEM_START", 0, 0);
  // `body` runs after the entry label exists. It can still add labels of its own, often at
  // `s.Here()`, after appending the code they point to.
  body(title, s);
  title.WriteTo(game.path());
  auto run = std::make_unique<TitleRun>(game.path());
  // EXPECT is used rather than ASSERT because ASSERT needs a void function. A failed load is still
  // returned, so the caller can inspect the error.
  EXPECT_EQ(run->initResult, 0);
  // Frames run only after a clean load. Four frames by default are enough for these short scripts
  // to reach END or an error.
  if (run->initResult == 0) run->Frames(frames);
  return run;
}

// Builds an expression that reads variable `n`, for use as a value or a target.
Expr V(int n) { return Expr().Var(n); }

TEST(ControlFlow, CountedLoops) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder&, ScriptBuilder& s) {
    int loop = s.Loop(Expr().Int(3));  // log[counter] = counter: 1, 2, 3
    // The target is log[counter]. Operator 0 assigns, while operator 1 (as in the next loops) adds
    // to the current value.
    s.Let(Expr().Open(kLog).Var(48).Close(), 0, V(48));
    s.EndLoop(loop);
    loop = s.Loop(Expr().Int(0));  // never runs
    s.Let(kA, 1, Expr().Int(1));
    s.EndLoop(loop);
    // A count of -1 has no limit. b is incremented before the test, so the pass that breaks at
    // counter 5 still counts and b ends at 5.
    loop = s.Loop(Expr().Int(-1));  // until broken at the 5th pass
    s.Let(kB, 1, Expr().Int(1));
    int test = s.If(Expr().Var(48).Int(5).Op('='));
    s.Add(Opcode::LOOP_BREAK, {});
    s.EndIf(test);
    s.EndLoop(loop);
    s.Let(kC, 0, V(48));  // outside every loop: 0
    s.Add(Opcode::END, {});
  });
  EXPECT_EQ(run->Var(kLog).ints[1], 1);
  EXPECT_EQ(run->Var(kLog).ints[2], 2);
  EXPECT_EQ(run->Var(kLog).ints[3], 3);
  // log[4] stays 0, which shows the first loop made exactly three passes with the counter running
  // 1..3.
  EXPECT_EQ(run->Var(kLog).ints[4], 0);
  EXPECT_EQ(run->Int(kA), 0);
  EXPECT_EQ(run->Int(kB), 5);
  EXPECT_EQ(run->Int(kC), 0);
  EXPECT_EQ(run->LastError(), 0);
}

TEST(ControlFlow, LoopBreakLevels) {
  TempGame game;
  // Builds two nested three-pass loops whose inner body breaks out `levels` loops on its first
  // pass.
  auto nested = [](int levels) {
    return [levels](TitleBuilder&, ScriptBuilder& s) {
      int outer = s.Loop(Expr().Int(3));
      int inner = s.Loop(Expr().Int(3));
      s.Let(kA, 1, Expr().Int(1));
      s.Add(Opcode::LOOP_BREAK, {Arg::Int(kLoopBreakLevels, levels)});
      s.EndLoop(inner);
      s.Let(kB, 1, Expr().Int(1));
      s.EndLoop(outer);
      s.Let(kC, 0, Expr().Int(7));
      s.Add(Opcode::END, {});
    };
  };
  // Breaking two levels leaves both loops at once. So a is 1, b's increment after the inner loop
  // never runs, and the script goes on to set c.
  auto two = RunTitle(game, nested(2));
  EXPECT_EQ(two->Int(kA), 1);
  EXPECT_EQ(two->Int(kB), 0);
  EXPECT_EQ(two->Int(kC), 7);
  // The loop record is fully unwound after the break, so the depth returns to 0.
  EXPECT_EQ(two->engine().interp.systemTask->record->loopDepth, 0);
  // A fresh game directory holds the second title.
  TempGame other;
  auto three = RunTitle(other, nested(3));
  // Three levels asks for one more loop than is open. The run reports an error and stops before c
  // is set.
  EXPECT_EQ(three->LastError(), 101300);
  EXPECT_EQ(three->Int(kC), 0);
}

TEST(ControlFlow, ConditionChainsAndWhileLoops) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder& title, ScriptBuilder& s) {
    // log[x] = 10, 20 or 30 by x, through IF / ELSE-IF / ELSE in a subroutine.
    for (int x = 1; x <= 3; ++x) s.Gosub("classify", {Arg::Int(kGosubInt1, x)});
    // A while loop: IF a < 5 { a += 1; BLOCK_CONTINUE }.
    int head = s.If(Expr().Var(kA).Int(5).Op('<'));
    // `BLOCK_CONTINUE` goes back to re-test the IF head. The block therefore acts as a while loop,
    // taking a from 0 to 5, and fails through once a reaches 5.
    s.Let(kA, 1, Expr().Int(1));
    s.Add(Opcode::BLOCK_CONTINUE, {});
    s.EndIf(head);
    s.Add(Opcode::END, {});

    // The subroutine is placed after END, so only the Gosub calls reach it.
    title.AddLabel("classify", 0, s.Here());
    // The first integer argument is `x`. For example, x = 2 fails this test, passes the ELSE-IF
    // and writes log[2] = 20.
    int first = s.If(Expr().Element(50, {1}).Int(1).Op('='));
    s.Let(Expr().Open(kLog).Element(50, {1}).Close(), 0, Expr().Int(10));
    // The ELSE-IF is chained to `first`, and the ELSE to `second`. A single EndIf on `first` then
    // closes the whole chain.
    int second = s.ElseIf(first, Expr().Element(50, {1}).Int(2).Op('='));
    s.Let(Expr().Open(kLog).Element(50, {1}).Close(), 0, Expr().Int(20));
    s.Else(second);
    s.Let(Expr().Open(kLog).Element(50, {1}).Close(), 0, Expr().Int(30));
    s.EndIf(first);
    s.Return();
  });
  EXPECT_EQ(run->Var(kLog).ints[1], 10);
  EXPECT_EQ(run->Var(kLog).ints[2], 20);
  EXPECT_EQ(run->Var(kLog).ints[3], 30);
  EXPECT_EQ(run->Int(kA), 5);
  // Neither the continued block nor the IF chains leave a block open.
  EXPECT_EQ(run->engine().interp.systemTask->record->blockDepth, 0);
  EXPECT_EQ(run->LastError(), 0);
}

TEST(ControlFlow, CallsPassArgumentsAndReturnValues) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder& title, ScriptBuilder& s) {
    s.Gosub("sub", {Arg::Int(kGosubInt1, 5), Arg::Text(kGosubStr2, "t")}, 3);
    s.Let(kA, 0, Expr().Element(54, {1}));   // return value 1
    s.Let(kB, 0, Expr().Element(57, {2}));   // return value 2 not given
    s.Add(Opcode::END, {});
    title.AddLabel("sub", 0, s.Here());
    // The flags show which arguments were given. Argument 1 was given (1) and argument 3 was not
    // (0), so c = 1 * 10 + 0 = 10.
    s.Let(kC, 0, Expr().Element(53, {1}).Int(10).Op('*').Element(53, {3}).Op('+'));  // given flags: 10
    s.Let(kText, 0, Expr().Element(52, {2}));
    // The subroutine returns argument 1 doubled, 5 * 2 = 10, as return value 1. Return value 2 is
    // left unset, which is why b reads 0.
    s.Return({Arg::Of(kReturnInt1, Expr().Element(50, {1}).Int(2).Op('*'))}, 2);
  });
  EXPECT_EQ(run->Int(kA), 10);
  EXPECT_EQ(run->Int(kB), 0);
  EXPECT_EQ(run->Int(kC), 10);
  EXPECT_EQ(run->Str(kText), "t");
  // The call record is unwound after the return, so the depth is back to 0.
  EXPECT_EQ(run->engine().interp.systemTask->record->callDepth, 0);
}

TEST(ControlFlow, SixtyFourNestedCallsAreAnError) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder& title, ScriptBuilder& s) {
    // The label points at instruction 0, so every Gosub re-enters the script from the top and a
    // grows by one before each nested call.
    title.AddLabel("deeper", 0, 0);
    s.Let(kA, 1, Expr().Int(1));
    s.Gosub("deeper");
    s.Add(Opcode::END, {});
  });
  EXPECT_EQ(run->LastError(), 101600);
  EXPECT_EQ(run->Int(kA), 64);  // the 64th call fails
  // The failing call stops the task without unwinding, so the 63 calls that succeeded stay on the
  // record.
  EXPECT_EQ(run->engine().interp.systemTask->record->callDepth, 63);
}

TEST(ControlFlow, ReturnAtDepthZero) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder& title, ScriptBuilder& s) {
    // Starts a second task at the label "work". SYSTEM waits two frames so the worker runs before
    // SYSTEM's own Return.
    s.Add(Opcode::TASK, {Arg::Text(kTaskPath, "worker"), Arg::Text(kTaskLabel, "work")});
    s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 2)});
    s.Let(kB, 0, Expr().Var(116));
    s.Return();  // in SYSTEM: an error
    title.AddLabel("work", 0, s.Here());
    s.Let(kA, 1, Expr().Int(1));
    // A Return with no open call ends the worker task. The following add of 100 therefore never
    // runs, and a stays 1.
    s.Return();  // ends the task
    s.Let(kA, 1, Expr().Int(100));
  });
  EXPECT_EQ(run->Int(kA), 1);
  EXPECT_EQ(run->LastError(), 101300);
  // The ended worker is gone from the user group.
  EXPECT_EQ(run->engine().interp.userGroup->childCount, 0);
}

TEST(ControlFlow, LabelsResolveAtLoadTimeWhenConstant) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder& title, ScriptBuilder& s) {
    s.Goto("there");                                                       // constant: resolved at load
    // Instruction 2 is the text Let. The jump from instruction 0 therefore skips only the Let of
    // 99.
    title.AddLabel("there", 0, 2);
    s.Let(kA, 0, Expr().Int(99));                                          // skipped
    s.Let(kText, 0, Expr().Str("th").Str("ere2").Op('+'));
    s.Add(Opcode::GOTO, {Arg::Of(kGotoLabel, Expr().Var(kText))});         // built at run time
    s.Let(kA, 0, Expr().Int(98));                                          // skipped
    title.AddLabel("there2", 0, s.Here());
    s.Let(kB, 0, Expr().Int(1));
    s.Goto("nowhere");                                                     // reported when it runs
  });
  const ScriptCode& code = *run->engine().scripts.code[0];
  EXPECT_GE(code.ArgumentsOf(0)[0].length, kResolvedLabelBase);
  EXPECT_LT(code.ArgumentsOf(3)[0].length, kResolvedLabelBase);
  EXPECT_LT(code.ArgumentsOf(6)[0].length, kResolvedLabelBase);
  EXPECT_EQ(run->Int(kA), 0);
  EXPECT_EQ(run->Int(kB), 1);
  EXPECT_EQ(run->LastError(), 108180);
}

TEST(ControlFlow, AScriptNeverEnteredIsNeverOpened) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder& title, ScriptBuilder& s) {
    title.Script(1, "other.txt").Add(Opcode::END, {});
    title.Script(2, "third.txt").Let(kA, 0, Expr().Int(3));
    title.Script(2).Return();
    title.AddLabel("in_third", 2, 0);
    // The compiled file of script 1 is left out of the title. The run still succeeds because
    // nothing enters script 1, and its code slot stays null.
    title.Omit("zqbin/zqt00001.qbn");
    s.Gosub("in_third");
    s.Add(Opcode::END, {});
  });
  EXPECT_EQ(run->LastError(), 0);
  EXPECT_EQ(run->Int(kA), 3);
  EXPECT_EQ(run->engine().scripts.code[1], nullptr);
  EXPECT_NE(run->engine().scripts.code[2], nullptr);
}

TEST(ControlFlow, DefaultSlotAndEnd) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder&, ScriptBuilder& s) {
    // This opcode falls to the default slot, which reports an error and stops the task before a is
    // set.
    s.Add(Opcode::UNUSED_17, {});
    s.Let(kA, 0, Expr().Int(1));
  });
  EXPECT_EQ(run->LastError(), 900050);
  EXPECT_EQ(run->Int(kA), 0);

  TempGame other;
  auto ended = RunTitle(other, [](TitleBuilder&, ScriptBuilder& s) {
    s.Add(Opcode::END, {Arg::Int(kEndRelaunch, 0x100)});  // low byte 0: no relaunch
    s.Let(kA, 0, Expr().Int(1));
  });
  // END quits the run, and the instruction after END never runs.
  EXPECT_TRUE(ended->engine().run.quit);
  EXPECT_FALSE(ended->engine().run.relaunch);
  EXPECT_EQ(ended->Int(kA), 0);
}

}  // namespace
}  // namespace korvas::testing

namespace korvas::testing {
namespace {

TEST(CoreCommands, OptionsInputSwitchesLabelsAndScriptList) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder& title, ScriptBuilder& s) {
    // Script 1 carries a list value of 77. SCRIPT_INFO with index 2 reads script 1's entry, as the
    // expected 77 and "second.txt" show.
    title.Script(1, "second.txt").listValue = 77;
    title.Script(1).Add(Opcode::END, {});
    s.Add(Opcode::OPTION_SET, {Arg::Int(kOptionSetOption1, 0x102), Arg::Int(kOptionSetOption98, 5)});
    s.Add(Opcode::INPUT_ENABLE, {Arg::Int(kInputEnableMouse, 0), Arg::Int(kInputEnableJoystick, 1)});
    auto into = [](int i) { return Expr().Element(kLog, {i}); };
    s.Add(Opcode::LABEL_EXISTS, {Arg::Text(kLabelExistsLabel, "here"), Arg::Of(kLabelExistsResult, into(0)),
                                 Arg::Int(kLabelExistsExists, 1)});
    s.Add(Opcode::LABEL_EXISTS, {Arg::Text(kLabelExistsLabel, "HERE"), Arg::Of(kLabelExistsResult, into(1)),
                                 Arg::Int(kLabelExistsExists, 1)});
    // The count covers both scripts, main.txt and second.txt.
    s.Add(Opcode::SCRIPT_INFO, {Arg::Of(kScriptInfoResult, into(2)), Arg::Int(kScriptInfoCount, 1)});
    s.Add(Opcode::SCRIPT_INFO, {Arg::Of(kScriptInfoResult, into(3)), Arg::Int(kScriptInfoValue, 1),
                                Arg::Int(kScriptInfoIndex, 2)});
    s.Add(Opcode::SCRIPT_INFO, {Arg::Of(kScriptInfoResult, Expr().Var(kText)), Arg::Int(kScriptInfoFileName, 1),
                                Arg::Int(kScriptInfoIndex, 2)});
    // The label is defined after the LABEL_EXISTS commands, so the lookup sees every label in the
    // title, not only earlier ones.
    title.AddLabel("here", 0, s.Here());
    s.Add(Opcode::END, {});
  });
  const Interpreter& interp = run->engine().interp;
  EXPECT_EQ(interp.options[1], 2);  // the low byte
  EXPECT_EQ(interp.options[98], 5);  // parameter p sets byte p - 1
  EXPECT_EQ(interp.options[0], 1);
  EXPECT_EQ(interp.mouseEnabled, 0);
  EXPECT_TRUE(interp.cursorHidden);
  EXPECT_EQ(interp.cursorRequest, -1);
  EXPECT_EQ(interp.joystickEnabled, 1);
  const auto& log = run->Var(kLog).ints;
  EXPECT_EQ(log[0], 1);
  EXPECT_EQ(log[1], 0);  // label names keep their case
  EXPECT_EQ(log[2], 2);
  EXPECT_EQ(log[3], 77);
  EXPECT_EQ(run->Str(kText), "second.txt");
}

}  // namespace
}  // namespace korvas::testing
