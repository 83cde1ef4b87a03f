// TASK, TASK_END, TASK_INFO, WAIT and the task snapshot, run by the
// interpreter on hand-built titles.
#include <gtest/gtest.h>

#include <functional>

#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

// Each test builds a small title in a temporary game directory, runs it through the interpreter
// for a fixed number of frames, and then checks variables, the last error number or the engine's
// task records. RunTitle declares the shared variables and puts SYSTEM_START at instruction 0 of
// script 0. The test body then appends instructions and labels, and may add further scripts,
// before the title is written and loaded. Tasks park themselves on long WAITs so that each one
// acts a known number of times within the frames run.
constexpr int kOrder = 1000, kCount = 1001, kSnap = 1002, kDepth = 1003, kLine = 1004, kPass = 1005;

// The body gets both builders so it can add labels and extra scripts. If init fails, no frames run
// and the failed EXPECT is the report, but the run is still returned.
std::unique_ptr<TitleRun> RunTitle(TempGame& game, const std::function<void(TitleBuilder&, ScriptBuilder&)>& body,
                                   int frames) {
  TitleBuilder title;
  title.AddVariable(VarDef::String(kOrder));
  title.AddVariable(VarDef::Int(kCount));
  title.AddVariable(VarDef::String(kSnap));
  // The third VarDef argument gives the dimensions: kDepth holds four integers, and the snapshot
  // test fills the first three with call, loop and block depth.
  title.AddVariable(VarDef::Int(kDepth, 0, {4}));
  title.AddVariable(VarDef::Int(kLine));
  title.AddVariable(VarDef::Int(kPass, 0, {8}));
  ScriptBuilder& s = title.Script(0, "main.txt");
  // SYSTEM_START points at index 0 of script 0, so the first instruction the body adds is where
  // the title starts.
  title.AddLabel("SYSTEM_START", 0, 0);
  body(title, s);
  title.WriteTo(game.path());
  auto run = std::make_unique<TitleRun>(game.path());
  EXPECT_EQ(run->initResult, 0);
  if (run->initResult == 0) run->Frames(frames);
  return run;
}

Arg Path(std::string_view p) { return Arg::Text(kTaskPath, p); }
Arg Start(std::string_view l) { return Arg::Text(kTaskLabel, l); }

TEST(TaskCommands, EqualKeysRunLatestFirstAndRerunRunsNewTasksNow) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder& title, ScriptBuilder& s) {
    // a and b share key 5 and maker has key 1. With only one frame, the resulting order of letters
    // shows the visiting order.
    s.Add(Opcode::TASK, {Path("a"), Start("append_a"), Arg::Int(kTaskOrder, 5)});
    s.Add(Opcode::TASK, {Path("b"), Start("append_b"), Arg::Int(kTaskOrder, 5)});
    s.Add(Opcode::TASK, {Path("maker"), Start("make"), Arg::Int(kTaskOrder, 1)});
    s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 100)});
    // maker is visited last; the task it creates sorts after it and would
    // wait for the next frame without the re-run.
    title.AddLabel("make", 0, s.Here());
    // a and b have already appended in this frame by the time maker runs, so ending them here only
    // keeps them from appending again.
    s.Add(Opcode::TASK_END, {Path("a")});
    s.Add(Opcode::TASK_END, {Path("b")});
    // Operator 1 appends to a text, so "|" marks what happened before and after the new task.
    s.Let(kOrder, 1, Expr().Str("|"));
    // Since only one frame runs, "c" can reach kOrder only if kTaskRunNow makes the frame visit c
    // within that same frame.
    s.Add(Opcode::TASK, {Path("c"), Start("append_c"), Arg::Int(kTaskOrder, 9), Arg::Int(kTaskRunNow, 1)});
    s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 100)});
    // Each append label adds its letter once and then parks for 100 frames, so a letter appears
    // once for each time its task starts.
    for (const char* name : {"a", "b", "c"}) {
      title.AddLabel(std::string("append_") + name, 0, s.Here());
      s.Let(kOrder, 1, Expr().Str(name));
      s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 100)});
    }
  }, 1);
  EXPECT_EQ(run->Str(kOrder), "ba|c");  // b, created later, before a; c within the same frame
  EXPECT_EQ(run->LastError(), 0);
}

