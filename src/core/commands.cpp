#include "core/commands.h"

#include "core/engine.h"

namespace korvas {

const std::array<int (*)(Engine&), kCommandSlotCount> kSlotHandlers = {{
#define COMMAND(slot, name, handler) &handler,
#define PARAM(constant, number, text, kind, check)
#define END(name)
#include "base/command_table.def"
#undef COMMAND
#undef PARAM
#undef END
}};

// Slots without a command: the compiler never writes them.
int HandleDefault(Engine& engine) {
  ReportErrorPlainNoArgs(engine, kErrorNoHandler, Fatal::kYes);
  return -1;
}

int HandleNoOp(Engine&) { return 0; }

// Evaluates and checks the arguments, nothing else (also the slots whose
// subsystem is not built yet).
int HandleArgumentsOnly(Engine& engine) {
  return FetchArguments(engine, static_cast<Opcode>(engine.interp.CurrentInstruction().opcode)) != 0 ? -1 : 0;
}

}  // namespace korvas
