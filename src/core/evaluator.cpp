/*
 * Evaluates the compiled expression bytecode of script command arguments and collects each
 * instruction's arguments for its command handler. `Run` resets the shared `engine.evaluator` and
 * passes each token to a 256-entry operator table; operators push numbers or texts onto a fixed
 * stack, and the result is read from `stack[0]`. Texts live in numbered buffers, with index 0
 * meaning "no text". `Fetch` walks an instruction's argument records, uses the compact forms that
 * `DecodeExpressions` built at load time where they are usable, falls back to the bytecode
 * otherwise, and then applies range checks. Every evaluation reuses the same stack, buffers and
 * last reference, so a new run overwrites the results of the one before.
 */
#include "core/evaluator.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/sjis.h"
#include "core/engine.h"
#include "core/expression_form_run.h"
#include "shell/windows.h"

namespace korvas {
namespace {

// Expression bytecode: a sequence of tokens
//
//   +----+---------+----------------+
//   | op | n (u16) | n payload bytes|
//   +----+---------+----------------+
//
//   op   payload                      effect
//   'B'  i8                           push literal
//   'W'  i16                          push literal
//   'I'  i32                          push literal
//   'L'  i64                          push literal
//   'F'  f64                          push literal
//   'M'  delimiter, text              push string literal (escapes \\ \n \t)
//   'H'  prefix, u16 variable         push element 0 of a variable
//   'v'  prefix, u16 variable         record a reference, push 0
//   'V'  prefix, u16 variable         open a subscripted reference
//   ')'  -                            close it, push the element
//   ','  -                            separator
//   'R' 's' 'i'                       negate, number to text, text to number
//   + - * / % = ! < > S Z & | A O ^   two-operand operators


using OperatorFn = bool (*)(Engine&, Evaluator&, const uint8_t*, uint32_t);

// Reports a fatal, located error and returns false, so an operator can end with `return
// Fail(...)`.
bool Fail(Engine& engine, ErrorNumber number) {
  ReportErrorNoArgs(engine, number, Fatal::kYes);
  return false;
}

// Fails when the new index `top + 1` would reach `kStackLimit`, so only indices 0 to `kStackLimit
// - 1` are ever written. Both fields are stored, but only the one that matches the current
// arithmetic is read. `str = 0` marks the entry as a number.
inline bool PushNumber(Engine& engine, Evaluator& ev, int64_t i, double f) {
  if (ev.top + 1 >= kStackLimit) return Fail(engine, kErrorEvaluatorLimit);
  StackEntry& s = ev.stack[static_cast<size_t>(++ev.top)];
  s.i = i;
  s.f = f;
  s.str = 0;
  return true;
}

// Pushes an integer under the current arithmetic.
inline bool PushInteger(Engine& engine, Evaluator& ev, int64_t v) {
  // Under real arithmetic the value goes into `f` and `i` stays 0. For example, pushing 7 gives
  // i=0, f=7.0.
  return ev.IntegerArithmetic() ? PushNumber(engine, ev, v, 0.0) : PushNumber(engine, ev, 0, static_cast<double>(v));
}

// Under integer arithmetic the real is reduced by `TruncateToInteger` before it is stored in `i`.
inline bool PushReal(Engine& engine, Evaluator& ev, double v) {
  return ev.IntegerArithmetic() ? PushNumber(engine, ev, TruncateToInteger(v), 0.0) : PushNumber(engine, ev, 0, v);
}

// The next free string buffer, allocated on first use; 0 when none is left.
uint32_t TakeBuffer(Engine& engine, Evaluator& ev) {
  // `Run` starts `nextBuffer` at 1, so buffer 0 is never handed out. That lets 0 mean both "entry
  // holds no text" and "no buffer left".
  if (ev.nextBuffer >= static_cast<uint32_t>(kStringBufferCount)) {
    Fail(engine, kErrorEvaluatorLimit);
    return 0;
  }
  uint32_t index = ev.nextBuffer++;
  // Buffers are allocated on first use and kept across runs. Each run hands them out again from
  // index 1, which overwrites texts left by earlier runs.
  if (!ev.buffers[index]) ev.buffers[index] = std::make_unique<char[]>(kTextCapacity);
  ev.lengths[index] = 0;
  ev.buffers[index][0] = '\0';
  return index;
}

bool PushText(Engine& engine, Evaluator& ev, std::string_view text) {
  // The length and stack checks come before `TakeBuffer`, so a push that is refused does not use
  // up a buffer.
  if (text.size() > static_cast<size_t>(kMaxTextLength)) return Fail(engine, kErrorEvaluatorLimit);
  if (ev.top + 1 >= kStackLimit) return Fail(engine, kErrorEvaluatorLimit);
  uint32_t b = TakeBuffer(engine, ev);
  if (b == 0) return false;
  std::memcpy(ev.buffers[b].get(), text.data(), text.size());
  ev.buffers[b][text.size()] = '\0';
  ev.lengths[b] = static_cast<uint16_t>(text.size());
  StackEntry& s = ev.stack[static_cast<size_t>(++ev.top)];
  s.i = 0;
  s.f = 0.0;
  s.str = b;
  return true;
}

// The view stays valid only until `Run` starts again and hands out the same buffer.
std::string_view EntryText(const Evaluator& ev, const StackEntry& s) {
  return std::string_view(ev.buffers[s.str].get(), ev.lengths[s.str]);
}

// Pushes the value of a variable element under the current arithmetic.
bool PushVariable(Engine& engine, Evaluator& ev, int32_t number, int64_t element) {
  // System variables (numbers below `kFirstUserVariable`) are read through the typed accessors. An
  // untyped one is read as an integer, and an over-long text is cut to `kMaxTextLength` rather
  // than reported.
  if (number < kFirstUserVariable) {
    switch (TypeOf(engine, number)) {
      case VarType::kReal:
        return PushReal(engine, ev, ReadReal(engine, number, element));
      case VarType::kString: {
        std::string_view text = ReadString(engine, number, element);
        if (text.size() > static_cast<size_t>(kMaxTextLength)) text = text.substr(0, kMaxTextLength);
        return PushText(engine, ev, text);
      }
      case VarType::kNone:
      case VarType::kInteger:
        return PushInteger(engine, ev, ReadInteger(engine, number, element));
    }
    return false;
  }
  // For user variables, an element outside `0..count-1` reads as 0 or as empty text instead of
  // failing. For example, with count 3, element 5 pushes 0.
  const Variable& v = engine.variables.table[static_cast<size_t>(number)];
  const bool inside = element >= 0 && element < v.count;
  switch (v.type) {
    case VarType::kInteger:
      return PushInteger(engine, ev, inside ? v.ints[static_cast<size_t>(element)] : 0);
    case VarType::kReal:
      return PushReal(engine, ev, inside ? v.reals[static_cast<size_t>(element)] : 0.0);
    case VarType::kString: {
      // A stored text may have grown past what a value holds (ARRAY results):
      // it is read up to the limit.
      std::string_view text = inside ? std::string_view(v.strings[static_cast<size_t>(element)]) : std::string_view();
      return PushText(engine, ev, text.substr(0, std::min<size_t>(text.size(), kMaxTextLength)));
    }
    case VarType::kNone:
      return PushNumber(engine, ev, 0, 0.0);
  }
  return false;
}

// Payload byte 0 is the prefix; bytes 1 and 2 hold the variable number, low byte first. For
// example, p[1]=0x34 and p[2]=0x12 give 0x1234 = 4660. Anything shorter than 3 bytes is rejected.
inline bool VariablePayload(const uint8_t* p, uint32_t n, int32_t& number) {
  if (n < 3) return false;
  number = static_cast<int32_t>(p[1] | (p[2] << 8));
  return true;
}

// System numbers are always accepted. A user number must index an existing entry of the variable
// table.
inline bool HasRecord(Engine& engine, int32_t number) {
  return number < kFirstUserVariable || static_cast<size_t>(number) < engine.variables.table.size();
}

// --- operators -----------------------------------------------------------

bool OpUnknown(Engine& engine, Evaluator&, const uint8_t*, uint32_t) { return Fail(engine, kErrorOperator); }

// `Size` is the byte width of the literal payload; a payload shorter than that is an operator
// error.
template <int Size>
bool OpInteger(Engine& engine, Evaluator& ev, const uint8_t* p, uint32_t n) {
  if (n < Size) return Fail(engine, kErrorOperator);
  return PushInteger(engine, ev, LiteralValue<Size>(p));
}

// The 8 payload bytes are the bit pattern of a double, copied with `memcpy` rather than converted.
bool OpReal(Engine& engine, Evaluator& ev, const uint8_t* p, uint32_t n) {
  if (n < 8) return Fail(engine, kErrorOperator);
  uint64_t bits = static_cast<uint64_t>(LiteralValue<8>(p));
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return PushReal(engine, ev, v);
}

// Works like `PushText`, but decodes the literal directly into the new buffer. A literal that
// cannot be decoded is reported as an evaluator limit.
bool OpString(Engine& engine, Evaluator& ev, const uint8_t* p, uint32_t n) {
  if (n < 1) return Fail(engine, kErrorOperator);
  if (ev.top + 1 >= kStackLimit) return Fail(engine, kErrorEvaluatorLimit);
  uint32_t b = TakeBuffer(engine, ev);
  if (b == 0) return false;
  char* out = ev.buffers[b].get();
  size_t length = 0;
  if (!DecodeTextLiteral(p, n, out, length)) return Fail(engine, kErrorEvaluatorLimit);
  out[length] = '\0';
  ev.lengths[b] = static_cast<uint16_t>(length);
  StackEntry& s = ev.stack[static_cast<size_t>(++ev.top)];
  s.i = 0;
  s.f = 0.0;
  s.str = b;
  return true;
}

// When variable operators are switched off, the token fails without a report. `last` is set before
// the existence check, so it names the variable even when the lookup fails.
bool OpVariable(Engine& engine, Evaluator& ev, const uint8_t* p, uint32_t n) {
  int32_t number;
  if (!VariablePayload(p, n, number)) return Fail(engine, kErrorOperator);
  if (ev.variableOperatorsOff) return false;
  ev.last = {number, 0, 0};
  if (!HasRecord(engine, number)) return Fail(engine, kErrorUndefinedVariable);
  // In declaration mode at the outermost level, a bare variable names the variable being declared,
  // so nothing is pushed.
  if (ev.declarationMode && ev.subscriptDepth == 0) return true;
  return PushVariable(engine, ev, number, 0);
}

// Records a reference-only use (third field 1) and pushes a placeholder 0; the variable's value is
// never read.
bool OpReference(Engine& engine, Evaluator& ev, const uint8_t* p, uint32_t n) {
  int32_t number;
  if (!VariablePayload(p, n, number)) return Fail(engine, kErrorOperator);
  if (ev.variableOperatorsOff) return false;
  ev.last = {number, 0, 1};
  if (!HasRecord(engine, number)) return Fail(engine, kErrorUndefinedVariable);
  return PushNumber(engine, ev, 0, 0.0);
}

// Frames are used from index 1 upward. `stackHeight` is the index of the placeholder pushed here;
// the subscript values are pushed above it. A declaration at the outermost level skips the
// existence check.
bool OpOpenSubscript(Engine& engine, Evaluator& ev, const uint8_t* p, uint32_t n) {
  int32_t number;
  if (!VariablePayload(p, n, number)) return Fail(engine, kErrorOperator);
  if (ev.variableOperatorsOff) return false;
  const bool declaring = ev.declarationMode && ev.subscriptDepth == 0;
  if (!declaring && !HasRecord(engine, number)) return Fail(engine, kErrorUndefinedVariable);
  if (ev.subscriptDepth >= kMaxSubscriptDepth) return Fail(engine, kErrorEvaluatorLimit);
  SubscriptFrame& frame = ev.subscripts[static_cast<size_t>(ev.subscriptDepth + 1)];
  frame.stackHeight = ev.top + 1;
  frame.variable = number;
  if (!PushNumber(engine, ev, 0, 0.0)) return false;
  ++ev.subscriptDepth;
  return true;
}

// The element index of subscripts s[0..count) of a variable, row-major;
// false (reported) when one is out of range.
bool ElementIndex(Engine& engine, int32_t number, const StackEntry* s, int count, int64_t& index) {
  const Variable* v = engine.variables.Find(number);
  // Here a single subscript is passed through as the sub-value index, and no subscript means 0.
  if (number < kFirstUserVariable && (!v || v->dimCount == 0)) {
    // A system variable without declared dimensions: one subscript selects
    // the sub-value, the reader checks its range.
    if (count > 1) return Fail(engine, kErrorSubscript);
    index = count == 1 ? s[0].i : 0;
    return true;
  }
  // A declared scalar (dimCount 0) is treated as one dimension of size `count`.
  int dimCount = v->dimCount;
  int32_t scalar[1] = {static_cast<int32_t>(v->count)};
  const int32_t* dims = v->dims.data();
  if (dimCount == 0) {
    dimCount = 1;
    dims = scalar;
  }
  // Fewer subscripts than dimensions is allowed; the missing trailing ones count as 0. For
  // example, with dims {3,4}, the subscripts (2,1) give 2*4 + 1 = 9, and (2) alone gives 8.
  if (count > dimCount) return Fail(engine, kErrorSubscript);
  index = 0;
  for (int k = 0; k < count; ++k) {
    const int64_t size = dims[k];
    // The unsigned comparison rejects negative and too-large subscripts in one test. With size 3,
    // the value -1 becomes a huge number and 3 is greater than 2, so both fail.
    if (static_cast<uint64_t>(size - 1) < static_cast<uint64_t>(s[k].i)) return Fail(engine, kErrorSubscript);
    int64_t stride = 1;
    for (int j = k + 1; j < dimCount; ++j) stride *= dims[j];
    index += s[k].i * stride;
  }
  return true;
}

// Closes the innermost frame. `count` is the number of values above the placeholder. For example,
// with the placeholder at 4 and subscripts at 5 and 6 (top 6), count is 2.
bool OpCloseSubscript(Engine& engine, Evaluator& ev, const uint8_t*, uint32_t) {
  if (ev.subscriptDepth <= 0) return Fail(engine, kErrorOperator);
  const SubscriptFrame frame = ev.subscripts[static_cast<size_t>(ev.subscriptDepth)];
  --ev.subscriptDepth;
  const int count = ev.top - frame.stackHeight;
  const StackEntry* s = &ev.stack[static_cast<size_t>(frame.stackHeight + 1)];
  for (int k = 0; k < count; ++k) {
    // Subscripts must be numbers; a text subscript is reported as a string given for a number.
    if (s[k].str != 0) return Fail(engine, kErrorStringForNumber);
  }
  // Pops the placeholder and the subscripts. Their values are still read through `s` afterwards,
  // which works because nothing is pushed until they have been used, and the push writes at the
  // placeholder's own slot, below `s`.
  ev.top = frame.stackHeight - 1;
  // At the outermost level of a declaration, the subscripts become the declared dimensions and no
  // element is read.
  if (ev.declarationMode && ev.subscriptDepth == 0) {
    if (count > kMaxDimensions) return Fail(engine, kErrorSubscript);
    for (int k = 0; k < count; ++k) ev.declDims[static_cast<size_t>(k)] = s[k].i;
    ev.declDimCount = count;
    ev.last = {frame.variable, 0, 0};
    return true;
  }
  int64_t index = 0;
  if (!ElementIndex(engine, frame.variable, s, count, index)) return false;
  ev.last = {frame.variable, index, 0};
  return PushVariable(engine, ev, frame.variable, index);
}

bool OpSeparator(Engine&, Evaluator&, const uint8_t*, uint32_t) { return true; }

// Negates the top entry in place. Setting `str` to 0 leaves it marked as a number.
bool OpNegate(Engine& engine, Evaluator& ev, const uint8_t*, uint32_t) {
  if (ev.top < 0) return Fail(engine, kErrorOperator);
  StackEntry& s = ev.stack[static_cast<size_t>(ev.top)];
  if (ev.IntegerArithmetic()) {
    s.i = WrapNeg(s.i);
  } else {
    s.f = -s.f;
  }
  s.str = 0;
  return true;
}

// A text entry is left unchanged. Integers are written in decimal; reals use "%f", so 2.5 becomes
// "2.500000". A failed or truncated `snprintf` gives empty text.
bool OpToText(Engine& engine, Evaluator& ev, const uint8_t*, uint32_t) {
  if (ev.top < 0) return Fail(engine, kErrorOperator);
  StackEntry s = ev.stack[static_cast<size_t>(ev.top)];
  if (s.str != 0) return true;
  char text[512];
  int length;
  if (ev.IntegerArithmetic()) {
    length = static_cast<int>(std::to_chars(text, text + sizeof text, s.i).ptr - text);
  } else {
    length = std::snprintf(text, sizeof text, "%f", s.f);
    if (length < 0 || length >= static_cast<int>(sizeof text)) length = 0;
  }
  // The entry was copied before this pop, because `PushText` reuses the same stack slot.
  --ev.top;
  return PushText(engine, ev, std::string_view(text, static_cast<size_t>(length)));
}

// A number entry is left unchanged. Return code 1 from `ParseNumberText` fails silently and 2 is
// reported. On success, the buffer is simply no longer referenced by the entry.
bool OpToNumber(Engine& engine, Evaluator& ev, const uint8_t*, uint32_t) {
  if (ev.top < 0) return Fail(engine, kErrorOperator);
  StackEntry& s = ev.stack[static_cast<size_t>(ev.top)];
  if (s.str == 0) return true;
  bool isReal = false;
  int64_t integer = 0;
  double real = 0.0;
  switch (ParseNumberText(EntryText(ev, s), isReal, integer, real)) {
    case 1:
      return false;  // "0x" without digits: fails without a report
    case 2:
      return Fail(engine, kErrorNotANumber);
    default:
      break;
  }
  s.str = 0;
  if (ev.IntegerArithmetic()) {
    s.i = isReal ? TruncateToInteger(real) : integer;
  } else {
    s.f = isReal ? real : static_cast<double>(integer);
  }
  return true;
}

// Pops the right operand and writes the result over the left one. The references stay valid
// because the stack is a fixed array.
template <Binary Op>
bool OpBinary(Engine& engine, Evaluator& ev, const uint8_t*, uint32_t) {
  if (ev.top < 1) return Fail(engine, kErrorOperator);
  StackEntry& r = ev.stack[static_cast<size_t>(ev.top)];
  StackEntry& l = ev.stack[static_cast<size_t>(ev.top - 1)];
  --ev.top;
  // Only `+`, `=` and `!` accept texts, and only when both sides are texts. Mixing a text with a
  // number is reported.
  if constexpr (Op == Binary::kAdd || Op == Binary::kEq || Op == Binary::kNe) {
    if ((l.str != 0) != (r.str != 0)) return Fail(engine, kErrorStringForNumber);
    if (l.str != 0) {
      if constexpr (Op == Binary::kAdd) {
        // Concatenation appends the right text to the left operand's buffer, which becomes the
        // result. For example, "ab" + "cde" leaves length 5 in the left buffer.
        const size_t ll = ev.lengths[l.str], rl = ev.lengths[r.str];
        if (ll + rl > static_cast<size_t>(kMaxTextLength)) return Fail(engine, kErrorEvaluatorLimit);
        std::memmove(ev.buffers[l.str].get() + ll, ev.buffers[r.str].get(), rl);
        ev.buffers[l.str][ll + rl] = '\0';
        ev.lengths[l.str] = static_cast<uint16_t>(ll + rl);
        return true;
      } else {
        // Text comparison sets both `i` and `f`, to 1 or 0, so the result can be read under either
        // arithmetic.
        const bool equal = EntryText(ev, l) == EntryText(ev, r);
        const bool result = Op == Binary::kEq ? equal : !equal;
        l.str = 0;
        l.i = result;
        l.f = result ? 1.0 : 0.0;
        return true;
      }
    }
  }
  l.str = 0;
  if (ev.IntegerArithmetic()) {
    l.i = IntegerBinary(Op, l.i, r.i);
  } else {
    l.f = RealBinary(Op, l.f, r.f);
  }
  return true;
}

// Built at compile time. Every byte not listed maps to `OpUnknown`, which reports an operator
// error.
struct OperatorTable {
  std::array<OperatorFn, 256> fn;
  constexpr OperatorTable() : fn() {
    for (auto& f : fn) f = OpUnknown;
    fn['B'] = OpInteger<1>;
    fn['W'] = OpInteger<2>;
    fn['I'] = OpInteger<4>;
    fn['L'] = OpInteger<8>;
    fn['F'] = OpReal;
    fn['M'] = OpString;
    fn['H'] = OpVariable;
    fn['v'] = OpReference;
    fn['V'] = OpOpenSubscript;
    fn[')'] = OpCloseSubscript;
    fn[','] = OpSeparator;
    fn['R'] = OpNegate;
    fn['s'] = OpToText;
    fn['i'] = OpToNumber;
    fn['+'] = OpBinary<Binary::kAdd>;
    fn['-'] = OpBinary<Binary::kSub>;
    fn['*'] = OpBinary<Binary::kMul>;
    fn['/'] = OpBinary<Binary::kDiv>;
    fn['%'] = OpBinary<Binary::kRem>;
    fn['='] = OpBinary<Binary::kEq>;
    fn['!'] = OpBinary<Binary::kNe>;
    fn['<'] = OpBinary<Binary::kLt>;
    fn['>'] = OpBinary<Binary::kGt>;
    fn['S'] = OpBinary<Binary::kLe>;
    fn['Z'] = OpBinary<Binary::kGe>;
    fn['&'] = OpBinary<Binary::kAnd>;
    fn['|'] = OpBinary<Binary::kOr>;
    fn['A'] = OpBinary<Binary::kBitAnd>;
    fn['O'] = OpBinary<Binary::kBitOr>;
    fn['^'] = OpBinary<Binary::kBitXor>;
  }
};

constexpr OperatorTable kOperators;

// Runs one expression in `mode`; false when an operator failed.
bool Run(Engine& engine, EvalCategory mode, const uint8_t* p, uint32_t length) {
  Evaluator& ev = engine.evaluator;
  ev.mode = mode;
  ev.top = -1;
  ev.stack[0] = StackEntry{};
  ev.nextBuffer = 1;
  ev.subscriptDepth = 0;
  ev.last = VariableRef{};
  ev.declDimCount = 0;
  ev.failed = false;
  const uint8_t* end = p + length;
  while (p != end) {
    const size_t left = static_cast<size_t>(end - p);
    // Each token needs a 3-byte header: the op byte and a length, low byte first. For example, the
    // bytes 'B' 01 00 05 push 5 and advance 4 bytes.
    if (left < 3) {
      Fail(engine, kErrorOperator);
      ev.failed = true;
      return false;
    }
    const uint32_t n = static_cast<uint32_t>(p[1] | (p[2] << 8));
    // Comparing against `left - 3` rather than adding `3 + n` avoids overflow. A payload running
    // past the end is an operator error.
    if (n > left - 3) {
      Fail(engine, kErrorOperator);
      ev.failed = true;
      return false;
    }
    if (!kOperators.fn[p[0]](engine, ev, p + 3, n)) {
      // Failure is also kept in `ev.failed`, because the `Evaluate...` wrappers ignore the return
      // value and their callers check the flag.
      ev.failed = true;
      return false;
    }
    p += 3 + n;
  }
  return true;
}


// --- compact forms -----------------------------------------------------------

// The compact form of a record of the running script, or null.
const ExpressionForm* FormOf(const Engine& engine, const ArgumentRecord& record) {
  const ScriptCode* code = engine.interp.task ? engine.interp.task->code : nullptr;
  if (!code || code->forms.empty()) return nullptr;
  const auto at = reinterpret_cast<uintptr_t>(&record);
  const auto first = reinterpret_cast<uintptr_t>(code->arguments.data());
  const auto end = reinterpret_cast<uintptr_t>(code->arguments.data() + code->arguments.size());
  if (at < first || at >= end) return nullptr;
  const ExpressionForm& form = code->forms[(at - first) / sizeof(ArgumentRecord)];
  return form.usable ? &form : nullptr;
}

// --- range checks ----------------------------------------------------------

bool InRange32(int64_t v, int64_t min, int64_t max) {
  return static_cast<uint32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(min)) <=
         static_cast<uint32_t>(max - min);
}

}  // namespace

