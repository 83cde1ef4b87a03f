// Expressions and argument evaluation.
//
// Every argument of a compiled instruction is a short postfix program in
// the script's expression pool: tokens {u8 operator, u16 payload length,
// payload}. A stack machine runs it; each stack entry carries a 64-bit
// integer, a double and a string buffer index (0 = the entry is a number),
// so that one program can be run under integer or real arithmetic.
//
// The arithmetic follows from the mode, the category the expression runs
// under (base/operators.h), which the caller's context and the argument's
// evaluation category choose:
//
//   context      category 1     category 2       3         4
//   integer      1 (i64)        2, truncated     as 1      as 2
//   real         1, to double   2 (double)       as 1      as 2
//   always real  2              2                2         2
//   string       3              3                3         4
//
// Modes 1 and 3 (and everything inside an array subscript) use integer
// arithmetic, 64-bit with wrap-around; modes 2 and 4 doubles. Division and
// remainder by zero give 0.
//
// The machine's limits are enforced, never overrun: 1024 stack entries, 1024
// string buffers of 4096 bytes and texts of at most 4095 bytes. A program
// that needs more fails with error 900080; a token that runs past its
// expression fails with 900030. Nothing is allocated per evaluation once
// the string buffers exist.
//
// `FetchArguments` is what almost every handler calls first: it evaluates
// each argument of the current instruction by the kind the command table
// gives its parameter, applies the parameter's range check and leaves the
// results in per-argument slots, found through the present map by
// parameter number.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/commands.h"
#include "core/expression_form.h"
#include "core/variables.h"

namespace korvas {

struct Engine;
struct ArgumentRecord;
struct ExpressionForm;
struct ScriptCode;
struct CommandTable;

enum class EvalContext : uint8_t { kInteger, kReal, kAlwaysReal, kString };

inline constexpr int kStackLimit = 1024;
inline constexpr int kStringBufferCount = 1024;
inline constexpr int kTextCapacity = 4096;  // bytes per text buffer, NUL included
inline constexpr int kMaxTextLength = kTextCapacity - 1;
inline constexpr int kMaxSubscriptDepth = 255;
inline constexpr int kArgumentSlotCount = 256;  // positions 1..255

struct StackEntry {
  int64_t i = 0;
  double f = 0.0;
  uint32_t str = 0;  // string buffer index; 0: a number
};

// The last variable named in an expression.
struct VariableRef {
  int32_t number = 0;
  int64_t element = 0;
  uint8_t referenceOnly = 0;
};

// One fetched argument (position 1..count of the current instruction).
struct ArgumentSlot {
  uint8_t parameter = 0;
  uint8_t category = 0;  // EvalCategory, as the record holds it
  uint8_t assignOp = 0;  // AssignOperator, as the record holds it
  ParamKind kind = ParamKind::kNone;  // as the title's command table gives it
  uint32_t length = 0;
  uint32_t offset = 0;
  int64_t value = 0;
  std::unique_ptr<char[]> text;  // kTextCapacity bytes, allocated on first use
  uint32_t textLength = 0;
  // The bytes of the argument's expression, whatever its kind, so that a
  // handler can evaluate it in a context of its own; null for kind kNone,
  // whose records may carry jump targets rather than expressions.
  const uint8_t* expression = nullptr;
  const ExpressionForm* form = nullptr;  // its compact form, if it has one
  // The last variable the fetch's evaluation named (kinds kInteger and
  // kString): where a command writes its result when the table gives its
  // output parameter one of those kinds.
  VariableRef ref;

  std::string_view Text() const { return text ? std::string_view(text.get(), textLength) : std::string_view(); }
};

struct SubscriptFrame {
  int32_t stackHeight = 0;  // index of the placeholder entry
  int32_t variable = 0;
};

struct Evaluator {
  Evaluator();

