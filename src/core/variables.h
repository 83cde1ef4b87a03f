// Variables and arrays.
//
// Scripts name their variables by number: the compiler turns every name
// into a number and ships the definitions in zqbin\zqv.qbn. Numbers below
// 1000 are system variables, computed when read (clocks, call arguments,
// task parameters, paths, ...); from 1000 up they are user variables stored
// here. Every variable is an array of one type, 64-bit integer, double or
// Shift-JIS text, with up to 8 dimensions; a scalar is an array of one
// element. Elements are addressed row-major, the last subscript varying
// fastest.
//
// The table has one record per number from 0 to the highest number the
// script table header names; a record has no type until a definition or a
// declaration creates it. Reading outside an array gives 0, 0.0 or "";
// writing outside it changes nothing. Types are checked on writing (101140).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/system_variables.h"

namespace korvas {

struct Engine;

inline constexpr int32_t kFirstUserVariable = 1000;
inline constexpr int64_t kMaxElements = 4000000;
inline constexpr int kMaxDimensions = 8;

struct Variable {
  VarType type = VarType::kNone;
  uint8_t dimCount = 0;
  std::array<int32_t, kMaxDimensions + 1> dims{};
  int64_t count = 0;
  std::vector<int64_t> ints;
  std::vector<double> reals;
  std::vector<std::string> strings;
};

// The value every element of a new variable starts with.
struct InitialValue {
  int64_t integer = 0;
  double real = 0.0;
  std::string_view text;
};

struct Variables {
  std::vector<Variable> table;
  std::vector<uint8_t> definitions;  // zqv.qbn, walked again for every script load

  // Writable system values whose subsystems keep no state of their own yet
  // (the last key and the last click kind).
  std::array<int64_t, kFirstUserVariable> systemIntegers{};
  // The engine strings behind the writable string system variables.
  std::array<std::string, 2> textBuffers;
  std::string layerBasePath = "W0";
  std::string soundBasePath = "S0";
  std::string menuBasePath = "M0";
  std::string scratch;  // the last string system value read

  Variable* Find(int32_t number) {
    return number >= 0 && static_cast<size_t>(number) < table.size() ? &table[static_cast<size_t>(number)] : nullptr;
  }
};

VarType TypeOf(Engine& engine, int32_t number);

// Creates (or re-creates) a variable; false when refused (reported).
bool CreateVariable(Engine& engine, int32_t number, VarType type, std::span<const int64_t> dims,
                    const InitialValue& initial);

// Readers: system values below 1000, stored elements above. Outside the
// array: 0, 0.0, "". The view stays valid until the next read.
int64_t ReadInteger(Engine& engine, int32_t number, int64_t element);
double ReadReal(Engine& engine, int32_t number, int64_t element);
std::string_view ReadString(Engine& engine, int32_t number, int64_t element);

// Writers with the conversions of the table; false on a reported error.
bool StoreInteger(Engine& engine, int32_t number, int64_t element, int64_t value);
bool StoreReal(Engine& engine, int32_t number, int64_t element, double value);
bool StoreString(Engine& engine, int32_t number, int64_t element, std::string_view text);

// Checks the definitions file (already in `definitions`); false: damaged.
bool ValidateDefinitions(std::span<const uint8_t> file);
// How definitions meet variables that exist already: a new run creates
// every one afresh; live reload keeps a variable whose type and dimensions
// are those of its definition, values and all.
enum class Redefinition : uint8_t { kFresh, kKeepMatching };

// Reads zqv.qbn and applies the start-up definitions (scopes 1 and 3).
int LoadVariableDefinitions(Engine& engine);
// Applies the start-up definitions of the definitions already held.
int ApplyStartupDefinitions(Engine& engine, Redefinition mode);
// Applies the definitions of scope 2 for script n.
int DefineScriptVariables(Engine& engine, int script, Redefinition mode = Redefinition::kFresh);

// Sizes the table from the script table header (N + 1 records).
bool AllocateVariableTable(Engine& engine, int32_t highest);

// A double as a 64-bit integer, truncated toward zero; NaN gives 0 and
// values beyond the range saturate.
int64_t TruncateToInteger(double v);

// Writes every user variable as JSON (`--dump-vars`; "-" is standard output);
// false on failure.
bool DumpVariables(Engine& engine, const std::string& path);

}  // namespace korvas