// Check codes outside the table pass. Each failure is a fatal, located report that names the
// command and the parameter.
bool ApplyRangeCheck(Engine& engine, int command, int parameter, uint8_t code, int64_t v) {
  if (code >= kRangeCheckCount) return true;
  const RangeCheck& check = kRangeChecks[code];
  const std::string_view name = engine.commands.CommandName(command);
  const std::string_view param = engine.commands.ParameterName(command, parameter);
  int64_t min = check.min, max = check.max;
  switch (check.rule) {
    case CheckRule::kNone:
      return true;
    case CheckRule::kAtLeast:
      if (v >= min) return true;
      ReportError(engine, kErrorRangeMin, Fatal::kYes, name, param, v, min);
      return false;
    case CheckRule::kGameX:
    case CheckRule::kGameY: {
      // The bound follows the main window's size: a width of 640 gives a maximum x of 639.
      const GameWindow& main = engine.windows.slots[0];
      max = (check.rule == CheckRule::kGameX ? main.width : main.height) - 1;
      [[fallthrough]];
    }
    case CheckRule::kRange:
      if (InRange32(v, min, max)) return true;
      ReportError(engine, kErrorRange, Fatal::kYes, name, param, v, min, max);
      return false;
    case CheckRule::kColourOrNone: {
      // Allows a 24-bit colour (0 to 0xFFFFFF) or all bits set, which is -1 as a 32-bit value.
      const uint32_t u = static_cast<uint32_t>(v);
      if (u == 0xFFFFFFFFu || u <= 16777215u) return true;
      ReportError(engine, kErrorRangeColourOrNone, Fatal::kYes, name, param, v);
      return false;
    }
    case CheckRule::kColour:
      if (static_cast<uint32_t>(v) <= 16777215u) return true;
      ReportError(engine, kErrorRangeColour, Fatal::kYes, name, param, v);
      return false;
    // Accepts only 0 to 3. Negative values and too-large values have separate messages.
    case CheckRule::kQuadrant:
      if (v < 0) {
        ReportError(engine, kErrorRangeNegative, Fatal::kYes, name, param, v);
        return false;
      }
      if (v >= 4) {
        ReportError(engine, kErrorRangeMax, Fatal::kYes, name, param, v, 3);
        return false;
      }
      return true;
  }
  return true;
}

