// The system variables, from system_variables.def: their numbers by name
// for the engine's readers, and the whole list (the per-key variables
// expanded) for the compiler's names, definitions file and documentation.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvas {

// The type of a variable as the compiled files code it.
enum class VarType : uint8_t { kNone = 0, kInteger = 1, kReal = 2, kString = 3 };

enum SystemVariableNumber : int32_t {
#define SYSTEM_VARIABLE(constant, number, name, type, elements, access, meaning) constant = number,
#include "base/system_variables.def"
#undef SYSTEM_VARIABLE
  // The per-key variables: first number of each run of key-table entries.
  kSysKeyFirst = 137,
  kSysPressFirst = 271,
  kSysKeycodeFirst = 405,
};

enum class Access : uint8_t { kReadOnly, kAssignable };

struct SystemVariable {
  std::string name;
  int32_t number;
  VarType type;
  int32_t elements;  // 0: a scalar
  Access access;
  std::string meaning;  // one line for the documentation
};

// Every system variable in number order, the per-key ones included.
const std::vector<SystemVariable>& SystemVariables();
const SystemVariable* FindSystemVariable(std::string_view name);
// The entry for a number; null when no system variable has it.
const SystemVariable* SystemVariableByNumber(int32_t number);

// The per-key runs reach key-table entries 0..128 for the counters
// (137 + n) and the presses (271 + n), 0..127 for the key indexes (405 + n).
inline constexpr int32_t kKeyTableEntries = 129;
inline constexpr int32_t kKeycodeEntries = 128;

// Whether scripts may assign a number: the table's access for a listed
// variable. A title's own key table may fill entries this table names no
// key for; their counters and presses are assignable like the named ones.
// Every other number is read-only.
Access SystemVariableAccess(int32_t number);

// The key table of the compiled command table: entry n is the key index the
// per-key variables of entry n address (0 past the listed keys).
inline constexpr size_t kKeyTableSize = 256;
std::array<uint8_t, kKeyTableSize> KeyTable();
// The number of listed keys.
size_t KeyTableLength();

}  // namespace korvas
