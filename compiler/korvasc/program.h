// The compiled program: what the front end produces and the file writers
// turn into bytes.
//
// A title is a set of scripts. Each script becomes a flat list of
// instructions (an opcode, a flag byte, argument records, a source line);
// structured code has already been lowered to IF / ELSE / BLOCK_* / LOOP*
// jumps whose targets are instruction indexes. Expressions are already
// bytecode. Variables are numbered: system variables below 1000 with the
// numbers the engine computes, user variables from 1000 up. The writers
// (writers.h) only lay these values out; nothing here knows byte offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/operators.h"
#include "base/system_variables.h"

namespace korvasc {

inline constexpr int kFirstUserVariable = 1000;
inline constexpr int kMaxVariableNumber = 0xFFFF;
inline constexpr int kMaxNesting = 63;  // blocks, loops and calls per task

using ValueType = korvas::VarType;

// One argument record. For structural records (jump targets) `target` is
// written into the length field and the expression is empty.
struct Argument {
  uint8_t parameter = 0;
  uint8_t category = korvas::kCategoryInteger;  // EvalCategory
  uint8_t assignOp = korvas::kOperatorAssign;   // AssignOperator
  bool structural = false;
  uint32_t target = 0;
  std::string code;  // expression bytecode
};

struct Instruction {
  uint8_t opcode = 0;
  uint8_t flags = 0;  // GOSUB: arguments passed; RETURN: values returned; ELSE: 1 = else-if
  std::vector<Argument> args;
  int32_t line = 0;
};

struct Script {
  std::string name;        // path relative to the source folder, '/' separated (Shift-JIS)
  std::string displayName; // the same in UTF-8, for messages and the symbol map
  std::vector<Instruction> code;
};

struct Label {
  std::string name;  // Shift-JIS bytes
  uint16_t script = 0;
  uint32_t index = 0;
  uint8_t blockDepth = 0;
  uint8_t loopDepth = 0;
};

// A variable definition record of the definitions file.
struct VariableDef {
  enum class Scope : uint8_t { kGlobal = 1, kScript = 2 };
  std::string name;  // UTF-8, for the symbol map
  Scope scope = Scope::kGlobal;
  uint16_t script = 0;
  uint16_t number = 0;
  ValueType type = ValueType::kInteger;
  std::vector<int32_t> dims;
  int64_t initialInteger = 0;
  double initialReal = 0.0;
  std::string initialString;  // string expression bytecode
  bool defined = true;        // false: named only (declared by an instruction)
};

// The title's fixed settings from its configuration file.
struct TitleConfig {
  int32_t width = 640;
  int32_t height = 480;
  int32_t showAtFirstFrame = 1;
  uint8_t imageOrder[8] = {1, 2, 3, 4, 5, 0, 0, 0};
  uint8_t soundOrder[4] = {1, 2, 0, 0};
  int32_t threaded = 0;
  int32_t debug = 0;
  int32_t sound = 1;
  int32_t resizable = 0;
  int32_t frame = 1;
  int32_t switches[3] = {0, 0, 0};
  int32_t scriptValue = 0;  // integer system variable 114
  std::string title;        // Shift-JIS
};

struct Program {
  std::vector<Script> scripts;
  std::vector<Label> labels;
  std::vector<VariableDef> variables;  // system definitions first, then user variables
  int highestVariable = kFirstUserVariable - 1;
  TitleConfig config;
  std::vector<std::pair<int32_t, std::string>> errorTexts;  // Shift-JIS, by number
};

}  // namespace korvasc