namespace {

// Fills `ev.slots` at positions 1 onward, one per argument record, and returns 0, or -1 after a
// failure. `gosub` makes text arguments use the integer category.
int Fetch(Engine& engine, int command, bool gosub) {
  Interpreter& interp = engine.interp;
  Evaluator& ev = engine.evaluator;
  const ScriptCode* code = interp.task->code;
  ev.failed = false;
  // Only the entries of the last fetch are set.
  for (uint32_t k = 1; k <= ev.fetchedCount; ++k) ev.present[ev.slots[k].parameter] = 0;
  ev.fetchedCount = 0;
  const auto records = code->ArgumentsOf(interp.instruction);
  const ExpressionForm* forms = code->FormsOf(interp.instruction);
  for (size_t k = 0; k < records.size(); ++k) {
    const ArgumentRecord& rec = records[k];
    const size_t position = k + 1;
    ArgumentSlot& slot = ev.slots[position];
    // The table's kind and check, kept with the record when the handler
    // fetches for the instruction's own command.
    const ExpressionForm* form = forms ? &forms[k] : nullptr;
    ParamKind kind;
    uint8_t check;
    // The form's cached kind and check are used only when it was made for this same command.
    // Otherwise they are looked up in the command table for `command`.
    if (form && form->opcode == command) {
      kind = form->kind;
      check = form->check;
    } else {
      const LoadedParameter* param = engine.commands.Parameter(command, rec.parameter);
      kind = param ? param->kind : ParamKind::kNone;
      check = param ? param->check : 0;
    }
    // Every field comes from this instruction: nothing of an earlier one
    // may reach its handler.
    slot.parameter = rec.parameter;
    slot.category = rec.category;
    slot.assignOp = rec.assignOp;
    slot.length = rec.length;
    slot.offset = rec.offset;
    slot.kind = kind;
    slot.value = 0;
    slot.textLength = 0;
    if (slot.text) slot.text[0] = '\0';
    slot.expression = nullptr;
    slot.form = nullptr;
    slot.ref = VariableRef{};
    ev.present[rec.parameter] = static_cast<uint8_t>(position);
    ev.fetchedCount = static_cast<uint32_t>(position);
    // A parameter of kind `kNone` is still marked present, but it is neither evaluated nor
    // checked.
    if (kind == ParamKind::kNone) continue;
    const uint8_t* expression;
    uint32_t length;
    if (form && form->usable) {
      // Its range was checked when the form was made.
      expression = code->expressions.data() + rec.offset;
      length = rec.length;
      slot.form = form;
    } else if (!RecordExpression(engine, rec, expression, length)) {
      return -1;
    }
    slot.expression = expression;
    switch (kind) {
      case ParamKind::kInteger:
        // Tries the compact form first; the bytecode run below is used when that does not give a
        // value.
        if (EvaluateFormInteger(engine, slot.form, rec.category, slot.value)) {
          // What the machine's last reference now holds, from the form: read
          // back at once it would wait for the stores just made.
          slot.ref = VariableRef{slot.form->lastVariable, 0, slot.form->lastReferenceOnly};
          break;
        }
        slot.value = EvaluateInteger(engine, rec.category, expression, length);
        // `ev.last` is the variable the expression referred to last, which the handler uses as its
        // reference.
        slot.ref = ev.last;
        if (ev.failed) return -1;
        break;
      case ParamKind::kString:
        // The slot's text buffer is allocated once and kept for later fetches.
        if (!slot.text) slot.text = std::make_unique<char[]>(kTextCapacity);
        // A form of text shape supplies its text directly, without running the bytecode.
        if (FormRuns(ev, slot.form) && slot.form->shape == FormShape::kText) {
          std::memcpy(slot.text.get(), slot.form->text, slot.form->textLength);
          slot.text[slot.form->textLength] = '\0';
          slot.textLength = slot.form->textLength;
          SettleForm(ev, *slot.form, TextCategory(gosub ? int{kCategoryInteger} : int{rec.category}), 0, 0.0);
          break;
        }
        slot.text[0] = '\0';
        slot.textLength = static_cast<uint32_t>(
            EvaluateString(engine, gosub ? int{kCategoryInteger} : int{rec.category}, slot.text.get(), expression, length));
        slot.ref = ev.last;
        if (ev.failed) return -1;
        break;
      case ParamKind::kLocated:
      case ParamKind::kNone:
        break;
    }
    // The check is applied to `slot.value`, which stays 0 for text arguments.
    if (check != 0 && !ApplyRangeCheck(engine, command, rec.parameter, check, slot.value)) return -1;
  }
  return 0;
}

}  // namespace

