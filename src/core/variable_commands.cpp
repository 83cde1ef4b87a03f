// Variable commands: the declarations INT, FLT and STR, the assignment LET,
// the string and array command ARRAY and the variable query VAR_INFO.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "core/command_support.h"
#include "core/engine.h"
#include "core/expression_form_run.h"
#include "base/sjis.h"
#include "base/text_codec.h"

namespace korvas {
namespace {


// --- Shift-JIS character helpers ----------------------------------------------

size_t CharCount(std::string_view text) {
  // Each step advances by the byte length of the character that starts there, so a text made of
  // one single-byte and one double-byte character is 3 bytes long and counts 2.
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += SjisCharLength(text, i)) ++n;
  return n;
}

// Byte offset of character `index` (or the text size when beyond it).
size_t ByteOfChar(std::string_view text, size_t index) {
  size_t i = 0;
  // Walks `index` characters from the start and stops early at the end of the text. The std::min
  // keeps the result inside the text even if the last step would reach past its end.
  for (size_t c = 0; c < index && i < text.size(); ++c) i += SjisCharLength(text, i);
  return std::min(i, text.size());
}

// Full-width forms of the single-byte characters (code page 932): ASCII
// through the full-width Latin block, half-width katakana through a fixed
// table; built once from Unicode.
struct WidthTables {
  // Holds the two Shift-JIS bytes packed high byte first. For example, the entry for 'A' is the
  // code of its full-width form.
  std::array<uint16_t, 256> full{};          // single byte -> double-byte form, 0 none
  // Reverse of `full`, indexed by the packed two-byte code; 65536 entries cover every 16-bit
  // value.
  std::array<uint8_t, 65536> half{};         // double-byte form -> single byte, 0 none
};

// The function-local static is built by the lambda on the first call only. The language makes that
// first initialisation happen once even when several threads call at the same time.
const WidthTables& Widths() {
  static const WidthTables tables = [] {
    // One entry per byte from 0xA1 to 0xDF, 63 in all, indexed by the byte minus 0xA1.
    static constexpr uint16_t kKatakana[63] = {
        0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
        0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
        0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
        0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
        0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};
    WidthTables t;
    // Encodes a code point of at least 0x80 and below 0x10000 as UTF-8, using two bytes below
    // 0x800 and three above, then converts it with Utf8ToSjis. Only a two-byte result is kept;
    // anything else gives 0, so that character gets no table entry.
    auto encode = [](uint32_t cp) {
      std::string utf8;
      if (cp < 0x800) {
        utf8 = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
      } else {
        utf8 = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                static_cast<char>(0x80 | (cp & 0x3F))};
      }
      std::string sjis = Utf8ToSjis(utf8);
      return sjis.size() == 2 ? static_cast<uint16_t>(static_cast<uint8_t>(sjis[0]) << 8 | static_cast<uint8_t>(sjis[1]))
                              : uint16_t{0};
    };
    // Space maps to U+3000. Bytes 0x21 to 0x7E map to U+FF01 plus their offset from 0x21, so 'A'
    // (0x41) maps to U+FF21.
    t.full[' '] = encode(0x3000);
    for (int c = 0x21; c <= 0x7E; ++c) t.full[static_cast<size_t>(c)] = encode(0xFF01 + static_cast<uint32_t>(c - 0x21));
    // The single bytes 0xA1 to 0xDF take their code points from kKatakana.
    for (int c = 0xA1; c <= 0xDF; ++c) t.full[static_cast<size_t>(c)] = encode(kKatakana[c - 0xA1]);
    // Builds the reverse table in ascending byte order. When two single bytes share one
    // double-byte form, the lowest byte keeps it, because a filled slot is never overwritten.
    for (int c = 0; c < 256; ++c) {
      if (t.full[static_cast<size_t>(c)] && !t.half[t.full[static_cast<size_t>(c)]]) {
        t.half[t.full[static_cast<size_t>(c)]] = static_cast<uint8_t>(c);
      }
    }
    return t;
  }();
  return tables;
}

