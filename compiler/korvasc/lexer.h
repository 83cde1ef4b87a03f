// The tokens of one source line.
//
// The language is line oriented, so the lexer works on one UTF-8 line at a
// time and never sees a line end. Numbers are decimal, hexadecimal (0x1F) or
// real (1.5, 2e3); strings are double-quoted with the escapes \" \\ \n \t;
// "//" and ";" outside a string start a comment that runs to the end of the
// line. Message lines are not lexed (their ";" and "//" are text), except
// the values in their braces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvasc {

enum class TokenKind : uint8_t { kIdent, kInteger, kReal, kString, kOp, kEnd, kBad };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string text;       // identifier, operator, string contents (UTF-8), or the bad input
  int64_t integer = 0;
  double real = 0.0;
  size_t column = 0;      // byte offset in the line
  bool spaceBefore = false;
};

// Tokenises `line` from byte `start`. The list always ends with a kEnd
// token; a kBad token (its message in `text`) stands right before it.
std::vector<Token> LexLine(std::string_view line, size_t start = 0);

// True when `tok` is the operator or punctuation `op`.
inline bool IsOp(const Token& tok, std::string_view op) { return tok.kind == TokenKind::kOp && tok.text == op; }

bool IsIdentStart(char c);
bool IsIdentChar(char c);

}  // namespace korvasc