// Creates `kStringBufferCount` empty buffer pointers; `TakeBuffer` allocates each one on first
// use.
Evaluator::Evaluator() : buffers(kStringBufferCount) {}

// Returns 0 on success, 1 for a bad "0x" number, 2 for any other character. Only a lowercase "0x"
// starts hex, and reading stops at the first non-hex character: "0x1Fz" gives 31. More than 16 hex
// digits would overflow, so it returns 1.
int ParseNumberText(std::string_view text, bool& isReal, int64_t& integer, double& real) {
  isReal = false;
  integer = 0;
  real = 0.0;
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
    uint64_t v = 0;
    size_t digits = 0;
    for (size_t i = 2; i < text.size(); ++i) {
      const char c = text[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) break;
      v = v << 4 | static_cast<uint64_t>(d);
      ++digits;
    }
    if (digits == 0 || digits > 16) return 1;
    integer = static_cast<int64_t>(v);
    return 0;
  }
  bool dot = false;
  // Digits, '-' and '.' are allowed in any position. With a dot the text goes to `strtod`, which
  // stops at the first invalid character, so "1.2.3" gives 1.2.
  for (char c : text) {
    if (c == '.') {
      dot = true;
    } else if (!((c >= '0' && c <= '9') || c == '-')) {
      return 2;
    }
  }
  if (dot) {
    isReal = true;
    std::string copy(text);
    real = std::strtod(copy.c_str(), nullptr);
    return 0;
  }
  // A leading '-' is read, then digits up to the first non-digit, so "12-3" gives 12 and "" or "-"
  // gives 0. Overflow wraps modulo 2^64.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  integer = static_cast<int64_t>(negative ? 0 - v : v);
  return 0;
}

