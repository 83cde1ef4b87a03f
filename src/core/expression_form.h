// Expressions decoded once, when their script loads.
//
// The stack machine (evaluator.h) reads an expression's postfix bytes anew
// on every run: a token header, a payload, a call through the operator
// table, a stack entry that carries an integer, a real and a text index at
// once. Most arguments of a running title are a handful of literals, plain
// variables and arithmetic, evaluated thousands of times: `x + 1`,
// `i % 7`, `key == 1`. For those the loader keeps a compact form beside
// the bytes, one per arithmetic:
//
//   - literals become constants of the arithmetic (an 'F' literal is
//     already truncated in the integer form), and operators whose operands
//     are all constants are folded away;
//   - a variable becomes its number, checked against the table once;
//   - a binary operator whose right operand is a constant carries it, so
//     `i % 7` is two steps instead of three;
//   - the last variable the expression names, which commands use as their
//     destination, is known without running it.
//
// A form runs on a plain array of integers or of doubles, and it cannot
// fail: everything that can fail or needs texts (string literals and
// variables, subscripts, conversions, an operator short of operands, a
// stack deeper than the form's) keeps no form, and a variable that holds
// text when the form runs sends the expression back to the stack machine
// before anything was reported. So every result, error and error number
// is the stack machine's; forms only get there sooner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/command_defs.h"
#include "base/operators.h"

namespace korvas {

struct Engine;

// The two-operand operators, in one place for the stack machine and the
// forms.
enum class Binary : uint8_t { kAdd, kSub, kMul, kDiv, kRem, kEq, kNe, kLt, kGt, kLe, kGe, kAnd, kOr, kBitAnd, kBitOr, kBitXor };
inline constexpr int kBinaryCount = 16;

// A little-endian literal of `Size` bytes, sign-extended.
template <int Size>
inline int64_t LiteralValue(const uint8_t* p) {
  uint64_t v = 0;
  for (int k = 0; k < Size; ++k) v |= static_cast<uint64_t>(p[k]) << (8 * k);
  if constexpr (Size < 8) {
    const uint64_t sign = uint64_t{1} << (Size * 8 - 1);
    v = (v ^ sign) - sign;
  }
  return static_cast<int64_t>(v);
}

// The operator of token byte `op`, false when it is none.
bool BinaryOfToken(uint8_t op, Binary& binary);

// Operands that fit 32 bits divide with the processor's much shorter 32-bit
// division; the quotient is the same.
inline bool Fits32(int64_t v) { return v == static_cast<int32_t>(v); }

// Integer arithmetic: 64-bit wrap-around; division and remainder by 0 give
// 0, INT64_MIN / -1 wraps.
inline int64_t IntegerBinary(Binary op, int64_t a, int64_t b) {
  const auto u = [](int64_t v) { return static_cast<uint64_t>(v); };
  switch (op) {
    case Binary::kAdd: return static_cast<int64_t>(u(a) + u(b));
    case Binary::kSub: return static_cast<int64_t>(u(a) - u(b));
    case Binary::kMul: return static_cast<int64_t>(u(a) * u(b));
    case Binary::kDiv:
      if (b == 0) return 0;
      if (b == -1) return static_cast<int64_t>(0 - u(a));
      return Fits32(a) && Fits32(b) ? static_cast<int32_t>(a) / static_cast<int32_t>(b) : a / b;
    case Binary::kRem:
      if (b == 0 || b == -1) return 0;
      return Fits32(a) && Fits32(b) ? static_cast<int32_t>(a) % static_cast<int32_t>(b) : a % b;
    case Binary::kEq: return a == b;
    case Binary::kNe: return a != b;
    case Binary::kLt: return a < b;
    case Binary::kGt: return a > b;
    case Binary::kLe: return a <= b;
    case Binary::kGe: return a >= b;
    case Binary::kAnd: return a != 0 && b != 0;
    case Binary::kOr: return a != 0 || b != 0;
    case Binary::kBitAnd: return a & b;
    case Binary::kBitOr: return a | b;
    case Binary::kBitXor: return a ^ b;
  }
  return 0;
}

// Real arithmetic: division by 0 gives 0; '%' and the bitwise operators
// belong to integer arithmetic and keep the left operand.
inline double RealBinary(Binary op, double a, double b) {
  switch (op) {
    case Binary::kAdd: return a + b;
    case Binary::kSub: return a - b;
    case Binary::kMul: return a * b;
    case Binary::kDiv: return b == 0.0 ? 0.0 : a / b;
    case Binary::kRem: return a;
    case Binary::kEq: return a == b;
    case Binary::kNe: return a != b;
    case Binary::kLt: return a < b;
    case Binary::kGt: return a > b;
    case Binary::kLe: return a <= b;
    case Binary::kGe: return a >= b;
    case Binary::kAnd: return a != 0.0 && b != 0.0;
    case Binary::kOr: return a != 0.0 || b != 0.0;
    case Binary::kBitAnd:
    case Binary::kBitOr:
    case Binary::kBitXor: return a;
  }
  return 0.0;
}

enum class FormOp : uint8_t {
  kConstant,     // push the constant
  kVariable,     // push element 0 of a user variable
  kSystem,       // push element 0 of a system variable
  kNegate,       // negate the top
  kBinary,       // top two -> one
  kBinaryConst,  // top and the constant -> top
};

// One step; constants are kept for both arithmetics, each folded in its own.
struct FormStep {
  FormOp op = FormOp::kConstant;
  Binary binary = Binary::kAdd;
  int32_t variable = 0;
  int64_t integer = 0;
  double real = 0.0;
};

inline constexpr int kFormDepth = 16;      // deepest stack a form may use
inline constexpr int kFormMaxSteps = 255;

// The shapes most arguments take, run without the step loop.
enum class FormShape : uint8_t {
  kGeneral,
  kConstant,       // c
  kValue,          // x
  kValueConstant,  // x op c
  kText,           // a text literal alone, decoded
};

// Where an argument's form lies in its script's step list.
struct ExpressionForm {
  const FormStep* steps = nullptr;  // set once the script's step list is whole
  uint32_t first = 0;
  uint8_t count = 0;
  FormShape shape = FormShape::kGeneral;
  bool usable = false;
  // The record's category and operator, and what the command table says of
  // its parameter for the instruction's command: copied here so that the
  // argument fetch and handlers find them with the form.
  uint8_t category = 0;
  uint8_t assignOp = 0;
  uint8_t opcode = 0;
  ParamKind kind = ParamKind::kNone;
  uint8_t check = 0;
  uint8_t lastReferenceOnly = 0;
  int32_t lastVariable = 0;  // the last variable named; 0: none
  // kText: the decoded text in the script's text list.
  const char* text = nullptr;  // set once the text list is whole
  uint32_t textOffset = 0;
  uint16_t textLength = 0;
};

// Decodes `length` bytes of postfix, appending the form's steps; false
// (nothing appended) when the expression needs the stack machine.
// `tableSize` is the variable table's record count.
bool BuildExpressionForm(const uint8_t* expression, uint32_t length, size_t tableSize, std::vector<FormStep>& steps,
                         ExpressionForm& form);

// A text literal alone: decoded into `texts`, and the form refers to it;
// false when the expression is anything else or its text too long.
bool BuildTextForm(const uint8_t* expression, uint32_t length, std::string& texts, ExpressionForm& form);

// Decodes a text literal's payload (delimiter, text; escapes \\ \n \t) into
// `out` (kTextCapacity bytes); false when it exceeds kMaxTextLength.
bool DecodeTextLiteral(const uint8_t* payload, uint32_t n, char* out, size_t& length);

}  // namespace korvas
