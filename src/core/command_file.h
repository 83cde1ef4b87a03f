// The title's compiled command table and the handler slot table.
//
// The script compiler and the engine agree on a fixed numbering of the 110
// commands; the opcode byte of a compiled instruction is the slot number.
// What the engine needs to evaluate an instruction's arguments (the kind of
// every parameter and its range check) and to name commands in messages
// comes from the title's compiled command table, read at start-up; the
// binding of slots to handlers is the engine's own (`kSlotHandlers`, made
// from command_table.def).
//
// The lookups are total: a command or parameter number the file does not
// describe has an empty name, kind `kNone` (not evaluated) and no check, so
// a table that is shorter than the scripts expect cannot lead to a read past
// the tables.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/commands.h"
#include "core/interpreter.h"

namespace korvas {

struct LoadedParameter {
  std::string_view name;  // points into the loaded file
  ParamKind kind = ParamKind::kNone;
  uint8_t check = 0;
};

struct LoadedCommand {
  std::string_view name;
  std::vector<LoadedParameter> params;
};

inline constexpr int kErrnoTextCount = 37;

struct CommandTable {
  // The handler of every opcode; filled with the built-in slot table.
  std::array<Handler, kCommandSlotCount> slots = kSlotHandlers;

  std::vector<uint8_t> file;  // zqc.qbn, kept for the whole run
  std::vector<LoadedCommand> commands;
  std::array<std::string_view, kErrnoTextCount> errnoTexts{};
  std::array<uint8_t, 256> keyTable{};
  bool loaded = false;

  std::string_view CommandName(int n) const {
    return n >= 0 && static_cast<size_t>(n) < commands.size() ? commands[static_cast<size_t>(n)].name
                                                              : std::string_view();
  }
  const LoadedParameter* Parameter(int n, int p) const {
    if (n < 0 || static_cast<size_t>(n) >= commands.size()) return nullptr;
    const auto& params = commands[static_cast<size_t>(n)].params;
    return p >= 0 && static_cast<size_t>(p) < params.size() ? &params[static_cast<size_t>(p)] : nullptr;
  }
  std::string_view ParameterName(int n, int p) const {
    const LoadedParameter* param = Parameter(n, p);
    return param ? param->name : std::string_view();
  }
  ParamKind ParameterKind(int n, int p) const {
    const LoadedParameter* param = Parameter(n, p);
    return param ? param->kind : ParamKind::kNone;
  }
  uint8_t ParameterCheck(int n, int p) const {
    const LoadedParameter* param = Parameter(n, p);
    return param ? param->check : 0;
  }
  Handler HandlerFor(int opcode) const {
    return opcode >= 0 && opcode < kCommandSlotCount ? slots[static_cast<size_t>(opcode)] : nullptr;
  }
};

// Reads zqbin\zqc.qbn and fills the tables; 0, or -1 (reported).
int LoadCommandTable(Engine& engine);
// Parses a command table image already in memory (the fuzz target's entry);
// false when the bytes do not hold a whole table.
bool ParseCommandTable(CommandTable& table, std::vector<uint8_t> file);

// The text for a run-time library error number: the file's text for 0..36,
// otherwise a generic one.
std::string_view ErrnoText(const CommandTable& table, int number);

}  // namespace korvas
