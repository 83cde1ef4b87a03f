// Small helpers shared by the core's command handlers: output variables
// named by located arguments, stores by the output's type, jumps.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/commands.h"
#include "core/evaluator.h"

namespace korvas {

struct Engine;
struct TaskRecord;

// The variable element a command writes its result into: the argument
// `parameter` names it. Every handler that writes into a script variable
// finds it here. False when the argument is absent or its evaluation failed.
bool DestinationVariable(Engine& engine, int parameter, VariableRef& ref);

// Stores a number or a text into an output element by the output's type:
// integers and reals convert into each other, a text goes only into a
// string variable (else 101140), a number only into a numeric one.
bool StoreNumber(Engine& engine, const VariableRef& ref, int64_t value);
bool StoreRealNumber(Engine& engine, const VariableRef& ref, double value);
bool StoreText(Engine& engine, const VariableRef& ref, std::string_view text);

// The name of a command as the title's command table holds it.
std::string_view CommandNameOf(Engine& engine, Opcode opcode);

// The source line of instruction i of the task's current script (0 when
// unknown).
int32_t LineOf(const TaskRecord& task, int32_t instruction);

// Moves the task to instruction `index` of `script`, loading the script on
// first entry; false when that fails (reported).
bool JumpTo(Engine& engine, TaskRecord& task, int script, int32_t index);

// Shows one of the system's own plain messages (no owner, no caption).
void ShowSystemMessage(Engine& engine, const char* utf8);

}  // namespace korvas