// The result is taken from `stack[0]`, the bottom of the stack. A real category runs in real
// arithmetic and then truncates. Failure is seen only through `ev.failed`.
int64_t EvaluateInteger(Engine& engine, int category, const uint8_t* expression, uint32_t length) {
  if (RealCategory(category)) {
    Run(engine, kCategoryReal, expression, length);
    return TruncateToInteger(engine.evaluator.stack[0].f);
  }
  Run(engine, kCategoryInteger, expression, length);
  return engine.evaluator.stack[0].i;
}

double EvaluateReal(Engine& engine, int category, const uint8_t* expression, uint32_t length) {
  if (RealCategory(category)) {
    Run(engine, kCategoryReal, expression, length);
    return engine.evaluator.stack[0].f;
  }
  Run(engine, kCategoryInteger, expression, length);
  return static_cast<double>(engine.evaluator.stack[0].i);
}

// Ignores the category and always runs in real arithmetic.
double EvaluateRealAlways(Engine& engine, int category, const uint8_t* expression, uint32_t length) {
  Run(engine, kCategoryReal, expression, length);
  return engine.evaluator.stack[0].f;
}

// A number result gives empty text and length 0. The caller's buffer receives the text plus a
// terminating NUL.
size_t EvaluateString(Engine& engine, int category, char* buffer, const uint8_t* expression, uint32_t length) {
  Run(engine, TextCategory(category), expression, length);
  const Evaluator& ev = engine.evaluator;
  const StackEntry& s = ev.stack[0];
  if (s.str == 0) return 0;
  const size_t n = ev.lengths[s.str];
  std::memcpy(buffer, ev.buffers[s.str].get(), n);
  buffer[n] = '\0';
  return n;
}