TEST(TaskCommands, OrderKeyOperators) {
  struct Case {
    int op;
    int64_t value;
    int64_t key;  // from 10
  };
  // Worked from key 10: assign 3 gives 3, add gives 13, subtract 3 gives 7, multiply by 3 gives 30
  // and divide by 3 gives 3. Subtracting 30 gives 1 rather than -20, and dividing by 0 leaves 10.
  const Case cases[] = {{0, 3, 3}, {1, 3, 13}, {2, 3, 7}, {2, 30, 1}, {3, 3, 30}, {4, 3, 3}, {4, 0, 10}};
  for (const Case& c : cases) {
    TempGame game;
    auto run = RunTitle(game, [&](TitleBuilder& title, ScriptBuilder& s) {
      s.Add(Opcode::TASK, {Path("t"), Start("park"), Arg::Int(kTaskOrder, 10)});
      // A TASK on an existing path with no start label changes only that task's key. The last
      // Arg::Of argument picks the operator applied to the current key.
      s.Add(Opcode::TASK, {Path("t"), Arg::Of(kTaskOrder, Expr().Int(c.value), 1, c.op)});
      // TASK_INFO with the order selector writes the key of t into kCount.
      s.Add(Opcode::TASK_INFO, {Path("t"), Arg::Of(kTaskInfoResult, Expr().Var(kCount)), Arg::Int(kTaskInfoOrder, 1)});
      // END stops the main task before it reaches the park label.
      s.Add(Opcode::END, {});
      title.AddLabel("park", 0, s.Here());
      s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 100)});
    }, 1);
    EXPECT_EQ(run->Int(kCount), c.key) << "op " << c.op << " value " << c.value;
  }
}

TEST(TaskCommands, WaitOneFrameRunsEverySecondFrame) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder& title, ScriptBuilder& s) {
    // tick shares index 0 with SYSTEM_START, so the loop begins at the title's first instruction.
    title.AddLabel("tick", 0, 0);
    // The frame counter is stored at kPass[kCount] before kCount is incremented, so the slots fill
    // in order 0, 1, 2.
    s.Let(Expr().Open(kPass).Var(kCount).Close(), 0, Expr().Var(99));  // the frame counter
    s.Let(kCount, 1, Expr().Int(1));
    // A one-frame wait skips exactly one frame, so over six frames the body runs three times and
    // records frame counts 1, 3 and 5.
    s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
    s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 0), Arg::Int(kWaitMilliseconds, 0)});  // continues at once
    s.Goto("tick");
  }, 6);
  EXPECT_EQ(run->Int(kCount), 3);
  EXPECT_EQ(run->Var(kPass).ints[0], 1);
  EXPECT_EQ(run->Var(kPass).ints[1], 3);
  EXPECT_EQ(run->Var(kPass).ints[2], 5);
}

TEST(TaskCommands, TaskEndStopsAtOnceAndProtectsSystem) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder& title, ScriptBuilder& s) {
    s.Add(Opcode::TASK, {Path("w"), Start("worker")});
    s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
    // Ending :SYSTEM has to fail, and that failure is the 101420 checked at the end.
    s.Add(Opcode::TASK_END, {Path(":SYSTEM")});
    title.AddLabel("worker", 0, s.Here());
    s.Let(kCount, 1, Expr().Int(1));
    // TASK_END with no path ends the running task and stops it at once. Otherwise the next line
    // would leave kCount at 101.
    s.Add(Opcode::TASK_END, {});
    s.Let(kCount, 1, Expr().Int(100));
  }, 3);
  EXPECT_EQ(run->Int(kCount), 1);
  EXPECT_EQ(run->LastError(), 101420);
}

TEST(TaskCommands, MissingTaskAndGroupPathAreErrors) {
  TempGame game;
  // "ghost" does not exist and no start label is given, so this TASK has nothing to change. It
  // reports 101400.
  auto missing = RunTitle(game, [](TitleBuilder&, ScriptBuilder& s) { s.Add(Opcode::TASK, {Path("ghost"), Arg::Int(kTaskRunFlagA, 0)}); }, 1);
  EXPECT_EQ(missing->LastError(), 101400);
  TempGame other;
  // A path ending in "/" names a group, and TASK with a start label rejects it with 101293. A
  // separate TempGame keeps the two errors apart.
  auto group = RunTitle(other, [](TitleBuilder&, ScriptBuilder& s) { s.Add(Opcode::TASK, {Path("g/"), Start("x")}); }, 1);
  EXPECT_EQ(group->LastError(), 101293);
}

