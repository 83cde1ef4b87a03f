// The title's compiled command table and the handler slot table.
#pragma once

#include <array>
#include <cstdint>

#include "core/commands.h"
#include "core/interpreter.h"

namespace korvas {

struct CommandTable {
  // The handler of every opcode; filled with the built-in slot table.
  std::array<Handler, kCommandSlotCount> slots = kSlotHandlers;
};

}  // namespace korvas
