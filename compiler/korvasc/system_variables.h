// The named system variables: every variable below 1000 that the engine
// computes on reading, with the name scripts use, its type, its element
// count and whether scripts may assign it.
//
// The definitions file carries one record per entry, so the engine knows
// which reader (integer, real, text) answers for a number and how far a
// subscript may go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program.h"

namespace korvasc {

struct SystemVariable {
  std::string name;
  uint16_t number;
  ValueType type;
  int32_t elements;  // 0: a scalar
  bool writable;
  std::string meaning;  // one line for the documentation
};

// In number order.
const std::vector<SystemVariable>& SystemVariables();
const SystemVariable* FindSystemVariable(std::string_view name);

// The 256-byte key table of the compiled command table: entry n is the key
// index that the key variables 137 + n, 271 + n and 405 + n address.
std::vector<uint8_t> KeyTable();

}  // namespace korvasc
