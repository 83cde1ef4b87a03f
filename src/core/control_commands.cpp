// Control flow: jumps, calls, condition blocks, counted loops, and the small
// core commands (END, OPTION_SET, INPUT_ENABLE, LABEL_EXISTS, SCRIPT_INFO).
//
// The bytecode has no structured code: the compiler lowers conditions,
// loops and calls to these commands, whose jump targets stand in the length
// fields of their structural records. Each task keeps three stacks of 64
// frames (blocks, loops, calls); a label carries the block and loop depth at
// its place, relative to the depths at the call inside a subroutine.
#include "core/command_support.h"
#include "core/engine.h"

namespace korvas {
namespace {


// 101300 with this command's name twice and the opening command's name.
int Unmatched(Engine& engine, Opcode self, Opcode opening) {
  // Always returns -1, so a handler can return its result directly.
  const std::string_view name = CommandNameOf(engine, self);
  ReportError(engine, kErrorUnmatchedBlock, Fatal::kYes, name, name, CommandNameOf(engine, opening));
  return -1;
}

int TooDeep(Engine& engine, Opcode command) {
  const std::string_view name = CommandNameOf(engine, command);
  ReportError(engine, kErrorNestingTooDeep, Fatal::kYes, name, name, kMaxDepth);
  return -1;
}

// The levels argument of the break and continue commands: 1 when absent.
int64_t Levels(Engine& engine, int parameter) { return engine.evaluator.Int(parameter, 1); }

std::span<const ArgumentRecord> CurrentRecords(Engine& engine) {
  // The argument records of the running instruction; the control commands read their jump targets
  // from these records' length fields.
  return engine.interp.task->code->ArgumentsOf(engine.interp.instruction);
}

// Jumps the current task to a label, with the depths the label carries.
int JumpToLabel(Engine& engine, int32_t labelIndex) {
  TaskRecord& task = *engine.interp.task;
  const Label& label = engine.scripts.labels[static_cast<size_t>(labelIndex)];
  // Inside a subroutine, label depths count from the depths saved at the call. For example, a
  // caller saved at block depth 2 and a label at block depth 1 give depth 3.
  int blockDepth = label.blockDepth;
  int loopDepth = label.loopDepth;
  if (task.callDepth > 0) {
    // The latest call's saved depths sit in frame callDepth - 1, where HandleGosub stored them.
    const CallFrame& caller = task.Call(task.callDepth - 1);
    blockDepth += caller.savedBlockDepth;
    loopDepth += caller.savedLoopDepth;
  }
  // Both depths must stay below kMaxDepth to index the task's stacks. They are checked before the
  // task changes.
  if (blockDepth > kMaxDepth - 1) return TooDeep(engine, Opcode::IF);
  if (loopDepth >= kMaxDepth) return TooDeep(engine, Opcode::LOOP);
  task.blockDepth = static_cast<uint8_t>(blockDepth);
  task.loopDepth = static_cast<uint8_t>(loopDepth);
  return JumpTo(engine, task, label.script, label.instruction) ? 0 : -1;
}

// Fills the argument or return-value slots of a call frame from the fetched
// arguments: slot i takes the integer, else the real (located, evaluated
// with real arithmetic), else the string parameter given for it.
void FillCallSlots(Engine& engine, CallFrame& frame, int count, int firstInt, int firstReal, int firstString,
                   bool returns) {
  Evaluator& ev = engine.evaluator;
  auto& ints = returns ? frame.intReturns : frame.intArgs;
  auto& reals = returns ? frame.realReturns : frame.realArgs;
  auto& texts = returns ? frame.stringReturns : frame.stringArgs;
  auto& given = returns ? frame.returnGiven : frame.argumentGiven;
  (returns ? frame.returnCount : frame.argumentCount) = static_cast<uint8_t>(count);
  // Slots are numbered from 1. Slot i takes parameter first + i - 1 of each kind, and the integer
  // wins over the real, the real over the string.
  for (int i = 1; i <= count; ++i) {
    const size_t k = static_cast<size_t>(i);
    // Every slot up to the count is cleared first, so a slot that is not given holds 0, 0.0 and an
    // empty text.
    ints[k] = 0;
    reals[k] = 0.0;
    texts[k].clear();
    given[k] = 1;
    if (ev.Has(firstInt + i - 1)) {
      ints[k] = ev.Int(firstInt + i - 1);
    } else if (ev.Has(firstReal + i - 1)) {
      reals[k] = EvaluateLocatedReal(engine, firstReal + i - 1, EvalContext::kAlwaysReal);
    } else if (ev.Has(firstString + i - 1)) {
      texts[k].assign(ev.TextOf(firstString + i - 1));
    } else {
      given[k] = 0;
    }
  }
  // Slots past the count were not given, whatever an earlier call at this
  // depth left in them.
  for (size_t k = static_cast<size_t>(count) + 1; k < given.size(); ++k) given[k] = 0;
}

}  // namespace

int HandleGoto(Engine& engine) {
  const ArgumentRecord& rec = CurrentRecords(engine)[0];
  int32_t index;
  // A length at or above kResolvedLabelBase already holds a label index offset by that base. An
  // index past the label table becomes -1 and is reported with an empty name.
  if (rec.length >= kResolvedLabelBase) {
    index = static_cast<int32_t>(rec.length - kResolvedLabelBase);
    if (static_cast<size_t>(index) >= engine.scripts.labels.size()) index = -1;
  } else {
    const uint8_t* expression;
    uint32_t length;
    if (!RecordExpression(engine, rec, expression, length)) return -1;
    // Otherwise the record holds an expression whose text value is the label name, looked up by
    // FindLabel (negative when absent).
    char name[kTextCapacity];
    name[0] = '\0';
    size_t n = EvaluateString(engine, kCategoryText, name, expression, length);
    if (engine.evaluator.failed) return -1;
    index = FindLabel(engine.scripts, std::string_view(name, n));
    if (index < 0) {
      ReportError(engine, kErrorLabelMissing, Fatal::kYes, std::string_view(name, n));
      return -1;
    }
  }
  if (index < 0) {
    ReportError(engine, kErrorLabelMissing, Fatal::kYes, "");
    return -1;
  }
  return JumpToLabel(engine, index);
}

int HandleGosub(Engine& engine) {
  Interpreter& interp = engine.interp;
  Evaluator& ev = engine.evaluator;
  if (FetchGosubArguments(engine, Opcode::GOSUB) != 0) return -1;
  TaskRecord& task = *interp.task;
  const int c = task.callDepth;
  // Frame c + 1 must exist. The callee frame is filled before callDepth changes, so a failed
  // argument evaluation leaves the call stack as it was.
  if (c >= kMaxDepth - 1) return TooDeep(engine, Opcode::GOSUB);
  // The instruction's flags byte gives how many argument slots the call fills.
  const int m = interp.CurrentInstruction().flags;
  CallFrame& callee = task.Call(c + 1);
  FillCallSlots(engine, callee, m, kGosubInt1, kGosubReal1, kGosubStr1, false);
  if (ev.failed) return -1;

  int32_t label = 0;
  if (ev.Has(kGosubLabel)) {
    const ArgumentSlot& slot = ev.Arg(kGosubLabel);
    // A resolved label number is packed in the slot's category (low byte) and assignOp (next
    // byte). For example, 5 and 1 give 261. A 0 or a number past the table falls back to a lookup
    // by the argument's text.
    label = slot.category | slot.assignOp << 8;
  }
  if (label == 0 || static_cast<size_t>(label) >= engine.scripts.labels.size()) {
    label = FindLabel(engine.scripts, ev.TextOf(kGosubLabel));
    if (label < 0) {
      ReportError(engine, kErrorLabelMissing, Fatal::kYes, ev.TextOf(kGosubLabel));
      return -1;
    }
  }
  // The caller's frame keeps the depths, the instruction after GOSUB, the script and the source
  // line. This happens before callDepth rises, so labels and RETURN find them in frame callDepth -
  // 1.
  CallFrame& caller = task.Call(c);
  caller.savedBlockDepth = task.blockDepth;
  caller.savedLoopDepth = task.loopDepth;
  caller.returnIndex = interp.instruction + 1;
  caller.returnScript = task.scriptNumber;
  caller.callLine = LineOf(task, interp.instruction);
  task.callDepth = static_cast<uint8_t>(c + 1);
  const Label& target = engine.scripts.labels[static_cast<size_t>(label)];
  return JumpTo(engine, task, target.script, target.instruction) ? 0 : -1;
}

int HandleReturn(Engine& engine) {
  Interpreter& interp = engine.interp;
  if (FetchArguments(engine, Opcode::RETURN) != 0) return -1;
  TaskRecord& task = *interp.task;
  const int c = task.callDepth;
  // RETURN with no call open: a system task reports it as unmatched, and any other task is
  // retired.
  if (c <= 0) {
    if (task.isSystem) {
      const std::string_view name = CommandNameOf(engine, Opcode::RETURN);
      ReportError(engine, kErrorUnmatchedBlock, Fatal::kYes, name, name, CommandNameOf(engine, Opcode::GOSUB));
      return -1;
    }
    interp.tasks.Retire(interp.node);
    return -1;
  }
  // Return values go into the caller's frame, the same one that holds the return point saved by
  // GOSUB.
  CallFrame& frame = task.Call(c - 1);
  FillCallSlots(engine, frame, interp.CurrentInstruction().flags, kReturnInt1, kReturnReal1, kReturnStr1, true);
  if (engine.evaluator.failed) return -1;
  task.callDepth = static_cast<uint8_t>(c - 1);
  return JumpTo(engine, task, frame.returnScript, frame.returnIndex) ? 0 : -1;
}

int HandleIf(Engine& engine) {
  Interpreter& interp = engine.interp;
  TaskRecord& task = *interp.task;
  const auto records = CurrentRecords(engine);
  const int d = task.blockDepth;
  if (d + 1 > kMaxDepth - 1) return TooDeep(engine, Opcode::IF);
  // The frame is pushed before the condition is evaluated. It holds the loop depth, this IF's own
  // instruction (BLOCK_CONTINUE jumps back here) and the block's end index from record 2.
  task.blocks[static_cast<size_t>(d)] = {task.loopDepth, interp.instruction, static_cast<int32_t>(records[2].length)};
  task.blockDepth = static_cast<uint8_t>(d + 1);
  const int64_t condition = EvaluateRecordInteger(engine, records[0]);
  if (engine.evaluator.failed) return -1;
  // On a false condition, pc goes to record 1's target when it is nonzero, else to the block end
  // in record 2.
  if (condition == 0) task.pc = static_cast<int32_t>(records[1].length != 0 ? records[1].length : records[2].length);
  return 0;
}

int HandleElse(Engine& engine) {
  Interpreter& interp = engine.interp;
  TaskRecord& task = *interp.task;
  if (task.blockDepth == 0) return Unmatched(engine, Opcode::ELSE, Opcode::IF);
  // With flags 0 there is no condition to test, and execution simply continues.
  if (interp.CurrentInstruction().flags == 0) return 0;
  const auto records = CurrentRecords(engine);
  const int64_t condition = EvaluateRecordInteger(engine, records[0]);
  if (engine.evaluator.failed) return -1;
  if (condition == 0) {
    // On a false condition, pc goes to record 1's target when set, else to the end index of the
    // innermost open block.
    task.pc = records[1].length != 0 ? static_cast<int32_t>(records[1].length)
                                     : task.blocks[task.blockDepth - 1u].endIndex;
  }
  return 0;
}

int HandleBlockSkip(Engine& engine) {
  TaskRecord& task = *engine.interp.task;
  if (task.blockDepth == 0) return Unmatched(engine, Opcode::ELSE, Opcode::IF);
  // Only pc moves; the block stays open on the stack.
  task.pc = task.blocks[task.blockDepth - 1u].endIndex;
  return 0;
}

int HandleBlockBreak(Engine& engine) {
  if (FetchArguments(engine, Opcode::BLOCK_BREAK) != 0) return -1;
  TaskRecord& task = *engine.interp.task;
  const int64_t n = Levels(engine, kBlockBreakLevels);
  // A level count of 0 or less does nothing.
  if (n <= 0) return 0;
  // The target is the depth of the block being left. For example, at depth 3 with n = 2 the target
  // is 2, so frame 1 is used. The depth stays 2 and pc goes to that block's end.
  const int64_t target = task.blockDepth - n + 1;
  if (target <= 0) return Unmatched(engine, Opcode::BLOCK_BREAK, Opcode::IF);
  const BlockFrame& frame = task.blocks[static_cast<size_t>(target - 1)];
  task.blockDepth = static_cast<uint8_t>(target);
  task.pc = frame.endIndex;
  task.loopDepth = frame.savedLoopDepth;
  return 0;
}

int HandleBlockContinue(Engine& engine) {
  if (FetchArguments(engine, Opcode::BLOCK_CONTINUE) != 0) return -1;
  TaskRecord& task = *engine.interp.task;
  const int64_t n = Levels(engine, kBlockContinueLevels);
  if (n <= 0) return 0;
  const int64_t target = task.blockDepth - n + 1;
  if (target <= 0) return Unmatched(engine, Opcode::BLOCK_CONTINUE, Opcode::IF);
  const BlockFrame& frame = task.blocks[static_cast<size_t>(target - 1)];
  // pc returns to the block's own IF, which pushes a new frame at its depth when it runs again.
  // This is why the depth drops to target - 1 here.
  task.pc = frame.statementIndex;
  task.loopDepth = frame.savedLoopDepth;
  task.blockDepth = static_cast<uint8_t>(target - 1);
  return 0;
}

int HandleBlockEnd(Engine& engine) {
  TaskRecord& task = *engine.interp.task;
  if (task.blockDepth == 0) return Unmatched(engine, Opcode::BLOCK_END, Opcode::IF);
  --task.blockDepth;
  // A popped frame keeps no end index.
  task.blocks[task.blockDepth].endIndex = 0;
  return 0;
}

int HandleLoop(Engine& engine) {
  Interpreter& interp = engine.interp;
  if (FetchArguments(engine, Opcode::LOOP) != 0) return -1;
  TaskRecord& task = *interp.task;
  const int e = task.loopDepth;
  // The frame is checked before the count is evaluated, so nothing changes when the nesting is too
  // deep.
  if (e + 1 >= kMaxDepth) return TooDeep(engine, Opcode::LOOP);
  // The count is argument position 1, whatever its parameter number.
  const int64_t count = PositionInteger(engine, 1);
  if (engine.evaluator.failed) return -1;
  // The loop's end index stands in record 2's length.
  const int32_t end = static_cast<int32_t>(CurrentRecords(engine)[2].length);
  LoopFrame& frame = task.loops[static_cast<size_t>(e)];
  // The frame holds the block depth, the body start (the next instruction), the end, counter 1 and
  // the count.
  frame = {task.blockDepth, interp.instruction + 1, end, 1, count};
  task.loopDepth = static_cast<uint8_t>(e + 1);
  // For a zero count the body is skipped. Counter 0 makes LOOP_END's check counter >= count hold,
  // so the loop ends there.
  if (count == 0) {
    frame.counter = 0;
    task.pc = end;
  }
  return 0;
}

int HandleLoopEnd(Engine& engine) {
  TaskRecord& task = *engine.interp.task;
  if (task.loopDepth == 0) {
    ReportErrorNoArgs(engine, kErrorLoopEndWithoutLoop, Fatal::kYes);
    return -1;
  }
  LoopFrame& frame = task.loops[task.loopDepth - 1u];
  // A count of -1 never ends here. Otherwise the counter counts finished passes: with count 3 the
  // body runs for counters 1, 2 and 3, and the third LOOP_END exits.
  if (frame.count != -1 && frame.counter >= frame.count) {
    --task.loopDepth;
    frame.counter = frame.count = frame.bodyStart = 0;
    return 0;
  }
  frame.counter = WrapAdd(frame.counter, 1);
  task.pc = frame.bodyStart;
  // Blocks opened inside the body and still open are dropped by restoring the depth the loop
  // started at.
  task.blockDepth = frame.savedBlockDepth;
  return 0;
}

int HandleLoopBreak(Engine& engine) {
  if (FetchArguments(engine, Opcode::LOOP_BREAK) != 0) return -1;
  TaskRecord& task = *engine.interp.task;
  const int64_t n = Levels(engine, kLoopBreakLevels);
  if (n <= 0) return 0;
  const int64_t target = task.loopDepth - n + 1;
  if (target <= 0) return Unmatched(engine, Opcode::LOOP_BREAK, Opcode::LOOP);
  LoopFrame& frame = task.loops[static_cast<size_t>(target - 1)];
  task.loopDepth = static_cast<uint8_t>(target);
  task.pc = frame.endIndex;
  task.blockDepth = frame.savedBlockDepth;
  // Zeroing counter and count makes LOOP_END's test 0 >= 0 true, so the loop ends when execution
  // reaches its end.
  frame.counter = 0;
  frame.count = 0;
  return 0;
}

int HandleLoopContinue(Engine& engine) {
  if (FetchArguments(engine, Opcode::LOOP_CONTINUE) != 0) return -1;
  TaskRecord& task = *engine.interp.task;
  const int64_t n = Levels(engine, kLoopContinueLevels);
  if (n <= 0) return 0;
  const int64_t target = task.loopDepth - n + 1;
  if (target <= 0) return Unmatched(engine, Opcode::LOOP_CONTINUE, Opcode::LOOP);
  const LoopFrame& frame = task.loops[static_cast<size_t>(target - 1)];
  task.loopDepth = static_cast<uint8_t>(target);
  // pc goes to the loop's end with counter and count kept, so LOOP_END decides whether another
  // pass follows.
  task.pc = frame.endIndex;
  task.blockDepth = frame.savedBlockDepth;
  return 0;
}

int HandleEnd(Engine& engine) {
  if (FetchArguments(engine, Opcode::END) != 0) return -1;
  // Only the low byte of the relaunch value counts; any nonzero low byte requests a relaunch.
  if (engine.evaluator.Has(kEndRelaunch)) engine.run.relaunch = static_cast<uint8_t>(engine.evaluator.Int(kEndRelaunch)) != 0;
  engine.run.quit = true;
  // The quit flag, not the -1, tells this stop apart from an error.
  return -1;
}

int HandleOptionSet(Engine& engine) {
  if (FetchArguments(engine, Opcode::OPTION_SET) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  for (int p = kOptionSetOption1; p < kMaxParameters; ++p) {
    // Each given option parameter p stores its low byte at options[p - 1]; parameters not given
    // keep their earlier value.
    if (ev.Has(p)) engine.interp.options[static_cast<size_t>(p - 1)] = static_cast<uint8_t>(ev.Int(p));
  }
  return 0;
}

int HandleInputEnable(Engine& engine) {
  if (FetchArguments(engine, Opcode::INPUT_ENABLE) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  Interpreter& interp = engine.interp;
  if (ev.Has(kInputEnableKeyboard)) interp.keyboardEnabled = static_cast<uint8_t>(ev.Int(kInputEnableKeyboard));
  if (ev.Has(kInputEnableJoystick)) interp.joystickEnabled = static_cast<uint8_t>(ev.Int(kInputEnableJoystick));
  if (ev.Has(kInputEnableMouse)) {
    const uint8_t value = static_cast<uint8_t>(ev.Int(kInputEnableMouse));
    // The cursor changes only on a switch between 1 and 0; other values are stored without a
    // cursor request.
    if (interp.mouseEnabled == 1 && value == 0) {
      interp.cursorHidden = true;
      interp.cursorRequest = -1;
    } else if (interp.mouseEnabled == 0 && value == 1) {
      interp.cursorHidden = false;
      interp.cursorRequest = 1;
    }
    interp.mouseEnabled = value;
  }
  return 0;
}

int HandleLabelExists(Engine& engine) {
  if (FetchArguments(engine, Opcode::LABEL_EXISTS) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  // Without the exists parameter the command does nothing.
  if (!ev.Has(kLabelExistsExists)) return 0;
  const bool exists = FindLabel(engine.scripts, ev.TextOf(kLabelExistsLabel)) >= 0;
  VariableRef out;
  // An absent destination with no failed evaluation ends the command quietly.
  if (!DestinationVariable(engine, kLabelExistsResult, out)) return ev.failed ? -1 : 0;
  return StoreNumber(engine, out, exists ? 1 : 0) ? 0 : -1;
}

int HandleScriptInfo(Engine& engine) {
  if (FetchArguments(engine, Opcode::SCRIPT_INFO) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  VariableRef out;
  if (!DestinationVariable(engine, kScriptInfoResult, out)) return ev.failed ? -1 : 0;
  const ScriptImage& image = engine.scripts;
  const int64_t k = ev.Int(kScriptInfoIndex);
  // Script indices in this command start at 1.
  const bool inRange = k >= 1 && k <= image.ScriptCount();
  bool ok;
  // The first selector present wins, in the order count, value, file name, emote; with none of
  // them, 0 is stored.
  if (ev.Has(kScriptInfoCount)) {
    ok = StoreNumber(engine, out, image.ScriptCount());
  } else if (ev.Has(kScriptInfoValue)) {
    ok = StoreNumber(engine, out, inRange ? image.recordValues[static_cast<size_t>(k - 1)] : 0);
  } else if (ev.Has(kScriptInfoFileName)) {
    ok = StoreText(engine, out, inRange ? image.ScriptName(static_cast<int>(k - 1)) : std::string_view());
  } else if (ev.Has(kScriptInfoEmote)) {
    ok = StoreNumber(engine, out, 0);  // Not yet built: the E-mote plug-in is never loaded.
  } else {
    ok = StoreNumber(engine, out, 0);
  }
  return ok ? 0 : -1;
}

}  // namespace korvas
