/*
 * Builds, once per loaded script, the compact forms that let common argument expressions skip the
 * stack machine. BuildExpressionForm walks the postfix tokens {u8 operator, u16 little-endian
 * payload length, payload} and tracks, for each entry of a shadow stack, only whether it came from
 * a constant. This lets it fold constant operators, hang a constant right operand on the operator
 * step and classify the result's shape. Steps go into a local array and are appended to the shared
 * list only on success, so a rejected expression leaves the list unchanged. BuildTextForm covers
 * an expression that is a single text literal, decoding it with DecodeTextLiteral into the shared
 * text list.
 */
#include "core/expression_form.h"

#include <array>
#include <cstring>

#include "base/sjis.h"
#include "core/engine.h"

namespace korvas {
namespace {

// What the decoder knows of one stack entry.
struct Entry {
  // When a constant entry is on top, its step is always the last one emitted; two constant entries
  // on top are the last two steps.
  bool constant = false;
};

// Literals are little-endian and sign-extended: 'B' with payload byte 0xFF gives -1. A payload too
// short for its width returns false and ends, via the final else, in rejection.
bool IntegerLiteral(uint8_t op, const uint8_t* p, uint32_t n, int64_t& v) {
  switch (op) {
    case 'B': if (n < 1) return false; v = LiteralValue<1>(p); return true;
    case 'W': if (n < 2) return false; v = LiteralValue<2>(p); return true;
    case 'I': if (n < 4) return false; v = LiteralValue<4>(p); return true;
    case 'L': if (n < 8) return false; v = LiteralValue<8>(p); return true;
    default: return false;
  }
}

}  // namespace

// p[0] is the delimiter, so n must be at least 1. Decoding stops at the first unescaped delimiter,
// and no NUL is written. A lead byte that ends the payload is copied alone.
bool DecodeTextLiteral(const uint8_t* p, uint32_t n, char* out, size_t& length) {
  length = 0;
  const uint8_t delimiter = p[0];
  auto put = [&](uint8_t c) {
    if (length >= static_cast<size_t>(kMaxTextLength)) return false;
    out[length++] = static_cast<char>(c);
    return true;
  };
  uint32_t i = 1;
  while (i < n) {
    uint8_t c = p[i];
    if (c == delimiter) break;
    if (IsSjisLeadByte(c)) {
      if (!put(c)) return false;
      if (i + 1 < n && !put(p[i + 1])) return false;
      i += 2;
      continue;
    }
    if (c == '\\') {
      // A backslash as the last byte ends the text.
      if (++i >= n) break;
      c = p[i];
      if (c == '\\' || c == 'n' || c == 't') {
        if (!put(c == 'n' ? '\n' : c == 't' ? '\t' : '\\')) return false;
        ++i;
      }
      // The backslash itself is dropped; a delimiter right after it still ends the text.
      continue;  // any other character is processed as itself
    }
    if (!put(c)) return false;
    ++i;
  }
  return true;
}

// An unlisted token returns false and leaves `binary` untouched.
bool BinaryOfToken(uint8_t op, Binary& binary) {
  static constexpr struct {
    uint8_t token;
    Binary binary;
  } kTokens[] = {
      {'+', Binary::kAdd}, {'-', Binary::kSub},    {'*', Binary::kMul},   {'/', Binary::kDiv},
      {'%', Binary::kRem}, {'=', Binary::kEq},     {'!', Binary::kNe},    {'<', Binary::kLt},
      {'>', Binary::kGt},  {'S', Binary::kLe},     {'Z', Binary::kGe},    {'&', Binary::kAnd},
      {'|', Binary::kOr},  {'A', Binary::kBitAnd}, {'O', Binary::kBitOr}, {'^', Binary::kBitXor},
  };
  for (const auto& t : kTokens) {
    if (t.token == op) {
      binary = t.binary;
      return true;
    }
  }
  return false;
}

bool BuildTextForm(const uint8_t* expression, uint32_t length, std::string& texts, ExpressionForm& form) {
  // The expression must be exactly one 'M' token: length 10 needs n == 7. Since length is at least
  // 4, n is at least 1.
  if (length < 4 || expression[0] != 'M') return false;
  const uint32_t n = static_cast<uint32_t>(expression[1] | (expression[2] << 8));
  if (n < 1 || n != length - 3) return false;
  std::string text(kTextCapacity, '\0');
  size_t decoded = 0;
  if (!DecodeTextLiteral(expression + 3, n, text.data(), decoded)) return false;
  form.shape = FormShape::kText;
  form.usable = true;
  form.count = 0;
  form.lastVariable = 0;
  form.lastReferenceOnly = 0;
  // The offset is taken before appending; the text pointer is filled in later, once the list no
  // longer grows.
  form.textOffset = static_cast<uint32_t>(texts.size());
  form.textLength = static_cast<uint16_t>(decoded);
  texts.append(text.data(), decoded);
  return true;
}

bool BuildExpressionForm(const uint8_t* expression, uint32_t length, size_t tableSize, std::vector<FormStep>& steps,
                         ExpressionForm& form) {
  std::array<FormStep, kFormMaxSteps> out;
  std::array<Entry, kFormDepth> stack;
  size_t emitted = 0;
  int top = -1;
  int32_t lastVariable = 0;
  uint8_t lastReferenceOnly = 0;
  // System variables are always accepted; user variables must lie within the table.
  const auto exists = [&](int32_t number) {
    return number < kFirstUserVariable || static_cast<size_t>(number) < tableSize;
  };
  const auto push = [&](const FormStep& step, bool constant) {
    // Fails when the form would need more than kFormDepth entries or kFormMaxSteps steps.
    if (top + 1 >= kFormDepth || emitted >= out.size()) return false;
    out[emitted++] = step;
    stack[static_cast<size_t>(++top)].constant = constant;
    return true;
  };

  const uint8_t* p = expression;
  const uint8_t* end = expression + length;
  while (p != end) {
    const size_t left = static_cast<size_t>(end - p);
    if (left < 3) return false;
    const uint8_t op = p[0];
    const uint32_t n = static_cast<uint32_t>(p[1] | (p[2] << 8));
    if (n > left - 3) return false;
    const uint8_t* payload = p + 3;
    p += 3 + n;

    int64_t integer = 0;
    Binary binary;
    if (IntegerLiteral(op, payload, n, integer)) {
      if (!push({FormOp::kConstant, Binary::kAdd, 0, integer, static_cast<double>(integer)}, true)) return false;
    } else if (op == 'F') {
      if (n < 8) return false;
      const uint64_t bits = static_cast<uint64_t>(LiteralValue<8>(payload));
      double real;
      std::memcpy(&real, &bits, sizeof real);
      if (!push({FormOp::kConstant, Binary::kAdd, 0, TruncateToInteger(real), real}, true)) return false;
    } else if (op == 'H' || op == 'v') {
      if (n < 3) return false;
      // Payload bytes 1 and 2 hold the number, low byte first; byte 0 is not read here.
      const int32_t number = static_cast<int32_t>(payload[1] | (payload[2] << 8));
      if (!exists(number)) return false;
      // The reference flag is recorded with the number, so a later 'H' clears it.
      lastVariable = number;
      lastReferenceOnly = op == 'v' ? 1 : 0;
      const FormStep step = op == 'v' ? FormStep{FormOp::kConstant, Binary::kAdd, 0, 0, 0.0}
                                      : FormStep{number < kFirstUserVariable ? FormOp::kSystem : FormOp::kVariable,
                                                 Binary::kAdd, number, 0, 0.0};
      // A reference pushes 0, a constant like any other.
      if (!push(step, op == 'v')) return false;
    } else if (op == ',') {
      // A separator.
    } else if (op == 'i') {
      // A conversion needs an operand but emits no step.
      if (top < 0) return false;  // a number converted to a number stays
    } else if (op == 'R') {
      if (top < 0) return false;
      // The constant is negated in place, with wrap-around: INT64_MIN stays INT64_MIN.
      if (stack[static_cast<size_t>(top)].constant) {
        FormStep& c = out[emitted - 1];
        c.integer = static_cast<int64_t>(0 - static_cast<uint64_t>(c.integer));
        c.real = -c.real;
      } else {
        if (emitted >= out.size()) return false;
        out[emitted++] = {FormOp::kNegate, Binary::kAdd, 0, 0, 0.0};
      }
    } else if (BinaryOfToken(op, binary)) {
      if (top < 1) return false;
      const bool right = stack[static_cast<size_t>(top)].constant;
      const bool left = stack[static_cast<size_t>(top - 1)].constant;
      --top;
      // Each arithmetic folds by its own rule: for 7 3 '%', integer gives 1 while real keeps 7.0.
      if (right && left) {
        // Both constants are the last two steps: fold them into the first.
        FormStep& a = out[emitted - 2];
        const FormStep& b = out[emitted - 1];
        a.integer = IntegerBinary(binary, a.integer, b.integer);
        a.real = RealBinary(binary, a.real, b.real);
        --emitted;
      } else if (right) {
        FormStep& c = out[emitted - 1];
        c.op = FormOp::kBinaryConst;
        c.binary = binary;
        stack[static_cast<size_t>(top)].constant = false;
      } else {
        if (emitted >= out.size()) return false;
        out[emitted++] = {FormOp::kBinary, binary, 0, 0, 0.0};
        stack[static_cast<size_t>(top)].constant = false;
      }
    } else {
      return false;  // texts, subscripts, conversions to text, unknown tokens
    }
  }

  // The count fits a byte because emitted never exceeds kFormMaxSteps.
  form.first = static_cast<uint32_t>(steps.size());
  form.count = static_cast<uint8_t>(emitted);
  const auto read = [&](size_t k) { return out[k].op == FormOp::kVariable || out[k].op == FormOp::kSystem; };
  // For example, `x + 1` becomes a read followed by kBinaryConst, which is kValueConstant. A lone
  // reference ('v') is kConstant 0. An empty expression has no steps and is kGeneral.
  form.shape = emitted == 1 && out[0].op == FormOp::kConstant                    ? FormShape::kConstant
               : emitted == 1 && read(0)                                         ? FormShape::kValue
               : emitted == 2 && read(0) && out[1].op == FormOp::kBinaryConst ? FormShape::kValueConstant
                                                                                 : FormShape::kGeneral;
  form.usable = true;
  // This stays 0 when the expression names no variable.
  form.lastVariable = lastVariable;
  form.lastReferenceOnly = lastReferenceOnly;
  steps.insert(steps.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(emitted));
  return true;
}

}  // namespace korvas