// Only single-byte characters that have a table entry are replaced. Double-byte characters and
// unmapped bytes are copied unchanged.
std::string ToFullWidth(std::string_view text) {
  const WidthTables& t = Widths();
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t n = SjisCharLength(text, i);
    const uint16_t full = n == 1 ? t.full[static_cast<uint8_t>(text[i])] : 0;
    if (full) {
      out.push_back(static_cast<char>(full >> 8));
      out.push_back(static_cast<char>(full & 0xFF));
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

// Only a two-byte character whose code has a reverse entry becomes one byte. Everything else is
// copied as it is, so the output is never longer than the input.
std::string ToHalfWidth(std::string_view text) {
  const WidthTables& t = Widths();
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t n = SjisCharLength(text, i);
    uint8_t half = 0;
    if (n == 2) half = t.half[static_cast<uint8_t>(text[i]) << 8 | static_cast<uint8_t>(text[i + 1])];
    if (half) {
      out.push_back(static_cast<char>(half));
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

enum class Case : uint8_t { kUpper, kLower };
enum class Letters : uint8_t { kAscii, kMultiByte };

// Case mapping; the multi-byte rules of code page 932 also map the
// full-width Latin (0x8260-0x8279 / 0x8281-0x829A) and Greek
// (0x839F-0x83B6 / 0x83BF-0x83D6) letters.
std::string MapCase(std::string_view text, Case to, Letters letters) {
  // Works on a copy in place. Every mapping keeps a character's byte length, so the offsets stay
  // valid.
  std::string out(text);
  for (size_t i = 0; i < out.size();) {
    const size_t n = SjisCharLength(out, i);
    if (n == 1) {
      // Every single-byte character goes through AsciiUpper or AsciiLower, whichever Letters value
      // is chosen.
      out[i] = to == Case::kUpper ? AsciiUpper(out[i]) : AsciiLower(out[i]);
    } else if (letters == Letters::kMultiByte) {
      const uint16_t c = static_cast<uint16_t>(static_cast<uint8_t>(out[i]) << 8 | static_cast<uint8_t>(out[i + 1]));
      uint16_t m = c;
      if (to == Case::kUpper) {
        // Lower to upper subtracts a fixed distance: 0x8281 becomes 0x8260, and Greek 0x83BF
        // becomes 0x839F. Codes outside both ranges keep m equal to c.
        if (c >= 0x8281 && c <= 0x829A) m = static_cast<uint16_t>(c - 0x21);
        if (c >= 0x83BF && c <= 0x83D6) m = static_cast<uint16_t>(c - 0x20);
      } else {
        if (c >= 0x8260 && c <= 0x8279) m = static_cast<uint16_t>(c + 0x21);
        if (c >= 0x839F && c <= 0x83B6) m = static_cast<uint16_t>(c + 0x20);
      }
      // Writes the two bytes back even when m equals c; the bytes are then unchanged.
      out[i] = static_cast<char>(m >> 8);
      out[i + 1] = static_cast<char>(m & 0xFF);
    }
    i += n;
  }
  return out;
}

// Appends to a stored text without passing the length an evaluated value can
// have, cutting at a character boundary.
void AppendBounded(std::string& text, std::string_view more) {
  // Appends first, then, only if the text is too long, finds the end of the last character that
  // fits whole. Example: with a limit of 10, a double-byte character starting at byte 9 fails the
  // test (9 + 2 > 10), so the text is cut to 9 bytes.
  text.append(more);
  if (text.size() <= static_cast<size_t>(kMaxTextLength)) return;
  size_t keep = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = SjisCharLength(text, i);
    if (i + n > static_cast<size_t>(kMaxTextLength)) break;
    i += n;
    keep = i;
  }
  text.resize(keep);
}

// --- declarations ------------------------------------------------------------

// Argument position 1 names the variable with its dimensions written as
// subscripts (evaluated in declaration mode); position 2 gives the initial
// value in the command's context. Both are read by position and evaluated
// here, whatever kinds the title's command table gives their parameters.
int Declare(Engine& engine, VarType type) {
  // Returns -1 on any evaluation or creation failure and 0 on success, as the other handlers do.
  Evaluator& ev = engine.evaluator;
  Interpreter& interp = engine.interp;
  const auto records = interp.task->code->ArgumentsOf(interp.instruction);
  // With no argument records, nothing is declared and the command succeeds.
  if (records.empty()) return 0;
  const uint8_t* expression;
  uint32_t length;
  if (!RecordExpression(engine, records[0], expression, length)) return -1;
  // Declaration mode is switched off again before `failed` is checked, so a failed evaluation does
  // not leave the evaluator in that mode.
  ev.declarationMode = true;
  EvaluateInteger(engine, records[0].category, expression, length);
  ev.declarationMode = false;
  if (ev.failed) return -1;
  // ev.last.number is the variable number found by evaluating the name.
  const int32_t number = ev.last.number;
  std::array<int64_t, kMaxDimensions> dims{};
  const int dimCount = ev.declDimCount;
  // Keeps the collected subscripts in a local array, independent of the evaluator's state while
  // the initial value is evaluated.
  std::copy_n(ev.declDims.begin(), dimCount, dims.begin());

  // Without a second record, the variable gets InitialValue's defaults. A string initial value is
  // a view into the stack buffer `text`; CreateVariable copies it into each element.
  InitialValue initial;
  char text[kTextCapacity];
  text[0] = '\0';
  if (records.size() >= 2) {
    const ArgumentRecord& value = records[1];
    if (!RecordExpression(engine, value, expression, length)) return -1;
    switch (type) {
      case VarType::kInteger:
        initial.integer = EvaluateInteger(engine, value.category, expression, length);
        break;
      case VarType::kReal:
        initial.real = EvaluateReal(engine, value.category, expression, length);
        break;
      case VarType::kString:
        // EvaluateString returns the number of bytes it wrote into `text`.
        initial.text = std::string_view(text, EvaluateString(engine, value.category, text, expression, length));
        break;
      case VarType::kNone:
        break;
    }
    if (ev.failed) return -1;
  }
  // CreateVariable replaces whatever the number held before, so declaring the same number again
  // discards its old values.
  return CreateVariable(engine, number, type, std::span<const int64_t>(dims.data(), static_cast<size_t>(dimCount)),
                        initial)
             ? 0
             : -1;
}

// --- ARRAY ---------------------------------------------------------------------

constexpr const char* kResizeNotOneDimension =
    "配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。";
// Shown by HandleArray when the resize computation gives zero or less.
constexpr const char* kResizeBadSize = "変更後の配列サイズが不正です。";
constexpr const char* kInsertNotOneDimension =
    "配列挿入処理をしようとしましたが、この変数は１次元配列ではありません。";
constexpr const char* kDeleteNotOneDimension =
    "配列削除処理をしようとしましたが、この変数は１次元配列ではありません。";

// Destination() is the target when one was given. Otherwise operations write back into the source,
// so later operations in the same command see the earlier results.
struct ArrayContext {
  Engine& engine;
  VariableRef source;
  VariableRef target;
  bool hasTarget = false;

  VarType SourceType() { return TypeOf(engine, source.number); }
  VarType TargetType() { return TypeOf(engine, target.number); }
  const VariableRef& Destination() { return hasTarget ? target : source; }
  // Copies the text. A store to the destination, which may be the source itself, or the next
  // system-variable read through the shared scratch text, can change what ReadString's view points
  // at.
  std::string SourceText() { return std::string(ReadString(engine, source.number, source.element)); }
};

// Start and count of a substring operation, in characters; false (reported)
// when the text has not enough characters.
bool SubstringBounds(Engine& engine, std::string_view text, ErrorNumber beyondError, ErrorNumber shortError, size_t& from, size_t& to) {
  Evaluator& ev = engine.evaluator;
  const size_t chars = CharCount(text);
  const int64_t start = ev.Int(kArrayStart, 1);
  const size_t s = start < 2 ? 0 : static_cast<size_t>(start - 1);
  if (s > chars) {
    ReportErrorNoArgs(engine, beyondError, Fatal::kYes);
    return false;
  }
  const int64_t wanted = ev.Has(kArrayCount) ? ev.Int(kArrayCount) : static_cast<int64_t>(chars - s);
  const size_t count = wanted < 0 ? 0 : static_cast<size_t>(wanted);
  if (count > chars - s) {
    ReportErrorNoArgs(engine, shortError, Fatal::kYes);
    return false;
  }
  from = ByteOfChar(text, s);
  to = ByteOfChar(text, s + count);
  return true;
}

// The source must be a string, and so must the target when one is given; otherwise a fatal error
// is reported.
bool RequireStrings(ArrayContext& a) {
  if (a.SourceType() != VarType::kString || (a.hasTarget && a.TargetType() != VarType::kString)) {
    ReportErrorNoArgs(a.engine, kErrorNotStringVariable, Fatal::kYes);
    return false;
  }
  return true;
}

// Only number-to-string and string-to-number are accepted, and only with a target. Same-type,
// numeric-to-numeric and untyped pairs are refused.
bool Convert(ArrayContext& a) {
  Engine& engine = a.engine;
  const VarType from = a.SourceType();
  const VarType to = a.hasTarget ? a.TargetType() : VarType::kNone;
  const bool sourceNumeric = from == VarType::kInteger || from == VarType::kReal;
  const bool targetNumeric = to == VarType::kInteger || to == VarType::kReal;
  if (!a.hasTarget || from == VarType::kNone || to == VarType::kNone || from == to ||
      (sourceNumeric && targetNumeric)) {
    ReportErrorNoArgs(engine, kErrorConversion, Fatal::kYes);
    return false;
  }
  if (from == VarType::kInteger) {
    return StoreText(engine, a.target, std::to_string(ReadInteger(engine, a.source.number, a.source.element)));
  }
  if (from == VarType::kReal) {
    char text[512];
    // "%f" writes six decimals, so 1.5 becomes "1.500000". A failed or truncated format stores an
    // empty text.
    int n = std::snprintf(text, sizeof text, "%f", ReadReal(engine, a.source.number, a.source.element));
    return StoreText(engine, a.target, std::string_view(text, n > 0 && n < 512 ? static_cast<size_t>(n) : 0));
  }
  bool isReal;
  int64_t integer;
  double real;
  // A nonzero result means the text is not a number. Otherwise isReal chooses whether the target
  // receives the real or the integer result.
  if (ParseNumberText(a.SourceText(), isReal, integer, real) != 0) {
    ReportErrorNoArgs(engine, kErrorNotANumber, Fatal::kYes);
    return false;
  }
  return isReal ? StoreRealNumber(engine, a.target, real) : StoreNumber(engine, a.target, integer);
}

// The one-dimensional variable of a resize, insert or delete; null (the
// message shown) when the source has another shape.
Variable* OneDimensional(ArrayContext& a, const char* message) {
  // System variables (numbers below kFirstUserVariable) never qualify.
  Variable* v = a.source.number >= kFirstUserVariable ? a.engine.variables.Find(a.source.number) : nullptr;
  if (!v || v->dimCount != 1) {
    ShowSystemMessage(a.engine, message);
    return nullptr;
  }
  return v;
}

// The caller has already checked 0 < size <= kMaxElements. Existing elements up to the new size
// are kept, and added ones start at zero or empty text. dims[0] and count are updated to match.
void ResizeStorage(Variable& v, int64_t size) {
  const size_t n = static_cast<size_t>(size);
  switch (v.type) {
    case VarType::kInteger: v.ints.resize(n, 0); break;
    case VarType::kReal: v.reals.resize(n, 0.0); break;
    case VarType::kString: v.strings.resize(n); break;
    case VarType::kNone: break;
  }
  v.dims[0] = static_cast<int32_t>(size);
  v.count = size;
}

template <class T>
void ShiftUp(std::vector<T>& items, size_t k) {
  // The length does not change: elements from k onward move up one place, the last one drops off,
  // and slot k is reset. {1,2,3} with k = 1 becomes {1,0,2}.
  std::move_backward(items.begin() + static_cast<ptrdiff_t>(k), items.end() - 1, items.end());
  items[k] = T{};
}

template <class T>
void ShiftDown(std::vector<T>& items, size_t k) {
  // The length does not change: elements after k move down one place, and the last slot is reset.
  // {1,2,3} with k = 0 becomes {2,3,0}.
  std::move(items.begin() + static_cast<ptrdiff_t>(k) + 1, items.end(), items.begin() + static_cast<ptrdiff_t>(k));
  items.back() = T{};
}

}  // namespace

// INT, FLT and STR share Declare and differ only in the type passed.
int HandleInt(Engine& engine) { return Declare(engine, VarType::kInteger); }
int HandleFlt(Engine& engine) { return Declare(engine, VarType::kReal); }
int HandleStr(Engine& engine) { return Declare(engine, VarType::kString); }

namespace {

// LET on a numeric user variable named plainly, with a value that has a
// compact form: the destination is known without running the target, and
// the value runs as its form. False: the general path must run.
bool LetByForms(Engine& engine, const ExpressionForm* forms) {
  // forms[0] describes the assignment target and forms[1] the value. Returning false makes
  // HandleLet evaluate the argument records instead.
  const ExpressionForm& target = forms[0];
  const ExpressionForm& value = forms[1];
  const auto op = static_cast<AssignOperator>(target.assignOp);
  const bool plain = target.usable && target.count == 1 &&
                     (target.shape == FormShape::kValue ||
                      (target.shape == FormShape::kConstant && target.lastReferenceOnly));
  if (!plain || target.lastVariable < kFirstUserVariable || !forms[1].usable) return false;
  // lastVariable was checked above to be a user variable number, and it indexes the table
  // directly.
  Variable& var = engine.variables.table[static_cast<size_t>(target.lastVariable)];
  switch (var.type) {
    case VarType::kInteger: {
      int64_t v;
      if (RealCategory(value.category)) {
        if (!EvaluateFormInteger(engine, &forms[1], value.category, v)) return false;
      } else {
        // The common case, inline: integer arithmetic on an integer.
        if (!FormRuns(engine.evaluator, &forms[1]) || !RunForm(engine, forms[1], v)) return false;
        SettleForm(engine.evaluator, forms[1], kCategoryInteger, v, 0.0);
      }
      // Only element 0 is written, combined with its old value by the target's assignment
      // operator. A variable with no elements is still treated as handled.
      if (var.count > 0) var.ints[0] = CombineInteger(op, var.ints[0], v);
      return true;
    }
    case VarType::kReal: {
      double v;
      if (!EvaluateFormReal(engine, &forms[1], value.category, EvalContext::kAlwaysReal, v)) return false;
      if (var.count > 0) var.reals[0] = CombineReal(op, var.reals[0], v);
      return true;
    }
    case VarType::kString:
    case VarType::kNone:
      // String and untyped variables always fall back to the general path.
      return false;
  }
  return false;
}

}  // namespace

// The compact forms are tried first. If they are absent or decline, the target record is evaluated
// to obtain the variable number and element in ev.last.
int HandleLet(Engine& engine) {
  Interpreter& interp = engine.interp;
  Evaluator& ev = engine.evaluator;
  const ScriptCode* code = interp.task->code;
  if (const ExpressionForm* forms = code->FormsOf(interp.instruction)) {
    if (LetByForms(engine, forms)) return 0;
  }
  const auto records = code->ArgumentsOf(interp.instruction);
  const ArgumentRecord& target = records[0];
  const ArgumentRecord& value = records[1];
  EvaluateRecordInteger(engine, target);
  if (ev.failed) return -1;
  const VariableRef ref = ev.last;
  const auto op = static_cast<AssignOperator>(target.assignOp);

  // System variables go through StoreString or StoreInteger by the type TypeOf reports; real and
  // untyped system numbers also take the integer route.
  if (ref.number < kFirstUserVariable) {
    switch (TypeOf(engine, ref.number)) {
      case VarType::kString: {
        const uint8_t* expression;
        uint32_t length;
        if (!RecordExpression(engine, value, expression, length)) return -1;
        char text[kTextCapacity];
        text[0] = '\0';
        size_t n = EvaluateString(engine, value.category, text, expression, length);
        if (ev.failed) return -1;
        return StoreString(engine, ref.number, ref.element, std::string_view(text, n)) ? 0 : -1;
      }
      case VarType::kReal:
      case VarType::kInteger:
      case VarType::kNone: {
        const int64_t v = EvaluateRecordInteger(engine, value);
        if (ev.failed) return -1;
        return StoreInteger(engine, ref.number, ref.element, v) ? 0 : -1;
      }
    }
    return -1;
  }

  Variable& var = engine.variables.table[static_cast<size_t>(ref.number)];
  // An element outside the variable still has its value evaluated, with its failures reported, but
  // nothing is stored, and the command succeeds.
  const bool inside = ref.element >= 0 && ref.element < var.count;
  switch (var.type) {
    case VarType::kInteger: {
      const int64_t v = EvaluateRecordInteger(engine, value);
      if (ev.failed) return -1;
      if (inside) {
        int64_t& slot = var.ints[static_cast<size_t>(ref.element)];
        slot = CombineInteger(op, slot, v);
      }
      return 0;
    }
    case VarType::kReal: {
      const double v = EvaluateRecordReal(engine, value, EvalContext::kAlwaysReal);
      if (ev.failed) return -1;
      if (inside) {
        double& slot = var.reals[static_cast<size_t>(ref.element)];
        slot = CombineReal(op, slot, v);
      }
      return 0;
    }
    case VarType::kString: {
      // Strings accept only the operators up to kOperatorAdd. Assignment replaces the text; the
      // adding operator appends, bounded by kMaxTextLength.
      if (op > kOperatorAdd) {
        ReportErrorNoArgs(engine, kErrorVariableType, Fatal::kYes);
        return -1;
      }
      const uint8_t* expression;
      uint32_t length;
      if (!RecordExpression(engine, value, expression, length)) return -1;
      char text[kTextCapacity];
      text[0] = '\0';
      size_t n = EvaluateString(engine, value.category, text, expression, length);
      if (ev.failed) return -1;
      if (inside) {
        std::string& slot = var.strings[static_cast<size_t>(ref.element)];
        if (op == kOperatorAssign) {
          slot.assign(text, n);
        } else {
          AppendBounded(slot, std::string_view(text, n));
        }
      }
      return 0;
    }
    case VarType::kNone:
      ReportErrorNoArgs(engine, kErrorVariableType, Fatal::kYes);
      return -1;
  }
  return -1;
}

// Operations run in a fixed order: convert, substring, remove, text mappings, resize, insert,
// delete. Several may appear in one command. A missing source ends the command with 0 unless the
// evaluator failed.
int HandleArray(Engine& engine) {
  Evaluator& ev = engine.evaluator;
  if (FetchArguments(engine, Opcode::ARRAY) != 0) return -1;
  ArrayContext a{engine, {}, {}, false};
  if (!DestinationVariable(engine, kArraySource, a.source)) return ev.failed ? -1 : 0;
  if (ev.Has(kArrayTarget)) {
    if (!DestinationVariable(engine, kArrayTarget, a.target)) return -1;
    a.hasTarget = true;
  }

  if (ev.Has(kArrayConvert) && !Convert(a)) return -1;
  if (ev.Has(kArraySubstring)) {
    if (!RequireStrings(a)) return -1;
    const std::string text = a.SourceText();
    size_t from, to;
    if (!SubstringBounds(engine, text, kErrorSubstringStart, kErrorSubstringShort, from, to)) return -1;
    if (!StoreText(engine, a.Destination(), std::string_view(text).substr(from, to - from))) return -1;
  }
  if (ev.Has(kArrayRemove)) {
    if (!RequireStrings(a)) return -1;
    const std::string text = a.SourceText();
    size_t from, to;
    if (!SubstringBounds(engine, text, kErrorRemoveStart, kErrorRemoveShort, from, to)) return -1;
    if (!StoreText(engine, a.Destination(), text.substr(0, from) + text.substr(to))) return -1;
  }
  struct TextOperation {
    int parameter;
    std::string (*apply)(std::string_view);
  };
  // The lambdas capture nothing, so they convert to plain function pointers. With a target, each
  // operation present reads the unchanged source, so the target keeps only the last one's result.
  static constexpr TextOperation kTextOperations[] = {
      {kArrayFullWidth, ToFullWidth},
      {kArrayHalfWidth, ToHalfWidth},
      {kArrayUpper, [](std::string_view t) { return MapCase(t, Case::kUpper, Letters::kAscii); }},
      {kArrayUpperMultiByte, [](std::string_view t) { return MapCase(t, Case::kUpper, Letters::kMultiByte); }},
      {kArrayLower, [](std::string_view t) { return MapCase(t, Case::kLower, Letters::kAscii); }},
      {kArrayLowerMultiByte, [](std::string_view t) { return MapCase(t, Case::kLower, Letters::kMultiByte); }},
  };
  for (const TextOperation& op : kTextOperations) {
    if (!ev.Has(op.parameter)) continue;
    if (!RequireStrings(a)) return -1;
    if (!StoreText(engine, a.Destination(), op.apply(a.SourceText()))) return -1;
  }

  if (ev.Has(kArrayResize)) {
    Variable* v = OneDimensional(a, kResizeNotOneDimension);
    if (!v) return -1;
    const ArgumentSlot& slot = ev.Arg(kArrayResize);
    // Operators beyond kLastSettingOperator are treated as plain assignment. The new size comes
    // from combining the current element count with the slot's value.
    const int op = slot.assignOp <= kLastSettingOperator ? int{slot.assignOp} : int{kOperatorAssign};
    const int64_t size = ApplyOperator(op, v->count, slot.value);
    if (size <= 0) {
      ShowSystemMessage(engine, kResizeBadSize);
      return -1;
    }
    if (size > kMaxElements) {
      ReportError(engine, kErrorArrayTooLarge, Fatal::kYes, kMaxElements);
      return -1;
    }
    ResizeStorage(*v, size);
  }
  if (ev.Has(kArrayInsert)) {
    Variable* v = OneDimensional(a, kInsertNotOneDimension);
    if (!v) return -1;
    const int64_t k = ev.Int(kArrayInsert);
    // An index outside the array is ignored without an error.
    if (k >= 0 && k < v->count) {
      switch (v->type) {
        case VarType::kInteger: ShiftUp(v->ints, static_cast<size_t>(k)); break;
        case VarType::kReal: ShiftUp(v->reals, static_cast<size_t>(k)); break;
        case VarType::kString: ShiftUp(v->strings, static_cast<size_t>(k)); break;
        case VarType::kNone: break;
      }
    }
  }
  if (ev.Has(kArrayDelete)) {
    Variable* v = OneDimensional(a, kDeleteNotOneDimension);
    if (!v) return -1;
    const int64_t k = ev.Int(kArrayDelete);
    if (k >= 0 && k < v->count) {
      switch (v->type) {
        case VarType::kInteger: ShiftDown(v->ints, static_cast<size_t>(k)); break;
        case VarType::kReal: ShiftDown(v->reals, static_cast<size_t>(k)); break;
        case VarType::kString: ShiftDown(v->strings, static_cast<size_t>(k)); break;
        case VarType::kNone: break;
      }
    }
  }
  return 0;
}

// Both the subject and the result variable must be given; if either is missing, the command ends
// with 0 unless the evaluator failed. Only the first query present is answered, in the order
// written below.
int HandleVarInfo(Engine& engine) {
  Evaluator& ev = engine.evaluator;
  if (FetchArguments(engine, Opcode::VAR_INFO) != 0) return -1;
  VariableRef subject, out;
  if (!DestinationVariable(engine, kVarInfoVariable, subject)) return ev.failed ? -1 : 0;
  if (!DestinationVariable(engine, kVarInfoResult, out)) return ev.failed ? -1 : 0;
  const Variable* v = engine.variables.Find(subject.number);
  const VarType type = TypeOf(engine, subject.number);
  const int dimCount = v ? v->dimCount : 0;

  auto store = [&](int64_t value) { return StoreNumber(engine, out, value) ? 0 : -1; };
  // Stores the numeric value of the VarType enumerator.
  if (ev.Has(kVarInfoType)) return store(static_cast<int64_t>(type));
  if (ev.Has(kVarInfoFirstCharWidth)) {
    const std::string_view text = ReadString(engine, subject.number, subject.element);
    if (text.empty()) {
      ReportError(engine, kErrorEmptyText, Fatal::kYes, CommandNameOf(engine, Opcode::VAR_INFO),
                  engine.commands.ParameterName(static_cast<int>(Opcode::VAR_INFO), kVarInfoFirstCharWidth));
      return -1;
    }
    // The result is 2 when the first byte is a Shift-JIS lead byte and 1 otherwise.
    return store(IsSjisLeadByte(text[0]) ? 2 : 1);
  }
  if (ev.Has(kVarInfoDimensionCount)) return store(dimCount);
  for (int k = 0; k < kMaxDimensions; ++k) {
    // Asking for a dimension beyond the variable's dimension count gives 0.
    if (ev.Has(kVarInfoDimension1 + k)) return store(v && k < dimCount ? v->dims[static_cast<size_t>(k)] : 0);
  }
  if (ev.Has(kVarInfoLength)) {
    if (type != VarType::kString) {
      ReportErrorNoArgs(engine, kErrorNotStringVariable, Fatal::kYes);
      return -1;
    }
    return store(static_cast<int64_t>(CharCount(ReadString(engine, subject.number, subject.element))));
  }
  if (ev.Has(kVarInfoFind)) {
    if (!v || type == VarType::kNone || subject.number < kFirstUserVariable) return store(0);
    // The search runs from the clamped start up to the first dimension (or the element count for a
    // scalar), never past count. It stores the first matching index, -1 when none matches, and 0
    // for system or untyped variables.
    const int64_t size = dimCount > 0 ? v->dims[0] : v->count;
    const int64_t from = std::max<int64_t>(0, ev.Int(kVarInfoFindFrom));
    for (int64_t i = from; i < size && i < v->count; ++i) {
      const size_t k = static_cast<size_t>(i);
      bool match = false;
      switch (type) {
        case VarType::kInteger: match = v->ints[k] == ev.Int(kVarInfoFindInteger); break;
        case VarType::kReal: match = v->reals[k] == static_cast<double>(ev.Int(kVarInfoFindReal)); break;
        case VarType::kString: match = v->strings[k] == ev.TextOf(kVarInfoFindText); break;
        case VarType::kNone: break;
      }
      if (match) return store(i);
    }
    return store(-1);
  }
  // With no query present, nothing is stored.
  return 0;
}

}  // namespace korvas