  // --- the machine --------------------------------------------------------
  std::array<StackEntry, kStackLimit> stack{};
  int32_t top = -1;  // index of the top entry; -1: empty
  std::vector<std::unique_ptr<char[]>> buffers;         // index 1..1023
  std::array<uint16_t, kStringBufferCount> lengths{};   // text length per buffer
  uint32_t nextBuffer = 1;
  EvalCategory mode = kCategoryInteger;  // the category the running expression runs under
  int32_t subscriptDepth = 0;
  std::array<SubscriptFrame, kMaxSubscriptDepth + 1> subscripts{};
  VariableRef last;
  bool declarationMode = false;
  int declDimCount = 0;
  std::array<int64_t, kMaxDimensions> declDims{};
  bool variableOperatorsOff = false;
  bool failed = false;  // the last evaluation ended early

  // --- the argument slots of the current instruction -----------------------
  // Position of each parameter number in the fetched instruction, 0 when
  // absent; indexed by the whole byte a record's parameter number is.
  std::array<uint8_t, 256> present{};
  uint32_t fetchedCount = 0;  // positions the last fetch filled
  std::array<ArgumentSlot, kArgumentSlotCount> slots;
  const uint8_t* pool = nullptr;  // the expression pool of the fetched instruction
  uint32_t poolSize = 0;

  bool IntegerArithmetic() const { return mode == kCategoryInteger || mode == kCategoryText || subscriptDepth > 0; }
  const char* Text(uint32_t buffer) const { return buffers[buffer].get(); }

  bool Has(int parameter) const { return present[static_cast<size_t>(parameter)] != 0; }
  ArgumentSlot& Arg(int parameter) { return slots[present[static_cast<size_t>(parameter)]]; }
  int64_t Int(int parameter, int64_t fallback = 0) { return Has(parameter) ? Arg(parameter).value : fallback; }
  std::string_view TextOf(int parameter) { return Has(parameter) ? Arg(parameter).Text() : std::string_view(); }
};

inline constexpr int kMaxDeclDims = kMaxDimensions;

// The four evaluators. Each runs the whole expression; on a failure the
// error has been reported, `failed` is set and the result is what the stack
// held.
int64_t EvaluateInteger(Engine& engine, int category, const uint8_t* expression, uint32_t length);
double EvaluateReal(Engine& engine, int category, const uint8_t* expression, uint32_t length);
double EvaluateRealAlways(Engine& engine, int category, const uint8_t* expression, uint32_t length);
// Writes the text and its NUL into `buffer` (kTextCapacity bytes) and returns
// its length; a numeric result writes nothing and returns 0.
size_t EvaluateString(Engine& engine, int category, char* buffer, const uint8_t* expression, uint32_t length);

// The expression of an argument record in the current script's pool; false
// when its range lies outside the pool (reported as a damaged script).
bool RecordExpression(Engine& engine, const ArgumentRecord& record, const uint8_t*& expression, uint32_t& length);
// Evaluates an argument record of the current instruction in a context.
int64_t EvaluateRecordInteger(Engine& engine, const ArgumentRecord& record);
double EvaluateRecordReal(Engine& engine, const ArgumentRecord& record, EvalContext context);
// A located argument (by parameter number) evaluated in a context; the
// fallback when absent.
double EvaluateLocatedReal(Engine& engine, int parameter, EvalContext context, double fallback = 0.0);
int64_t EvaluateLocatedInteger(Engine& engine, int parameter, int64_t fallback = 0);

// The integer at argument position `position` (1-based) of the fetched
// instruction: the fetched value when its kind made it an integer, else its
// expression evaluated in the integer context; 0 when there is no such
// position.
int64_t PositionInteger(Engine& engine, size_t position);

// Evaluates and range-checks the current instruction's arguments for
// `command`; 0, or -1 when an evaluation or a check failed (reported).
int FetchArguments(Engine& engine, Opcode command);
// The GOSUB variant: string arguments with the plain string evaluator
// (kCategoryText), since the label record's category may hold a label index.
int FetchGosubArguments(Engine& engine, Opcode command);

// Applies range-check `code` (0..28) to a value of parameter `parameter` of
// `command`; false when rejected (reported with the command's and the
// parameter's names).
bool ApplyRangeCheck(Engine& engine, int command, int parameter, uint8_t code, int64_t v);

// Decodes every argument expression of a loaded script into its compact
// form (expression_form.h), after its labels are resolved.
void DecodeExpressions(ScriptCode& code, const CommandTable& commands, size_t tableSize);

// Switches the variable operators off while labels are resolved at load time.
void SetVariableOperators(Engine& engine, bool on);

// Wrap-around 64-bit arithmetic, and division that is total.
inline int64_t WrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
inline int64_t WrapSub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
inline int64_t WrapMul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
inline int64_t WrapNeg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }
// Truncating division; by 0 gives 0; INT64_MIN / -1 wraps to INT64_MIN.
inline int64_t SafeDiv(int64_t a, int64_t b) { return IntegerBinary(Binary::kDiv, a, b); }
// Remainder with the sign of the dividend; by 0 gives 0.
inline int64_t SafeRem(int64_t a, int64_t b) { return IntegerBinary(Binary::kRem, a, b); }

