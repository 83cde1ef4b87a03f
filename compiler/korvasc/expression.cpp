/*
 * Turns a line of tokens into an expression tree, types it, folds constants and encodes it as the
 * engine's byte tokens. Parser is a recursive-descent parser over nine binary precedence levels
 * plus unary and primary forms; it reports only its first error and returns null. TypeExpression
 * then sets each node's type and usesReal from the bottom up, and ExpressionCategory picks the
 * engine's arithmetic category from those. EmitExpression writes the tree in postfix order, each
 * token being a one-byte code, a 16-bit little-endian length and a payload. A tree must be typed
 * before it is folded, categorised or emitted, because those steps read type and usesReal.
 */
#include "expression.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/sjis.h"
#include "base/text_codec.h"
#include "graphics/text.h"

namespace korvasc {
namespace {

class Parser {
 public:
  // `pos_` is a reference to the caller's index. On success it is left just past the expression,
  // so the caller can go on reading a ',' or '=' that follows.
  Parser(const std::vector<Token>& tokens, size_t& pos, const VariableLookup& lookup, const ErrorSink& error)
      : t_(tokens), pos_(pos), lookup_(lookup), error_(error) {}

  ExprPtr Parse() { return Binary(0); }

 private:
  // Binary levels, lowest first.
  static constexpr const char* kLevels[][4] = {
      {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="}, {"+", "-"}, {"*", "/", "%"},
  };
  // Must equal the number of rows in kLevels. Unused slots in a row are null and are skipped by
  // the match loop.
  static constexpr int kLevelCount = 9;

  const Token& Peek() const { return t_[pos_]; }
  bool IsOp(std::string_view op) const { return korvasc::IsOp(Peek(), op); }

  // Only the first failure reaches the sink, because `failed_` stays set, so an error that unwinds
  // through nested calls is reported once.
  ExprPtr Fail(size_t column, const std::string& message) {
    if (!failed_) error_(column, message);
    failed_ = true;
    return nullptr;
  }

  // Each level parses the next tighter level for its operands and loops, so operators of one level
  // associate to the left: `a - b - c` becomes ((a - b) - c). In `1 + 2 * 3`, level 7 reads 1 and
  // then '+', and level 8 takes `2 * 3` as the right operand.
  ExprPtr Binary(int level) {
    if (level == kLevelCount) return Unary();
    ExprPtr left = Binary(level + 1);
    if (!left) return nullptr;
    for (;;) {
      const char* matched = nullptr;
      if (Peek().kind == TokenKind::kOp) {
        for (const char* op : kLevels[level]) {
          if (op && Peek().text == op) matched = op;
        }
      }
      if (!matched) return left;
      auto node = std::make_unique<Expr>();
      node->kind = Expr::Kind::kBinary;
      node->text = matched;
      node->column = Peek().column;
      ++pos_;
      ExprPtr right = Binary(level + 1);
      if (!right) return nullptr;
      node->children.push_back(std::move(left));
      node->children.push_back(std::move(right));
      left = std::move(node);
    }
  }

  // Prefix '-' and '!' nest, as in `!-x`. '&' takes a bare variable name, with no subscripts read
  // after it.
  ExprPtr Unary() {
    const Token& tok = Peek();
    if (korvasc::IsOp(tok, "-") || korvasc::IsOp(tok, "!")) {
      ++pos_;
      // A minus before a number literal is part of the literal (so the
      // smallest 64-bit integer can be written).
      if (tok.text == "-" && (Peek().kind == TokenKind::kInteger || Peek().kind == TokenKind::kReal)) {
        ExprPtr lit = Primary();
        if (!lit) return nullptr;
        lit->column = tok.column;
        if (lit->kind == Expr::Kind::kInteger) {
          // The negation is done in unsigned arithmetic. The literal 9223372036854775808 is held
          // with the bit pattern of INT64_MIN, so `0 - bits` gives INT64_MIN without signed
          // overflow.
          lit->integer = static_cast<int64_t>(0ull - static_cast<uint64_t>(lit->integer));
        } else {
          lit->real = -lit->real;
        }
        return lit;
      }
      ExprPtr operand = Unary();
      if (!operand) return nullptr;
      auto node = std::make_unique<Expr>();
      node->kind = Expr::Kind::kUnary;
      node->text = tok.text;
      node->column = tok.column;
      node->children.push_back(std::move(operand));
      return node;
    }
    if (korvasc::IsOp(tok, "&")) {
      size_t column = tok.column;
      ++pos_;
      if (Peek().kind != TokenKind::kIdent) return Fail(Peek().column, "'&' wants a variable name");
      const VariableInfo* v = lookup_(Peek().text);
      if (!v) return Fail(Peek().column, "undefined variable '" + Peek().text + "'");
      ++pos_;
      auto node = std::make_unique<Expr>();
      node->kind = Expr::Kind::kReference;
      node->column = column;
      node->variable = v;
      return node;
    }
    ExprPtr e = Primary();
    // Rejects an integer literal that follows another integer literal directly, as in `3 4`.
    if (e && Peek().kind == TokenKind::kInteger && e->kind == Expr::Kind::kInteger) {
      return Fail(Peek().column, "two numbers in a row");
    }
    return e;
  }

  ExprPtr Primary() {
    const Token& tok = Peek();
    auto node = std::make_unique<Expr>();
    node->column = tok.column;
    switch (tok.kind) {
      case TokenKind::kInteger:
        node->kind = Expr::Kind::kInteger;
        node->integer = tok.integer;
        // The magnitude 2^63 fits only as a negative literal. It is accepted when the previous
        // token is '-', which Unary has already consumed.
        if (static_cast<uint64_t>(tok.integer) == 9223372036854775808ull && !(pos_ > 0 && t_[pos_ - 1].text == "-")) {
          return Fail(tok.column, "number too large for 64 bits");
        }
        ++pos_;
        return node;
      case TokenKind::kReal:
        node->kind = Expr::Kind::kReal;
        node->real = tok.real;
        ++pos_;
        return node;
      case TokenKind::kString:
        node->kind = Expr::Kind::kString;
        node->text = tok.text;
        ++pos_;
        return node;
      case TokenKind::kIdent: {
        std::string name = tok.text;
        ++pos_;
        // A name directly followed by '(' with no space is a function call, and only str and num
        // exist.
        if (IsOp("(") && !Peek().spaceBefore) {
          if (name != "str" && name != "num") return Fail(tok.column, "unknown function '" + name + "' (str and num exist)");
          ++pos_;
          ExprPtr inner = Binary(0);
          if (!inner) return nullptr;
          if (!IsOp(")")) return Fail(Peek().column, "')' expected");
          ++pos_;
          node->kind = name == "str" ? Expr::Kind::kToText : Expr::Kind::kToNumber;
          node->children.push_back(std::move(inner));
          return node;
        }
        const VariableInfo* v = lookup_(name);
        if (!v) return Fail(tok.column, "undefined variable '" + name + "'");
        node->kind = Expr::Kind::kVariable;
        node->variable = v;
        // Bracket groups chain, and each may hold several comma-separated subscripts, so `a[1][2,
        // 3]` and `a[1, 2, 3]` both give three children. The limit of 8 counts all subscripts
        // together.
        while (IsOp("[")) {
          node->subscripted = true;
          ++pos_;
          for (;;) {
            ExprPtr sub = Binary(0);
            if (!sub) return nullptr;
            node->children.push_back(std::move(sub));
            if (IsOp(",")) {
              ++pos_;
              continue;
            }
            break;
          }
          if (!IsOp("]")) return Fail(Peek().column, "']' expected");
          ++pos_;
        }
        if (node->children.size() > 8) return Fail(tok.column, "more than 8 subscripts");
        return node;
      }
      case TokenKind::kOp:
        if (tok.text == "(") {
          ++pos_;
          ExprPtr inner = Binary(0);
          if (!inner) return nullptr;
          if (!IsOp(")")) return Fail(Peek().column, "')' expected");
          ++pos_;
          return inner;
        }
        return Fail(tok.column, "value expected, found '" + tok.text + "'");
      case TokenKind::kEnd:
        return Fail(tok.column, "value expected at the end of the line");
      case TokenKind::kBad:
        return Fail(tok.column, tok.text);
    }
    return Fail(tok.column, "value expected");
  }

  const std::vector<Token>& t_;
  size_t& pos_;
  const VariableLookup& lookup_;
  const ErrorSink& error_;
  bool failed_ = false;
};

// Any type other than text counts as numeric here, kNone included.
bool IsNumeric(ValueType t) { return t != ValueType::kString; }

const char* TypeName(ValueType t) {
  switch (t) {
    case ValueType::kInteger: return "an integer";
    case ValueType::kReal: return "a real";
    case ValueType::kString: return "a text";
    case ValueType::kNone: break;
  }
  return "?";
}

// Little-endian: 0x1234 is written as 0x34 then 0x12.
void PutU16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// An operator token with a zero-length payload: the code byte followed by two zero bytes.
void Token0(std::string& out, char op) {
  out += op;
  PutU16(out, 0);
}

}  // namespace

ExprPtr ParseExpression(const std::vector<Token>& tokens, size_t& pos, const VariableLookup& lookup,
                        const ErrorSink& error) {
  Parser p(tokens, pos, lookup, error);
  return p.Parse();
}

// Children are typed first, so each node sees its operands' types, and typing stops at the first
// error. usesReal spreads upward whenever any operand below is real, except through subscripts.
bool TypeExpression(Expr& e, const ErrorSink& error) {
  for (auto& c : e.children) {
    if (!TypeExpression(*c, error)) return false;
  }
  auto child = [&](size_t i) -> Expr& { return *e.children[i]; };
  switch (e.kind) {
    case Expr::Kind::kInteger: e.type = ValueType::kInteger; break;
    case Expr::Kind::kReal: e.type = ValueType::kReal; e.usesReal = true; break;
    case Expr::Kind::kString: e.type = ValueType::kString; break;
    case Expr::Kind::kReference: e.type = e.variable->type; break;
    case Expr::Kind::kVariable:
      for (auto& s : e.children) {
        if (!IsNumeric(s->type)) {
          error(s->column, "a subscript must be a number, not a text");
          return false;
        }
      }
      e.type = e.variable->type;
      e.usesReal = e.type == ValueType::kReal;
      break;
    case Expr::Kind::kUnary:
      if (!IsNumeric(child(0).type)) {
        error(e.column, "'" + e.text + "' needs a number, not a text");
        return false;
      }
      // '!' always yields an integer, while unary '-' keeps its operand's type.
      e.type = e.text == "!" ? ValueType::kInteger : child(0).type;
      e.usesReal = child(0).usesReal;
      break;
    case Expr::Kind::kToText:
      if (!IsNumeric(child(0).type)) {
        error(e.column, "str() wants a number; this is already a text");
        return false;
      }
      e.type = ValueType::kString;
      e.usesReal = child(0).usesReal;
      break;
    case Expr::Kind::kToNumber:
      if (IsNumeric(child(0).type)) {
        error(e.column, "num() wants a text; this is already a number");
        return false;
      }
      e.type = ValueType::kInteger;
      e.usesReal = child(0).usesReal;
      break;
    case Expr::Kind::kBinary: {
      ValueType a = child(0).type, b = child(1).type;
      e.usesReal = child(0).usesReal || child(1).usesReal;
      const std::string& op = e.text;
      // Two texts may be joined with '+' or compared with == and !=. Every other operator needs
      // numbers.
      if (op == "+" && a == ValueType::kString && b == ValueType::kString) {
        e.type = ValueType::kString;
        break;
      }
      if (op == "==" || op == "!=") {
        if (IsNumeric(a) != IsNumeric(b)) {
          error(e.column, std::string("cannot compare ") + TypeName(a) + " with " + TypeName(b) +
                              "; convert one side with str() or num()");
          return false;
        }
        e.type = ValueType::kInteger;
        break;
      }
      if (!IsNumeric(a) || !IsNumeric(b)) {
        if (op == "+") {
          error(e.column, "cannot add a text and a number; convert with str() or num()");
        } else {
          error(e.column, "'" + op + "' needs numbers, not texts");
        }
        return false;
      }
      // The result type follows these rules. Comparisons, && and ||, and the integer-only
      // operators give an integer; other operators give a real if either side is real. So `1 +
      // 2.0` is real, and `1 < 2.0` is an integer with usesReal set.
      bool integerOnly = op == "%" || op == "&" || op == "|" || op == "^";
      if (integerOnly && (a == ValueType::kReal || b == ValueType::kReal)) {
        error(e.column, "'" + op + "' needs integers, not reals");
        return false;
      }
      bool logical = op == "<" || op == ">" || op == "<=" || op == ">=" || op == "&&" || op == "||";
      e.type = logical || integerOnly ? ValueType::kInteger
               : (a == ValueType::kReal || b == ValueType::kReal) ? ValueType::kReal
                                                                  : ValueType::kInteger;
      break;
    }
  }
  // Subscripts never make the outer expression real.
  if (e.kind == Expr::Kind::kVariable) e.usesReal = e.type == ValueType::kReal;
  return true;
}

namespace {

// Depth-first, leftmost first: returns the first %, &, | or ^ found outside subscripts.
const Expr* FindIntegerOnly(const Expr& e) {
  if (e.kind == Expr::Kind::kVariable) return nullptr;  // subscripts are integer
  if (e.kind == Expr::Kind::kBinary && (e.text == "%" || e.text == "&" || e.text == "|" || e.text == "^")) return &e;
  for (const auto& c : e.children) {
    if (const Expr* f = FindIntegerOnly(*c)) return f;
  }
  return nullptr;
}

}  // namespace

// An expression with a real anywhere in it is evaluated in real arithmetic, so an integer-only
// operator inside it is reported, and 0 is returned. For example, `a % 2 + 1.5` fails. An
// integer-typed expression that uses a real, such as `x < 1.5`, gets the real category.
uint8_t ExpressionCategory(const Expr& e, const ErrorSink& error) {
  if (e.usesReal) {
    if (const Expr* f = FindIntegerOnly(e)) {
      error(f->column, "'" + f->text + "' needs integer arithmetic, but a real value makes this expression real");
      return 0;
    }
  }
  switch (e.type) {
    case ValueType::kInteger: return e.usesReal ? korvas::kCategoryReal : korvas::kCategoryInteger;
    case ValueType::kReal: return korvas::kCategoryReal;
    case ValueType::kString: return e.usesReal ? korvas::kCategoryTextReal : korvas::kCategoryText;
    case ValueType::kNone: break;
  }
  return korvas::kCategoryInteger;
}

// Uses the smallest of 1, 2, 4 or 8 payload bytes that holds the value, written little-endian in
// two's complement. For example, 300 becomes 'W', length 2, then 0x2C 0x01, and -129 also takes
// 'W'.
void EmitInteger(int64_t value, std::string& out) {
  auto put = [&](char op, int bytes) {
    out += op;
    PutU16(out, static_cast<uint16_t>(bytes));
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF);
  };
  if (value >= -128 && value <= 127) {
    put('B', 1);
  } else if (value >= -32768 && value <= 32767) {
    put('W', 2);
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    put('I', 4);
  } else {
    put('L', 8);
  }
}

// Only bytes that stand alone as one-byte characters are marked as used. The delimiter is the
// first candidate not marked, and backslashes are doubled. The length field counts the body plus
// both delimiters, so `ab` becomes 'M', 4, '"', 'a', 'b', '"'. The function returns false when
// every candidate occurs in the text.
bool EmitText(const std::string& sjis, std::string& out) {
  // The delimiter: a byte that does not occur as a single-byte character.
  bool used[256] = {};
  for (size_t i = 0; i < sjis.size(); i += korvas::SjisCharLength(sjis, i)) {
    if (korvas::SjisCharLength(sjis, i) == 1) used[static_cast<uint8_t>(sjis[i])] = true;
  }
  char delimiter = 0;
  for (char c : std::string_view("\"'`|~#\x01\x02\x03\x04\x05\x06\x07")) {
    if (!used[static_cast<uint8_t>(c)]) {
      delimiter = c;
      break;
    }
  }
  std::string body;
  for (size_t i = 0; i < sjis.size();) {
    size_t n = korvas::SjisCharLength(sjis, i);
    if (n == 1 && sjis[i] == '\\') body += '\\';
    body.append(sjis, i, n);
    i += n;
  }
  // The length limit is checked on the Shift-JIS text before backslashes are doubled, so the
  // emitted body can be longer than kMaxTextBytes.
  if (sjis.size() > kMaxTextBytes || delimiter == 0) return false;
  out += 'M';
  PutU16(out, static_cast<uint16_t>(body.size() + 2));
  out += delimiter;
  out += body;
  out += delimiter;
  return true;
}

// Writes the code, length 3, '#' and the number. For example, variable 1000 becomes 'H', 03 00,
// '#', E8 03.
void EmitVariable(char op, uint16_t number, std::string& out) {
  out += op;
  PutU16(out, 3);
  out += '#';
  PutU16(out, number);
}

// Output is postfix, operands first and then the operator. For example, `a[i + 1]` becomes 'V' a,
// 'H' i, 'B' 1, '+', ')'. Unary '-' is written as 'R'. '!' is written as a comparison with 0 using
// the '=' token, so `!x` is encoded like `x == 0`.
bool EmitExpression(const Expr& e, std::string& out, const ErrorSink& error) {
  switch (e.kind) {
    case Expr::Kind::kInteger:
      EmitInteger(e.integer, out);
      return true;
    case Expr::Kind::kReal: {
      out += 'F';
      PutU16(out, 8);
      uint64_t bits;
      std::memcpy(&bits, &e.real, 8);
      for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
      return true;
    }
    case Expr::Kind::kString:
      if (!EmitText(korvas::Utf8ToSjis(e.text), out)) {
        error(e.column, "text longer than 4095 bytes");
        return false;
      }
      return true;
    case Expr::Kind::kReference:
      EmitVariable('v', e.variable->number, out);
      return true;
    case Expr::Kind::kVariable:
      if (!e.subscripted) {
        EmitVariable('H', e.variable->number, out);
        return true;
      }
      EmitVariable('V', e.variable->number, out);
      for (size_t i = 0; i < e.children.size(); ++i) {
        if (i > 0) Token0(out, ',');
        if (!EmitExpression(*e.children[i], out, error)) return false;
      }
      Token0(out, ')');
      return true;
    case Expr::Kind::kUnary:
      if (!EmitExpression(*e.children[0], out, error)) return false;
      if (e.text == "-") {
        Token0(out, 'R');
      } else {
        EmitInteger(0, out);
        Token0(out, '=');
      }
      return true;
    case Expr::Kind::kToText:
    case Expr::Kind::kToNumber:
      if (!EmitExpression(*e.children[0], out, error)) return false;
      Token0(out, e.kind == Expr::Kind::kToText ? 's' : 'i');
      return true;
    case Expr::Kind::kBinary: {
      if (!EmitExpression(*e.children[0], out, error) || !EmitExpression(*e.children[1], out, error)) return false;
      static constexpr std::pair<std::string_view, char> kOps[] = {
          {"+", '+'}, {"-", '-'}, {"*", '*'}, {"/", '/'}, {"%", '%'},  {"==", '='}, {"!=", '!'}, {"<", '<'},
          {">", '>'}, {"<=", 'S'}, {">=", 'Z'}, {"&&", '&'}, {"||", '|'}, {"&", 'A'},  {"|", 'O'},  {"^", '^'},
      };
      for (auto [name, op] : kOps) {
        if (e.text == name) {
          Token0(out, op);
          return true;
        }
      }
      // An operator text missing from kOps returns false without reporting anything.
      return false;
    }
  }
  return false;
}

namespace {

// Folding follows the engine's rules: one arithmetic for the whole
// expression, integer division truncating, division by zero giving 0.
std::optional<Constant> Fold(const Expr& e, bool real) {
  // `real` is chosen once for the whole tree and passed down, so every literal is converted to
  // that arithmetic. For example, `7 / 2 + 0.5` folds as 3.5 + 0.5 = 4.0, not 3 + 0.5.
  Constant c;
  switch (e.kind) {
    case Expr::Kind::kInteger:
      if (real) return Constant{ValueType::kReal, 0, static_cast<double>(e.integer), {}};
      return Constant{ValueType::kInteger, e.integer, 0.0, {}};
    case Expr::Kind::kReal:
      if (!real) return Constant{ValueType::kInteger, static_cast<int64_t>(e.real), 0.0, {}};
      return Constant{ValueType::kReal, 0, e.real, {}};
    case Expr::Kind::kString:
      return Constant{ValueType::kString, 0, 0.0, e.text};
    case Expr::Kind::kVariable:
    case Expr::Kind::kReference:
      return std::nullopt;
    case Expr::Kind::kToText: {
      auto a = Fold(*e.children[0], real);
      if (!a) return std::nullopt;
      char buf[512];
      if (a->type == ValueType::kReal) {
        // "%f" always writes six decimals, so str(1.5) folds to "1.500000", while an integer gives
        // plain digits: str(2) gives "2".
        std::snprintf(buf, sizeof buf, "%f", a->real);
      } else {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a->integer));
      }
      return Constant{ValueType::kString, 0, 0.0, buf};
    }
    case Expr::Kind::kToNumber:
      return std::nullopt;  // the engine's conversion rules are run-time only
    case Expr::Kind::kUnary: {
      auto a = Fold(*e.children[0], real);
      if (!a) return std::nullopt;
      if (e.text == "!") {
        // In real arithmetic '!' gives 1.0 or 0.0, and in integer arithmetic it gives 1 or 0.
        bool zero = a->type == ValueType::kReal ? a->real == 0.0 : a->integer == 0;
        return real ? Constant{ValueType::kReal, 0, zero ? 1.0 : 0.0, {}} : Constant{ValueType::kInteger, zero, 0.0, {}};
      }
      if (a->type == ValueType::kReal) return Constant{ValueType::kReal, 0, -a->real, {}};
      return Constant{ValueType::kInteger, static_cast<int64_t>(0ull - static_cast<uint64_t>(a->integer)), 0.0, {}};
    }
    case Expr::Kind::kBinary: {
      auto a = Fold(*e.children[0], real);
      auto b = Fold(*e.children[1], real);
      if (!a || !b) return std::nullopt;
      const std::string& op = e.text;
      // With a text operand, '+' concatenates and any other operator is treated as a comparison.
      // Anything other than "==" yields the not-equal result.
      if (a->type == ValueType::kString || b->type == ValueType::kString) {
        if (op == "+") return Constant{ValueType::kString, 0, 0.0, a->text + b->text};
        bool eq = a->text == b->text;
        int64_t r = op == "==" ? eq : !eq;
        return real ? Constant{ValueType::kReal, 0, static_cast<double>(r), {}} : Constant{ValueType::kInteger, r, 0.0, {}};
      }
      if (real) {
        double x = a->real, y = b->real, r = 0;
        // A real division by zero folds to 0 rather than to an infinity.
        if (op == "+") r = x + y;
        else if (op == "-") r = x - y;
        else if (op == "*") r = x * y;
        else if (op == "/") r = y == 0 ? 0 : x / y;
        else if (op == "==") r = x == y;
        else if (op == "!=") r = x != y;
        else if (op == "<") r = x < y;
        else if (op == ">") r = x > y;
        else if (op == "<=") r = x <= y;
        else if (op == ">=") r = x >= y;
        else if (op == "&&") r = x != 0 && y != 0;
        else if (op == "||") r = x != 0 || y != 0;
        else r = x;
        return Constant{ValueType::kReal, 0, r, {}};
      }
      // '+', '-' and '*' are computed in unsigned arithmetic, so overflow wraps as two's
      // complement; INT64_MAX + 1 folds to INT64_MIN. Division and remainder by 0 give 0.
      // INT64_MIN / -1 gives INT64_MIN, and any remainder by -1 gives 0, so no signed overflow
      // occurs.
      uint64_t x = static_cast<uint64_t>(a->integer), y = static_cast<uint64_t>(b->integer);
      int64_t sx = a->integer, sy = b->integer, r = 0;
      if (op == "+") r = static_cast<int64_t>(x + y);
      else if (op == "-") r = static_cast<int64_t>(x - y);
      else if (op == "*") r = static_cast<int64_t>(x * y);
      else if (op == "/") r = sy == 0 || (sx == INT64_MIN && sy == -1) ? (sy == 0 ? 0 : sx) : sx / sy;
      else if (op == "%") r = sy == 0 || sy == -1 ? 0 : sx % sy;
      else if (op == "==") r = sx == sy;
      else if (op == "!=") r = sx != sy;
      else if (op == "<") r = sx < sy;
      else if (op == ">") r = sx > sy;
      else if (op == "<=") r = sx <= sy;
      else if (op == ">=") r = sx >= sy;
      else if (op == "&&") r = sx != 0 && sy != 0;
      else if (op == "||") r = sx != 0 || sy != 0;
      else if (op == "&") r = static_cast<int64_t>(x & y);
      else if (op == "|") r = static_cast<int64_t>(x | y);
      else if (op == "^") r = static_cast<int64_t>(x ^ y);
      return Constant{ValueType::kInteger, r, 0.0, {}};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Constant> FoldConstant(const Expr& e) {
  // The arithmetic is taken from the root's usesReal. The result is nullopt whenever a variable, a
  // reference or a num() call appears anywhere in the tree.
  auto c = Fold(e, e.usesReal);
  if (!c) return c;
  // A real-arithmetic result of an integer-typed expression stays a real
  // value; callers convert as the engine would.
  return c;
}

}  // namespace korvasc
