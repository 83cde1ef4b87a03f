// The engine's command handlers, by slot: declared and bound to their
// opcodes from the command definitions (base/command_table.def), so the
// slot table can never disagree with the compiler's numbering.
#pragma once

#include <array>

#include "base/command_defs.h"

namespace korvas {

struct Engine;

// The engine's handlers, by slot.
#define COMMAND(slot, name, handler) int handler(Engine&);
#define PARAM(constant, number, text, kind, check)
#define END(name)
#include "base/command_table.def"
#undef COMMAND
#undef PARAM
#undef END

// The built-in slot table: the handler of every opcode.
extern const std::array<int (*)(Engine&), kCommandSlotCount> kSlotHandlers;

}  // namespace korvas
