// Script tasks and the interpreter.
//
// Scripts run as tasks: cooperative execution contexts, each with its own
// program counter, wait counters and three small control stacks (condition
// blocks, counted loops, subroutine calls). Tasks are nodes of an object tree
// rooted in `Interpreter::tasks`. Once per pass the interpreter visits the
// tree, last child first, and gives every due task the processor until one
// of its instructions yields.
//
// Dispatch costs one indexed call per instruction: when a script is loaded,
// every instruction gets its handler from the slot table, so running it is
// `tables[choice][pc](engine)` with no decoding. There are two tables per
// script. The handler table holds the command handlers; the pre-step table
// holds, for every instruction, the pause pre-step, which waits while the
// engine is paused and then calls the real handler. The choice between them
// (run in background OR not paused) is the whole cost of pausing.
//
// A handler returns 0 to go on with the next instruction and anything else
// (by convention -1, for errors and for yields) to end the task's turn. The
// program counter already points past the instruction when its handler runs;
// jumps overwrite it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/object_tree.h"
#include "core/expression_form.h"

namespace korvas {

struct Engine;
using Handler = int (*)(Engine&);

inline constexpr int kMaxDepth = 64;         // block, loop and call frames per task
inline constexpr int kTaskParameterCount = 16;
inline constexpr int kCallSlotCount = 16;     // arguments and return values per call

// One compiled instruction (section 1 of a script file).
struct InstructionRecord {
  uint8_t opcode;
  uint8_t argumentCount;
  uint8_t flags;  // GOSUB: arguments passed; RETURN: values returned
  uint8_t unused;
};
static_assert(sizeof(InstructionRecord) == 4);

// One argument of an instruction (section 2 of a script file).
struct ArgumentRecord {
  uint8_t parameter;
  uint8_t unused;
  uint8_t category;   // evaluation category (EvalCategory, base/operators.h)
  uint8_t assignOp;   // assignment operator (AssignOperator)
  uint32_t length;    // expression length, or a jump target for structural records
  uint32_t offset;    // expression offset in the pool
};
static_assert(sizeof(ArgumentRecord) == 12);

// The per-script table built when a script is first entered. The file is
// kept (descrambled) for the whole run; the expression pool points into it.
// Instruction and argument records and the line table are copied out, so
// that nothing depends on the file's alignment and the load-time label
// resolution can rewrite argument records.
struct ScriptCode {
  uint16_t number = 0;
  int32_t instructionCount = 0;
  std::vector<uint8_t> file;  // the whole descrambled file
  std::vector<InstructionRecord> instructions;
  std::vector<ArgumentRecord> arguments;
  std::vector<const ArgumentRecord*> firstArgument;  // per instruction
  std::span<const uint8_t> expressions;
  std::vector<int32_t> lines;
  // Per argument record, its expression decoded once (expression_form.h).
  std::vector<ExpressionForm> forms;
  std::vector<const ExpressionForm*> formsOf;  // per instruction, its first record's
  std::vector<FormStep> formSteps;
  std::string formTexts;
  // [0] pre-step table (every entry the pause pre-step), [1] handler table.
  std::array<std::vector<Handler>, 2> tables;

  std::span<const ArgumentRecord> ArgumentsOf(int32_t i) const {
    return {firstArgument[static_cast<size_t>(i)], instructions[static_cast<size_t>(i)].argumentCount};
  }
  // The compact forms of instruction i's records, one per record (usable
  // or not); null before they are decoded.
  const ExpressionForm* FormsOf(int32_t i) const {
    return formsOf.empty() ? nullptr : formsOf[static_cast<size_t>(i)];
  }
};

struct BlockFrame {
  uint8_t savedLoopDepth = 0;
  int32_t statementIndex = 0;
  int32_t endIndex = 0;
};

struct LoopFrame {
  uint8_t savedBlockDepth = 0;
  int32_t bodyStart = 0;
  int32_t endIndex = 0;
  int64_t counter = 0;
  int64_t count = 0;
};

// Call frame k belongs to the code running at call depth k: its return data
// is saved when that code calls, its argument slots are filled for the code
// it calls (frame k + 1) and its return slots by the callee's return.
struct CallFrame {
  uint8_t savedBlockDepth = 0;
  uint8_t savedLoopDepth = 0;
  int32_t returnIndex = 0;
  uint16_t returnScript = 0;
  int32_t callLine = 0;
  std::array<int64_t, kCallSlotCount + 1> intArgs{};
  std::array<double, kCallSlotCount + 1> realArgs{};
  std::array<std::string, kCallSlotCount + 1> stringArgs;
  std::array<int64_t, kCallSlotCount + 1> intReturns{};
  std::array<double, kCallSlotCount + 1> realReturns{};
  std::array<std::string, kCallSlotCount + 1> stringReturns;
  uint8_t argumentCount = 0;
  std::array<uint8_t, kCallSlotCount + 1> argumentGiven{};
  uint8_t returnCount = 0;
  std::array<uint8_t, kCallSlotCount + 1> returnGiven{};
};

struct TaskRecord {
  uint64_t passStamp = 0;
  bool isSystem = false;
  bool textBusy = false;
  int32_t textPosition[2] = {0, 0};
  uint8_t runFlagA = 1;
  uint8_t runFlagB = 1;
  int32_t waitFrames = 0;
  uint32_t deadline = 0;  // millisecond clock; 0 = none
  int32_t pc = 0;
  const ScriptCode* code = nullptr;
  uint16_t scriptNumber = 0;