// An assignment operator applied to a variable's or a setting's current
// value. Integers wrap around at 64 bits; /= and %= by 0 leave the value as
// it was. Reals: %= and the bitwise operators work on both sides truncated to
// integers (%= by 0 leaves the value). A byte that names no operator keeps
// the current value.
inline int64_t CombineInteger(AssignOperator op, int64_t current, int64_t value) {
  switch (op) {
    case kOperatorAssign: return value;
    case kOperatorAdd: return WrapAdd(current, value);
    case kOperatorSubtract: return WrapSub(current, value);
    case kOperatorMultiply: return WrapMul(current, value);
    case kOperatorDivide: return value == 0 ? current : SafeDiv(current, value);
    case kOperatorRemainder: return value == 0 ? current : SafeRem(current, value);
    case kOperatorBitAnd: return current & value;
    case kOperatorBitOr: return current | value;
    case kOperatorBitXor: return current ^ value;
  }
  return current;
}

inline double CombineReal(AssignOperator op, double current, double value) {
  switch (op) {
    case kOperatorAssign: return value;
    case kOperatorAdd: return current + value;
    case kOperatorSubtract: return current - value;
    case kOperatorMultiply: return current * value;
    case kOperatorDivide: return value == 0.0 ? current : current / value;
    case kOperatorRemainder:
      if (value == 0.0) return current;
      return static_cast<double>(SafeRem(TruncateToInteger(current), TruncateToInteger(value)));
    case kOperatorBitAnd: return static_cast<double>(TruncateToInteger(current) & TruncateToInteger(value));
    case kOperatorBitOr: return static_cast<double>(TruncateToInteger(current) | TruncateToInteger(value));
    case kOperatorBitXor: return static_cast<double>(TruncateToInteger(current) ^ TruncateToInteger(value));
  }
  return current;
}

// The rule by which a command combines an argument with the current value of
// a numeric setting (`op` is the argument's operator byte): the setting
// operators as for variables, any other operator keeps the current value.
inline int64_t ApplyOperator(int op, int64_t current, int64_t value) {
  return op >= kOperatorAssign && op <= kLastSettingOperator
             ? CombineInteger(static_cast<AssignOperator>(op), current, value)
             : current;
}

// Converts a text to a number as the string-to-number operator does:
// "0x" and hexadecimal digits, a decimal with '.', or a decimal integer.
// Returns 0 when converted, 1 for "0x" without (or with too many) digits,
// 2 for a character that is not part of a number.
int ParseNumberText(std::string_view text, bool& isReal, int64_t& integer, double& real);

}  // namespace korvas