bool RecordExpression(Engine& engine, const ArgumentRecord& record, const uint8_t*& expression, uint32_t& length) {
  const ScriptCode* code = engine.interp.task->code;
  // The sum is done in 64 bits so that a large offset plus length cannot wrap past the pool-size
  // check. A bad record is reported, without location, as a read error of the script file.
  const uint64_t end = static_cast<uint64_t>(record.offset) + record.length;
  if (end > code->expressions.size()) {
    ReportErrorPlain(engine, kErrorFileRead, Fatal::kYes, ScriptFileName(code->number));
    engine.evaluator.failed = true;
    return false;
  }
  expression = code->expressions.data() + record.offset;
  length = record.length;
  return true;
}

// Tries the compact form, then the bytecode. A record outside the expression pool gives 0.
int64_t EvaluateRecordInteger(Engine& engine, const ArgumentRecord& record) {
  int64_t value;
  if (EvaluateFormInteger(engine, FormOf(engine, record), record.category, value)) return value;
  const uint8_t* expression;
  uint32_t length;
  if (!RecordExpression(engine, record, expression, length)) return 0;
  return EvaluateInteger(engine, record.category, expression, length);
}

// The context picks the arithmetic: `kInteger` truncates and widens back to double; `kAlwaysReal`
// and `kString` force real arithmetic.
double EvaluateRecordReal(Engine& engine, const ArgumentRecord& record, EvalContext context) {
  double value;
  if (EvaluateFormReal(engine, FormOf(engine, record), record.category, context, value)) return value;
  const uint8_t* expression;
  uint32_t length;
  if (!RecordExpression(engine, record, expression, length)) return 0.0;
  switch (context) {
    case EvalContext::kInteger:
      return static_cast<double>(EvaluateInteger(engine, record.category, expression, length));
    case EvalContext::kReal:
      return EvaluateReal(engine, record.category, expression, length);
    case EvalContext::kAlwaysReal:
    case EvalContext::kString:
      return EvaluateRealAlways(engine, record.category, expression, length);
  }
  return 0.0;
}

