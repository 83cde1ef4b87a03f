// Assignment operators and evaluation categories: the two codes every
// argument record of a compiled script carries beside its expression.
//
//   argument record: u8 parameter, u8 0, u8 category, u8 assignment operator,
//                    u32 expression length, u32 expression offset
//
// The operator says how a value meets what it sets: `x += 3` on a variable,
// `opacity-=16` on a command's setting. Variables take all nine operators;
// a command's settings take the first five, and a handler meeting any other
// keeps its setting as it was.
//
// The category says under which arithmetic the expression was written, so
// that the engine runs it the same way whatever context asks for it:
//
//   1  integer          integer arithmetic, an integer result
//   2  real             real arithmetic, a number result
//   3  text             a text, integer arithmetic inside
//   4  text with reals  a text, real arithmetic inside
//
// The stack machine's own mode takes the same four values: the category an
// expression runs under once its context has been applied (evaluator.h).
//
// Both are bytes of the compiled file, so a damaged file may hold any value;
// the records keep the raw byte and these names decode it.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvas {

enum AssignOperator : uint8_t {
  kOperatorAssign = 0,     // =
  kOperatorAdd = 1,        // +=
  kOperatorSubtract = 2,   // -=
  kOperatorMultiply = 3,   // *=
  kOperatorDivide = 4,     // /=
  kOperatorRemainder = 5,  // %=
  kOperatorBitAnd = 6,     // &=
  kOperatorBitOr = 7,      // |=
  kOperatorBitXor = 8,     // ^=
};
inline constexpr int kAssignOperatorCount = 9;
// The last operator a command's setting takes.
inline constexpr AssignOperator kLastSettingOperator = kOperatorDivide;

// What scripts write for each operator, by code.
inline constexpr std::string_view kAssignOperatorTexts[kAssignOperatorCount] = {
    "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=",
};

// The operator written `text` among the operators up to `last`; false when
// it is none of them.
constexpr bool FindAssignOperator(std::string_view text, AssignOperator last, AssignOperator& op) {
  for (int k = 0; k <= last; ++k) {
    if (kAssignOperatorTexts[k] == text) {
      op = static_cast<AssignOperator>(k);
      return true;
    }
  }
  return false;
}

enum EvalCategory : uint8_t {
  kCategoryInteger = 1,
  kCategoryReal = 2,
  kCategoryText = 3,
  kCategoryTextReal = 4,  // a text whose expression holds a real value
};

// Categories whose arithmetic is real; any other byte runs as integers.
constexpr bool RealCategory(int category) { return category == kCategoryReal || category == kCategoryTextReal; }

// The category a text runs under: real arithmetic only for a text with reals.
constexpr EvalCategory TextCategory(int category) {
  return category == kCategoryTextReal ? kCategoryTextReal : kCategoryText;
}

}  // namespace korvas