  uint8_t blockDepth = 0;
  std::array<BlockFrame, kMaxDepth> blocks{};
  uint8_t callDepth = 0;
  std::array<std::unique_ptr<CallFrame>, kMaxDepth> calls;
  uint8_t loopDepth = 0;
  std::array<LoopFrame, kMaxDepth> loops{};

  // Task parameters 1..16 (index 0 unused).
  std::array<int64_t, kTaskParameterCount + 1> intParams{};
  std::array<double, kTaskParameterCount + 1> realParams{};
  std::array<std::string, kTaskParameterCount + 1> stringParams;

  // Call frame k, allocated on first use.
  CallFrame& Call(int k) {
    auto& frame = calls[static_cast<size_t>(k)];
    if (!frame) frame = std::make_unique<CallFrame>();
    return *frame;
  }

  void ClearParameters() {
    intParams.fill(0);
    realParams.fill(0.0);
    for (auto& s : stringParams) s.clear();
  }
};

using TaskTree = ObjectTree<TaskRecord>;
using TaskNode = TaskTree::Node;

struct Interpreter {
  TaskTree tasks;
  TaskNode* userGroup = nullptr;   // the group "" that relative task names live in
  TaskNode* systemTask = nullptr;  // "SYSTEM"

  // The task being run and its current instruction (the program counter
  // before it was advanced); null between tasks.
  TaskRecord* task = nullptr;
  TaskNode* node = nullptr;
  int32_t instruction = 0;
  int lastResult = 0;

  // Debug escape: every 1024 instructions the pointer's screen corner is
  // added to a sticky mask; all four corners offer to end the run.
  uint64_t debugInstructions = 0;
  uint8_t cornerMask = 0;

  // The base path that completes relative task names (string system
  // variable 120).
  std::string taskBasePath;

  // Option bytes 0..127, all 1 at start-up (option 1 is read by the layer
  // command).
  std::array<uint8_t, 128> options;
  // Input switches (keyboard, joystick, mouse) and the cursor request the
  // mouse switch leaves for the input step: +1 show, -1 hide, 0 none.
  uint8_t keyboardEnabled = 1;
  uint8_t joystickEnabled = 0;
  uint8_t mouseEnabled = 1;
  bool cursorHidden = false;
  int cursorRequest = 0;

  // The generator behind MATH's random numbers, seeded at start-up.
  std::mt19937 random;

  Interpreter() { options.fill(1); }

  const InstructionRecord& CurrentInstruction() const {
    return task->code->instructions[static_cast<size_t>(instruction)];
  }
};

// Builds the task tree of a new run: the root, the group "" and "SYSTEM".
void InitTaskTree(Engine& engine);

// One pass over the children of `group`, recursively; last child first.
void RunTaskTree(Engine& engine, TaskNode* group);

// Points a task at script `code` (copying nothing but the pointer).
void EnterScript(TaskRecord& task, const ScriptCode& code);

// The task snapshot string (see task_commands.cpp): a task's position as
// text, and its restoration (0, or -1 when reported).
std::string WriteTaskSnapshot(Engine& engine, const TaskRecord& task);
int ReadTaskSnapshot(Engine& engine, TaskRecord& task, std::string_view text);

// The entry of every pre-step table: waits while the engine is paused, then
// runs the real handler of the current instruction.
int PausePreStep(Engine& engine);

}  // namespace korvas
