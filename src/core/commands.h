// The command definitions: one source of truth for the 110 command slots.
//
// `command_table.def` lists every slot with its name and handler and, for
// each of its parameters, the named constant handlers use, the parameter
// number, the name scripts write, the kind and the range check. This header
// includes it several times with different meanings of its macros to make:
//
//  * `Opcode`, the slot numbers by command name;
//  * the parameter constants (`kLayerX`, never a bare 4 in a handler);
//  * `kCommandDefs`, the table the script compiler writes into the compiled
//    command table and the engine falls back on in tests;
//  * the handler declarations and the engine's slot table (commands.cpp).
//
// At run time the engine still reads kinds and checks from the title's
// compiled command table, as the file format requires; both come from here
// when the title was built with our compiler.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvas {

struct Engine;

// How an argument is evaluated before its handler runs.
enum class ParamKind : uint8_t {
  kInteger = 0,  // evaluated to a 64-bit integer
  kString = 1,   // evaluated into a text buffer
  kLocated = 2,  // not evaluated: the handler gets the expression itself
  kNone = 3,     // neither evaluated nor located
};

struct ParamDef {
  uint8_t number;
  std::string_view name;
  ParamKind kind;
  uint8_t check;  // range-check code 0..28
};

struct CommandDef {
  uint8_t slot;
  std::string_view name;
  std::span<const ParamDef> params;
};

inline constexpr int kCommandSlotCount = 110;
inline constexpr int kMaxParameters = 100;

enum class Opcode : uint8_t {
#define COMMAND(slot, name, handler) name = slot,
#define PARAM(constant, number, text, kind, check)
#define END(name)
#include "core/command_table.def"
#undef COMMAND
#undef PARAM
#undef END
};

// Parameter numbers by name.
#define COMMAND(slot, name, handler)
#define PARAM(constant, number, text, kind, check) inline constexpr int constant = number;
#define END(name)
#include "core/command_table.def"
#undef COMMAND
#undef PARAM
#undef END

namespace command_defs_detail {
#define COMMAND(slot, name, handler) inline constexpr ParamDef k##name##Params[] = {
#define PARAM(constant, number, text, kind, check) {number, text, ParamKind::kind, check},
#define END(name) {0xFF, "", ParamKind::kNone, 0}};
#include "core/command_table.def"
#undef COMMAND
#undef PARAM
#undef END
}  // namespace command_defs_detail

// Every slot in slot order. The parameter lists drop the sentinel entry that
// keeps empty lists legal C++.
inline constexpr std::array<CommandDef, kCommandSlotCount> kCommandDefs = {{
#define COMMAND(slot, name, handler)                                        \
  {slot, #name,                                                             \
   std::span<const ParamDef>(command_defs_detail::k##name##Params,          \
                             std::size(command_defs_detail::k##name##Params) - 1)},
#define PARAM(constant, number, text, kind, check)
#define END(name)
#include "core/command_table.def"
#undef COMMAND
#undef PARAM
#undef END
}};

consteval bool SlotsInOrder() {
  for (int i = 0; i < kCommandSlotCount; ++i) {
    if (kCommandDefs[static_cast<size_t>(i)].slot != i) return false;
  }
  return true;
}
static_assert(SlotsInOrder(), "command_table.def must list slots 0..109 in order");

// Parameter numbers must be unique within a command and below 100.
consteval bool ParametersWellFormed() {
  for (const CommandDef& c : kCommandDefs) {
    for (size_t i = 0; i < c.params.size(); ++i) {
      if (c.params[i].number >= kMaxParameters || c.params[i].check > 28) return false;
      for (size_t j = i + 1; j < c.params.size(); ++j) {
        if (c.params[i].number == c.params[j].number || c.params[i].name == c.params[j].name) return false;
      }
    }
  }
  return true;
}
static_assert(ParametersWellFormed(), "command_table.def: duplicate or out-of-range parameter");

// The engine's handlers, by slot.
#define COMMAND(slot, name, handler) int handler(Engine&);
#define PARAM(constant, number, text, kind, check)
#define END(name)
#include "core/command_table.def"
#undef COMMAND
#undef PARAM
#undef END

// The built-in slot table: the handler of every opcode.
extern const std::array<int (*)(Engine&), kCommandSlotCount> kSlotHandlers;

inline const CommandDef* FindCommandDef(std::string_view name) {
  for (const CommandDef& c : kCommandDefs) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace korvas