// Evaluates a fetched argument again at call time, for parameters that `Fetch` leaves unevaluated.
// A missing parameter, or one without an expression, gives `fallback`.
double EvaluateLocatedReal(Engine& engine, int parameter, EvalContext context, double fallback) {
  Evaluator& ev = engine.evaluator;
  if (!ev.Has(parameter)) return fallback;
  const ArgumentSlot& slot = ev.Arg(parameter);
  if (!slot.expression) return fallback;
  double value;
  if (EvaluateFormReal(engine, slot.form, slot.category, context, value)) return value;
  switch (context) {
    case EvalContext::kInteger:
      return static_cast<double>(EvaluateInteger(engine, slot.category, slot.expression, slot.length));
    case EvalContext::kReal:
      return EvaluateReal(engine, slot.category, slot.expression, slot.length);
    case EvalContext::kAlwaysReal:
    case EvalContext::kString:
      return EvaluateRealAlways(engine, slot.category, slot.expression, slot.length);
  }
  return fallback;
}

int64_t EvaluateLocatedInteger(Engine& engine, int parameter, int64_t fallback) {
  Evaluator& ev = engine.evaluator;
  if (!ev.Has(parameter)) return fallback;
  const ArgumentSlot& slot = ev.Arg(parameter);
  if (!slot.expression) return fallback;
  int64_t value;
  if (EvaluateFormInteger(engine, slot.form, slot.category, value)) return value;
  return EvaluateInteger(engine, slot.category, slot.expression, slot.length);
}

