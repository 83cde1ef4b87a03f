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
//    command table and the engine falls back on in tests.
//
// The engine's handler declarations and slot table come from the same file
// (core/commands.h).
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

// How an argument is evaluated before its handler runs.
enum class ParamKind : uint8_t {
  kInteger = 0,  // evaluated to a 64-bit integer
  kString = 1,   // evaluated into a text buffer
  kLocated = 2,  // not evaluated: the handler gets the expression itself
  kNone = 3,     // neither evaluated nor located
};

// The range checks the argument fetch applies to an integer argument's value,
// by the code the compiled command table gives each parameter:
//
//   CHECK(constant, code, rule, min, max)
//
// Rules: kAtLeast (v >= min), kRange (min..max), kColourOrNone (-1 or
// 0..0xFFFFFF), kColour (0..0xFFFFFF), kGameX and kGameY (0 .. the main
// window's game width or height - 1), kQuadrant (0..3, with errors of its own
// for negative values and values above 3).
#define KORVAS_RANGE_CHECKS(CHECK)              \
  CHECK(kNoCheck, 0, kNone, 0, 0)               \
  CHECK(kCheckNotNegative, 1, kAtLeast, 0, 0)   \
  CHECK(kCheckPositive, 2, kAtLeast, 1, 0)      \
  CHECK(kCheck0To1, 3, kRange, 0, 1)            \
  CHECK(kCheck0To2, 4, kRange, 0, 2)            \
  CHECK(kCheck0To3, 5, kRange, 0, 3)            \
  CHECK(kCheck1To3, 6, kRange, 1, 3)            \
  CHECK(kCheck0To4, 7, kRange, 0, 4)            \
  CHECK(kCheck0To8, 8, kRange, 0, 8)            \
  CHECK(kCheck1To8, 9, kRange, 1, 8)            \
  CHECK(kCheck0To15, 10, kRange, 0, 15)         \
  CHECK(kCheck0To18, 11, kRange, 0, 18)         \
  CHECK(kCheck0To256, 12, kRange, 0, 256)       \
  CHECK(kCheck1To256, 13, kRange, 1, 256)       \
  CHECK(kCheck0To512, 14, kRange, 0, 512)       \
  CHECK(kCheck0To1024, 15, kRange, 0, 1024)     \
  CHECK(kCheck1To1024, 16, kRange, 1, 1024)     \
  CHECK(kCheck128To1024, 17, kRange, 128, 1024) \
  CHECK(kCheck0To2048, 18, kRange, 0, 2048)     \
  CHECK(kCheck1To2048, 19, kRange, 1, 2048)     \
  CHECK(kCheck0To8192, 20, kRange, 0, 8192)     \
  CHECK(kCheck1To8192, 21, kRange, 1, 8192)     \
  CHECK(kCheck16To8192, 22, kRange, 16, 8192)   \
  CHECK(kCheck128To8192, 23, kRange, 128, 8192) \
  CHECK(kCheckColourOrNone, 24, kColourOrNone, -1, 16777215) \
  CHECK(kCheckColour, 25, kColour, 0, 16777215) \
  CHECK(kCheckGameX, 26, kGameX, 0, 0)          \
  CHECK(kCheckGameY, 27, kGameY, 0, 0)          \
  CHECK(kCheckQuadrant, 28, kQuadrant, 0, 3)

enum RangeCheckCode : uint8_t {
#define CHECK(constant, code, rule, min, max) constant = code,
  KORVAS_RANGE_CHECKS(CHECK)
#undef CHECK
};
inline constexpr int kRangeCheckCount = 29;

enum class CheckRule : uint8_t { kNone, kAtLeast, kRange, kColourOrNone, kColour, kGameX, kGameY, kQuadrant };

struct RangeCheck {
  CheckRule rule;
  int64_t min;
  int64_t max;
};

// The rule of every code, by code.
inline constexpr RangeCheck kRangeChecks[kRangeCheckCount] = {
#define CHECK(constant, code, rule, min, max) {CheckRule::rule, min, max},
    KORVAS_RANGE_CHECKS(CHECK)
#undef CHECK
};

struct ParamDef {
  uint8_t number;
  std::string_view name;
  ParamKind kind;
  RangeCheckCode check;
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
#include "base/command_table.def"
#undef COMMAND
#undef PARAM
#undef END
};

// Parameter numbers by name.
#define COMMAND(slot, name, handler)
#define PARAM(constant, number, text, kind, check) inline constexpr int constant = number;
#define END(name)
#include "base/command_table.def"
#undef COMMAND
#undef PARAM
#undef END

namespace command_defs_detail {
#define COMMAND(slot, name, handler) inline constexpr ParamDef k##name##Params[] = {
#define PARAM(constant, number, text, kind, check) {number, text, ParamKind::kind, check},
#define END(name) {0xFF, "", ParamKind::kNone, kNoCheck}};
#include "base/command_table.def"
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
#include "base/command_table.def"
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

consteval bool ChecksInOrder() {
  int code = 0;
#define CHECK(constant, number, rule, min, max) \
  if (number != code++) return false;
  KORVAS_RANGE_CHECKS(CHECK)
#undef CHECK
  return code == kRangeCheckCount;
}
static_assert(ChecksInOrder(), "range checks must be listed by code, 0..28");

// Parameter numbers must be unique within a command and below 100.
consteval bool ParametersWellFormed() {
  for (const CommandDef& c : kCommandDefs) {
    for (size_t i = 0; i < c.params.size(); ++i) {
      if (c.params[i].number >= kMaxParameters || c.params[i].check >= kRangeCheckCount) return false;
      for (size_t j = i + 1; j < c.params.size(); ++j) {
        if (c.params[i].number == c.params[j].number || c.params[i].name == c.params[j].name) return false;
      }
    }
  }
  return true;
}
static_assert(ParametersWellFormed(), "command_table.def: duplicate or out-of-range parameter");

inline const CommandDef* FindCommandDef(std::string_view name) {
  for (const CommandDef& c : kCommandDefs) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace korvas
