// Expressions: parsing, static types and bytecode.
//
// The engine evaluates an expression as a sequence of tokens
// {u8 operator, u16 payload length, payload} on a value stack, with one
// arithmetic mode for the whole expression (integer or real; text results
// come in both flavours) chosen by the evaluation category of the argument
// record. The compiler therefore types every expression statically:
//
//   integer  -> category 1     real    -> category 2
//   text     -> category 3, or 4 when a real value takes part
//
// An expression that contains any real value outside subscripts is computed
// in real arithmetic throughout (subscripts are always integer), so the
// integer-only operators % & | ^ are refused there.
//
// Operator tokens written (payload in brackets):
//   B[i8] W[i16] I[i32] L[i64] F[f64]  literals, the smallest that holds the value
//   M[delimiter, text, delimiter]      a text literal; '\' is written as "\\"
//   H[prefix, u16 number]              a variable's value (element 0)
//   V[prefix, u16 number] s1 , s2 )    a subscripted element
//   v[prefix, u16 number]              a reference only ("&name")
//   R negate, s number->text, i text->number,
//   + - * / %  = ! < > S(<=) Z(>=)  & |(logical)  A O ^ (bitwise)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lexer.h"
#include "program.h"

namespace korvasc {

struct VariableInfo {
  std::string name;
  uint16_t number = 0;
  ValueType type = ValueType::kInteger;
  bool system = false;
  bool writable = true;
};

struct Expr {
  enum class Kind : uint8_t { kInteger, kReal, kString, kVariable, kReference, kUnary, kBinary, kToText, kToNumber };
  Kind kind = Kind::kInteger;
  size_t column = 0;
  int64_t integer = 0;
  double real = 0.0;
  std::string text;  // string literal (UTF-8) or operator
  const VariableInfo* variable = nullptr;
  bool subscripted = false;
  std::vector<std::unique_ptr<Expr>> children;  // operands, or subscripts
  ValueType type = ValueType::kInteger;         // set by typing
  bool usesReal = false;                        // a real value outside subscripts
};

using ExprPtr = std::unique_ptr<Expr>;

// Reports an error at a byte column of the current line.
using ErrorSink = std::function<void(size_t column, const std::string& message)>;
using VariableLookup = std::function<const VariableInfo*(const std::string& name)>;

// Parses one expression from tokens[pos]; advances pos past it. Null after
// an error (reported).
ExprPtr ParseExpression(const std::vector<Token>& tokens, size_t& pos, const VariableLookup& lookup,
                        const ErrorSink& error);

// Types the tree; false after an error (reported).
bool TypeExpression(Expr& e, const ErrorSink& error);

// The category of a typed expression (1..4); reports the integer-only
// operators in a real expression. 0 after an error.
uint8_t ExpressionCategory(const Expr& e, const ErrorSink& error);

// Bytecode of a typed expression. False when a literal does not fit.
bool EmitExpression(const Expr& e, std::string& out, const ErrorSink& error);

// Single tokens, for the statement compiler.
void EmitInteger(int64_t value, std::string& out);
bool EmitText(const std::string& sjis, std::string& out);  // false when too long
void EmitVariable(char op, uint16_t number, std::string& out);  // H, V or v

// Folds a constant expression; nothing when it reads a variable.
struct Constant {
  ValueType type = ValueType::kInteger;
  int64_t integer = 0;
  double real = 0.0;
  std::string text;  // UTF-8
};
std::optional<Constant> FoldConstant(const Expr& e);

inline constexpr size_t kMaxTextBytes = 4095;

}  // namespace korvasc
