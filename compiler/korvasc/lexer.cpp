/*
 * Splits one source line into tokens, starting at byte column `start`: identifiers, decimal and
 * hexadecimal integers, reals, double-quoted text with escapes, and operators. Reading stops at
 * the end of the line or at a ';' or '//' comment. Each token records its column and whether
 * blanks or the scan start come before it. At the first malformed input, a bad token carrying the
 * message and one closing token end the list, and the rest of the line is not read.
 */
#include "lexer.h"

#include <cerrno>
#include <cstdlib>

namespace korvasc {

// Only ASCII letters and '_' start a name, so bytes of other UTF-8 characters fall through to the
// operator search and are reported as unexpected.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Longest first.
constexpr std::string_view kOperators[] = {
    "&&", "||", "==", "!=", "<=", ">=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=",
    "+",  "-",  "*",  "/",  "%",  "<",  ">",  "=",  "!",  "&",  "|",  "^",  "(",  ")",
    "[",  "]",  ",",  "{",  "}",
};

Token Bad(size_t column, std::string message) {
  Token t;
  t.kind = TokenKind::kBad;
  t.column = column;
  t.text = std::move(message);
  return t;
}

// A bad token ends the list, followed by the end token every caller stops at.
std::vector<Token> Finish(std::vector<Token>& tokens, Token bad) {
  // The column is saved before `bad` is moved, so the closing token points at the fault instead of
  // the line's end.
  size_t column = bad.column;
  tokens.push_back(std::move(bad));
  Token end;
  end.column = column;
  tokens.push_back(end);
  return std::move(tokens);
}

}  // namespace

std::vector<Token> LexLine(std::string_view line, size_t start) {
  std::vector<Token> tokens;
  tokens.reserve(16);  // most lines have fewer: one allocation a line
  size_t i = start;
  // Starts true so the first token counts as having a space before it.
  bool space = true;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
      ++i;
      space = true;
    }
    // Text literals are consumed whole by their own branch, so ';' or '//' inside quotes never
    // ends the line.
    if (i >= line.size() || line[i] == ';' || line.substr(i, 2) == "//") break;
    Token t;
    t.column = i;
    t.spaceBefore = space;
    space = false;
    char c = line[i];
    if (IsIdentStart(c)) {
      size_t j = i;
      while (j < line.size() && IsIdentChar(line[j])) ++j;
      t.kind = TokenKind::kIdent;
      t.text = std::string(line.substr(i, j - i));
      i = j;
    } else if (IsDigit(c) || (c == '.' && i + 1 < line.size() && IsDigit(line[i + 1]))) {
      size_t j = i;
      // At most 16 hex digits always fit strtoull's 64 bits, and the cast wraps large values, so
      // 0xFFFFFFFFFFFFFFFF becomes -1.
      if (c == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
        j = i + 2;
        while (j < line.size() && IsHexDigit(line[j])) ++j;
        std::string digits(line.substr(i + 2, j - i - 2));
        if (digits.empty() || digits.size() > 16) return Finish(tokens, Bad(i, "bad hexadecimal number"));
        t.kind = TokenKind::kInteger;
        t.integer = static_cast<int64_t>(std::strtoull(digits.c_str(), nullptr, 16));
      } else {
        // A '.' makes the number real, even with no digits after it ("5."). An exponent makes it
        // real only when a digit follows the 'e' and optional sign: in "1e" the 'e' is left unread
        // and then refused by the check below.
        bool real = false;
        while (j < line.size() && IsDigit(line[j])) ++j;
        if (j < line.size() && line[j] == '.') {
          real = true;
          ++j;
          while (j < line.size() && IsDigit(line[j])) ++j;
        }
        if (j < line.size() && (line[j] == 'e' || line[j] == 'E')) {
          size_t k = j + 1;
          if (k < line.size() && (line[k] == '+' || line[k] == '-')) ++k;
          if (k < line.size() && IsDigit(line[k])) {
            real = true;
            j = k;
            while (j < line.size() && IsDigit(line[j])) ++j;
          }
        }
        std::string text(line.substr(i, j - i));
        if (real) {
          t.kind = TokenKind::kReal;
          t.real = std::strtod(text.c_str(), nullptr);
        } else {
          errno = 0;
          unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
          // The bound is 2^63 so that "-9223372036854775808" lexes; the cast turns it into the
          // most negative int64.
          if (errno == ERANGE || v > 9223372036854775808ull) {
            return Finish(tokens, Bad(i, "number too large for 64 bits"));
          }
          t.kind = TokenKind::kInteger;
          t.integer = static_cast<int64_t>(v);  // 2^63 only as the operand of unary minus
        }
        // "12abc" or "1.5x" is refused rather than split into a number and a name; the column is
        // the first offending character.
        if (j < line.size() && IsIdentChar(line[j])) return Finish(tokens, Bad(j, "bad character in number"));
      }
      t.text = std::string(line.substr(i, j - i));
      i = j;
    } else if (c == '"') {
      size_t j = i + 1;
      std::string value;
      bool closed = false;
      while (j < line.size()) {
        char d = line[j];
        if (d == '"') {
          closed = true;
          ++j;
          break;
        }
        // A backslash as the last byte is kept literally, and the loop then ends without a closing
        // quote.
        if (d == '\\' && j + 1 < line.size()) {
          char e = line[j + 1];
          switch (e) {
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case '\\': value += '\\'; break;
            case '"': value += '"'; break;
            case '{': value += '{'; break;
            default:
              return Finish(tokens, Bad(j, std::string("unknown escape \\") + e));
          }
          j += 2;
          continue;
        }
        value += d;
        ++j;
      }
      // Reported at the opening quote, not at the line's end.
      if (!closed) return Finish(tokens, Bad(i, "text without its closing \""));
      t.kind = TokenKind::kString;
      t.text = std::move(value);
      i = j;
    } else {
      bool found = false;
      for (std::string_view op : kOperators) {
        // The first match wins, so the two-character operators listed first keep "<=" from lexing
        // as '<' then '='.
        if (op[0] == c && line.substr(i, op.size()) == op) {
          t.kind = TokenKind::kOp;
          t.text = std::string(op);
          i += op.size();
          found = true;
          break;
        }
      }
      if (!found) {
        size_t n = 1;
        while (i + n < line.size() && (static_cast<unsigned char>(line[i + n]) & 0xC0) == 0x80) ++n;
        return Finish(tokens, Bad(i, "unexpected character '" + std::string(line.substr(i, n)) + "'"));
      }
    }
    tokens.push_back(std::move(t));
  }
  Token end;
  end.kind = TokenKind::kEnd;
  end.column = line.size();
  end.spaceBefore = true;
  tokens.push_back(end);
  return tokens;
}

}  // namespace korvasc