// A task inside two nested calls writes its snapshot; a second task resumes
// from it and must stand at the same instruction, script and depths.
TEST(TaskCommands, SnapshotRoundTripInsideNestedCalls) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder& title, ScriptBuilder& s) {
    s.Add(Opcode::TASK, {Path("first"), Start("outer")});
    s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
    // Both a start label and a snapshot are passed. The checks below expect the task to stand
    // where the snapshot was taken, not at parked.
    s.Add(Opcode::TASK, {Path("second"), Start("parked"), Arg::Of(kTaskSnapshot, Expr().Var(kSnap))});
    s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 100)});
    title.AddLabel("parked", 0, s.Here());
    s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 100)});

    ScriptBuilder& other = title.Script(1, "calls.txt");
    title.AddLabel("outer", 1, other.Here());
    // The loop runs twice, but the first task parks during the first pass. The loop is therefore
    // still open and the loop depth reads 1.
    int loop = other.Loop(Expr().Int(2));
    other.Gosub("inner");
    other.EndLoop(loop);
    other.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 100)});
    title.AddLabel("inner", 1, other.Here());
    other.Gosub("innermost");
    other.Return();
    title.AddLabel("innermost", 1, other.Here());
    // An always-true If opens the block that makes the block depth read 1.
    int head = other.If(Expr().Int(1));
    // Called from outer through inner into innermost, so the snapshot holds two call frames along
    // with the open loop and the open If.
    other.Add(Opcode::TASK_INFO, {Arg::Of(kTaskInfoResult, Expr().Var(kSnap)), Arg::Int(kTaskInfoSnapshot, 1)});
    auto depth = [&](int i, int selector) {
      other.Add(Opcode::TASK_INFO, {Arg::Of(kTaskInfoResult, Expr().Element(kDepth, {i})), Arg::Int(selector, 1)});
    };
    depth(0, kTaskInfoCallDepth);
    depth(1, kTaskInfoLoopDepth);
    depth(2, kTaskInfoBlockDepth);
    // Script number 1 is calls.txt, which holds every label that the first task runs through.
    other.Add(Opcode::TASK_INFO, {Arg::Of(kTaskInfoResult, Expr().Var(kLine)), Arg::Int(kTaskInfoScriptNumber, 1)});
    // Both tasks park on this WAIT: first after running on, second after resuming from the
    // snapshot. Their records can then be compared field by field.
    other.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 100)});
    other.EndIf(head);
    other.Return();
  }, 3);
  ASSERT_EQ(run->LastError(), 0);
  EXPECT_EQ(run->Var(kDepth).ints[0], 2);
  EXPECT_EQ(run->Var(kDepth).ints[1], 1);
  EXPECT_EQ(run->Var(kDepth).ints[2], 1);
  EXPECT_EQ(run->Int(kLine), 1);

  Engine& engine = run->engine();
  // Task paths are looked up from the tree root, so "first" is found as "/first".
  TaskNode* first = engine.interp.tasks.FindObject("/first", NodeKind::kLeaf);
  TaskNode* second = engine.interp.tasks.FindObject("/second", NodeKind::kLeaf);
  ASSERT_TRUE(first && second);
  const TaskRecord& a = *first->record;
  const TaskRecord& b = *second->record;
  // The second task resumed where the snapshot was taken and ran on to the
  // same WAIT as the first.
  EXPECT_EQ(b.pc, a.pc);
  EXPECT_EQ(b.scriptNumber, a.scriptNumber);
  EXPECT_EQ(b.callDepth, 2);
  EXPECT_EQ(b.loopDepth, a.loopDepth);
  EXPECT_EQ(b.blockDepth, a.blockDepth);
  // Each of the two call frames must keep the same return index and return script.
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(b.calls[c]->returnIndex, a.calls[c]->returnIndex);
    EXPECT_EQ(b.calls[c]->returnScript, a.calls[c]->returnScript);
  }
  EXPECT_EQ(b.loops[0].counter, a.loops[0].counter);
  EXPECT_EQ(b.loops[0].count, 2);
  // Writing both records again must give identical snapshot text, so nothing is lost or changed in
  // the round trip.
  EXPECT_EQ(WriteTaskSnapshot(engine, b), WriteTaskSnapshot(engine, a));
}

TEST(TaskCommands, DamagedSnapshotsChangeNothing) {
  TempGame game;
  auto run = RunTitle(game, [](TitleBuilder&, ScriptBuilder& s) { s.Add(Opcode::END, {}); }, 1);
  Engine& engine = run->engine();
  TaskRecord task;
  // The snapshot of a default record is the base that every damaged copy is made from.
  const std::string good = WriteTaskSnapshot(engine, task);
  struct Case {
    std::string text;
    int error;
  };
  const Case cases[] = {
      {"garbage", 900000},
      {good.substr(0, good.size() - 3), 900000},                     // cut short
      {std::string(good).replace(8, 2, "zz"), 900000},                // not a digit
      {std::string(good).replace(8, 2, "ep"), 900000},                // 78 blocks
      {std::string(good).replace(good.size() - 16, 8, "aaaaaaff"), 900000},  // name length past the end
      {std::string(good).replace(good.size() - 8, 4, "none"), 102130},      // a script not in the list
      {good + "extra", 0},                                             // trailing bytes are not read
  };
  // Every read starts with the error cleared and a target whose pc is 77. A failing read must
  // leave pc at 77, which shows the record is not partly overwritten.
  for (const Case& c : cases) {
    engine.errors.lastNumber = 0;
    TaskRecord target;
    target.pc = 77;
    ReadTaskSnapshot(engine, target, c.text);
    // The message prints the text from byte 8 on, where the edited cases begin their changes.
    EXPECT_EQ(engine.errors.lastNumber, c.error) << c.text.substr(8);
    if (c.error) {
      EXPECT_EQ(target.pc, 77);
    }
  }
}

}  // namespace
}  // namespace korvas::testing