// Positions start at 1. An integer argument returns its fetched value; any other kind has its
// record evaluated now. A position outside the instruction's records gives 0.
int64_t PositionInteger(Engine& engine, size_t position) {
  const Interpreter& interp = engine.interp;
  const auto records = interp.task->code->ArgumentsOf(interp.instruction);
  if (position < 1 || position > records.size()) return 0;
  const ArgumentSlot& slot = engine.evaluator.slots[position];
  if (slot.kind == ParamKind::kInteger) return slot.value;
  return EvaluateRecordInteger(engine, records[position - 1]);
}

int FetchArguments(Engine& engine, Opcode command) { return Fetch(engine, static_cast<int>(command), false); }
int FetchGosubArguments(Engine& engine, Opcode command) { return Fetch(engine, static_cast<int>(command), true); }

// Runs at load time and builds one form per argument record. A record that points outside the pool
// keeps a default form.
void DecodeExpressions(ScriptCode& code, const CommandTable& commands, size_t tableSize) {
  code.forms.assign(code.arguments.size(), ExpressionForm{});
  code.formSteps.clear();
  code.formTexts.clear();
  const size_t poolSize = code.expressions.size();
  for (size_t k = 0; k < code.arguments.size(); ++k) {
    const ArgumentRecord& rec = code.arguments[k];
    if (static_cast<uint64_t>(rec.offset) + rec.length > poolSize) continue;
    const uint8_t* expression = code.expressions.data() + rec.offset;
    // Tries the full expression form first; an expression it cannot take is built as a text form.
    if (!BuildExpressionForm(expression, rec.length, tableSize, code.formSteps, code.forms[k])) {
      BuildTextForm(expression, rec.length, code.formTexts, code.forms[k]);
    }
  }
  for (size_t k = 0; k < code.arguments.size(); ++k) {
    code.forms[k].category = code.arguments[k].category;
    code.forms[k].assignOp = code.arguments[k].assignOp;
  }
  // `formsOf[i]` points at instruction i's first form, found from the offset of its first argument
  // record within `arguments`.
  code.formsOf.resize(code.firstArgument.size());
  for (size_t i = 0; i < code.firstArgument.size(); ++i) {
    ExpressionForm* forms = code.forms.data() + (code.firstArgument[i] - code.arguments.data());
    code.formsOf[i] = forms;
    const uint8_t opcode = code.instructions[i].opcode;
    for (size_t k = 0; k < code.instructions[i].argumentCount; ++k) {
      const LoadedParameter* param = commands.Parameter(opcode, code.firstArgument[i][k].parameter);
      forms[k].opcode = opcode;
      forms[k].kind = param ? param->kind : ParamKind::kNone;
      forms[k].check = param ? param->check : 0;
    }
  }
  // Step and text pointers are set only after every form is built, because `formSteps` and
  // `formTexts` may reallocate while they grow.
  for (ExpressionForm& form : code.forms) {
    if (!form.usable) continue;
    form.steps = code.formSteps.data() + form.first;
    form.text = code.formTexts.data() + form.textOffset;
  }
}

// While off, the H, v and V tokens fail without a report.
void SetVariableOperators(Engine& engine, bool on) { engine.evaluator.variableOperatorsOff = !on; }

}  // namespace korvas
