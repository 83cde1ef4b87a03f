// Math commands: MATH (functions, random numbers, CRC-32) and
// VIEW_TRANSFORM (a position and scale pair from two parameter arrays).
#include <cmath>
#include <cstdlib>

#include "core/command_support.h"
#include "core/engine.h"

namespace korvas {
namespace {

// HandleMath starts from kReal; only an integer-category abs, the random choice and CRC-32 switch
// to kInteger.
enum class Result : uint8_t { kNone, kInteger, kReal };

// The functions of MATH, in the order their selectors are tested.
enum class Function : uint8_t { kSin, kCos, kTan, kAsin, kAcos, kSinh, kCosh, kTanh, kAtan, kAtan2, kSqrt, kAbs,
                                kExp, kLog, kLog10, kPow, kRandom, kCrc32 };

// Pairs a MATH parameter number with the function it selects.
struct Selector {
  int parameter;
  Function function;
};

// HandleMath takes the first entry whose parameter is present, so this order decides ties: given
// both the sin and cos parameters, sin runs.
constexpr Selector kSelectors[] = {
    {kMathSin, Function::kSin},     {kMathCos, Function::kCos},       {kMathTan, Function::kTan},
    {kMathAsin, Function::kAsin},   {kMathAcos, Function::kAcos},     {kMathSinh, Function::kSinh},
    {kMathCosh, Function::kCosh},   {kMathTanh, Function::kTanh},     {kMathAtan, Function::kAtan},
    {kMathAtan2, Function::kAtan2}, {kMathSqrt, Function::kSqrt},     {kMathAbs, Function::kAbs},
    {kMathExp, Function::kExp},     {kMathLog, Function::kLog},       {kMathLog10, Function::kLog10},
    {kMathPow, Function::kPow},     {kMathRandom, Function::kRandom}, {kMathCrc32, Function::kCrc32},
};

}  // namespace

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, starting from all ones and inverted at
// the end. 0u - (crc & 1u) is all ones only when the low bit is set, so the polynomial is XORed in
// only then. An empty input returns 0.
uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

int HandleMath(Engine& engine) {
  Evaluator& ev = engine.evaluator;
  if (FetchArguments(engine, Opcode::MATH) != 0) return -1;
  const Selector* chosen = nullptr;
  for (const Selector& s : kSelectors) {
    if (ev.Has(s.parameter)) {
      chosen = &s;
      break;
    }
  }
  // With no function parameter the command does nothing and the task goes on.
  if (!chosen) return 0;
  VariableRef out;
  // A missing destination ends the turn only if evaluation failed; otherwise the command is
  // skipped.
  if (!DestinationVariable(engine, kMathResult, out)) return ev.failed ? -1 : 0;

  // The lambdas evaluate lazily, so each function reads only the arguments it uses.
  auto x = [&] { return EvaluateLocatedReal(engine, kMathX, EvalContext::kReal); };
  auto y = [&] { return EvaluateLocatedReal(engine, kMathY, EvalContext::kReal); };
  auto xAlways = [&] { return EvaluateLocatedReal(engine, kMathX, EvalContext::kAlwaysReal); };
  double real = 0.0;
  int64_t integer = 0;
  Result result = Result::kReal;
  switch (chosen->function) {
    case Function::kSin: real = std::sin(xAlways()); break;
    case Function::kCos: real = std::cos(xAlways()); break;
    case Function::kTan: real = std::tan(x()); break;
    case Function::kAsin: real = std::asin(x()); break;
    case Function::kAcos: real = std::acos(x()); break;
    case Function::kSinh: real = std::sinh(x()); break;
    case Function::kCosh: real = std::cosh(x()); break;
    case Function::kTanh: real = std::tanh(x()); break;
    case Function::kAtan: real = std::atan(x()); break;
    case Function::kAtan2: {
      // Storing x first fixes the order x then y, since C++ leaves the order of call arguments
      // unspecified.
      const double a = x();
      real = std::atan2(a, y());
      break;
    }
    case Function::kSqrt: real = std::sqrt(x()); break;
    case Function::kAbs:
      // Only an integer-category x takes the integer path, with negatives passed through WrapNeg.
      // Any other x, or an absent one, takes fabs of its real value.
      if (ev.Has(kMathX) && ev.Arg(kMathX).category == kCategoryInteger) {
        const int64_t v = EvaluateLocatedInteger(engine, kMathX);
        integer = v < 0 ? WrapNeg(v) : v;
        result = Result::kInteger;
      } else {
        real = std::fabs(x());
      }
      break;
    case Function::kExp: real = std::exp(x()); break;
    case Function::kLog: real = std::log(x()); break;
    case Function::kLog10: real = std::log10(x()); break;
    case Function::kPow: {
      const double a = x();
      real = std::pow(a, y());
      break;
    }
    case Function::kRandom: {
      int64_t low = EvaluateLocatedInteger(engine, kMathX);
      int64_t high = EvaluateLocatedInteger(engine, kMathY);
      // The bounds may come in either order: x=10, y=3 draws from 3..10.
      if (low > high) std::swap(low, high);
      // Unsigned arithmetic: 3..10 gives span 8 and a result of 3 + r % 8. The full int64 range
      // wraps span to 0, and then the raw draw is added to low.
      const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
      const uint64_t r = engine.interp.random();
      integer = static_cast<int64_t>(static_cast<uint64_t>(low) + (span == 0 ? r : r % span));
      result = Result::kInteger;
      break;
    }
    case Function::kCrc32:
      integer = Crc32(ev.TextOf(kMathText));
      result = Result::kInteger;
      break;
  }
  // Any evaluation failure ends the turn before anything is stored.
  if (ev.failed) return -1;
  const bool ok = result == Result::kInteger ? StoreNumber(engine, out, integer) : StoreRealNumber(engine, out, real);
  return ok ? 0 : -1;
}

int HandleViewTransform(Engine& engine) {
  Evaluator& ev = engine.evaluator;
  if (FetchArguments(engine, Opcode::VIEW_TRANSFORM) != 0) return -1;
  // Both arrays must be named, or the command does nothing.
  if (!ev.Has(kViewTransformIntegerArray) || !ev.Has(kViewTransformRealArray)) return 0;
  VariableRef ints, reals;
  if (!DestinationVariable(engine, kViewTransformIntegerArray, ints)) return -1;
  if (!DestinationVariable(engine, kViewTransformRealArray, reals)) return -1;
  auto I = [&](int k) { return static_cast<double>(ReadInteger(engine, ints.number, k)); };
  auto R = [&](int k) { return ReadReal(engine, reals.number, k); };

  double r31, r32, r33, r34;
  // With integer element 7 set, positions are offsets from R(13) and R(14), and the scales are
  // R(16) and R(17) themselves. For example, R13=50, R18=20 and R16=200 give r31 = 50 - 40 = 10.
  if (I(7) != 0) {
    r31 = R(13) - R(18) * R(16) / 100;
    r32 = R(14) - R(19) * R(17) / 100;
    r33 = R(16);
    r34 = R(17);
  } else {
    // p and q are percentages. v and w are 2 raised to an exponent in hundredths: an exponent sum
    // of 100 gives 2, and 0 gives 1.
    const double p = R(20) / 100, q = R(21) / 100, n = R(5) + R(30);
    const double v = std::exp2((n + R(27) - R(8)) / 100);
    double w = std::exp2((n + R(27) - R(15)) / 100);
    double x = I(5) / 2 + R(11) * p + v * (R(6) - R(9) - p * (R(3) + R(28)));
    double y = I(6) / 2 + R(12) * q + v * (R(7) - R(10) - q * (R(4) + R(29)));
    // The extra terms apply only when integer elements 1 and 2 differ. Element 4 then chooses
    // whether w is recomputed from R(24) and whether offsets R(22)..R(26) join in.
    if (I(1) != I(2)) {
      x += v * R(9);
      y += v * R(10);
      if (I(4) != 0) {
        w = std::exp2((n + R(27) - R(24)) / 100);
        x += w * (p * (R(13) + R(22)) - R(18) - R(25));
        y += w * (q * (R(14) + R(23)) - R(19) - R(26));
      } else {
        x += w * (p * R(13) - R(18));
        y += w * (q * R(14) - R(19));
      }
    }
    r31 = x + w * R(18) * (100 - R(16)) / 100;
    r32 = y + w * R(19) * (100 - R(17)) / 100;
    r33 = w * R(16);
    r34 = w * R(17);
  }

  // Results go straight into elements 31..34 of the real array's variable. Elements past its count
  // are skipped, so a 33-element array receives only 31 and 32. An integer array stores truncated
  // values. A text or untyped array reports a fatal error for each element in range, and the
  // command returns -1.
  Variable* out = engine.variables.Find(reals.number);
  bool ok = true;
  const double results[4] = {r31, r32, r33, r34};
  for (int k = 0; k < 4; ++k) {
    const int64_t index = 31 + k;
    if (!out || out->count <= index) continue;
    switch (out->type) {
      case VarType::kReal:
        out->reals[static_cast<size_t>(index)] = results[k];
        break;
      case VarType::kInteger:
        out->ints[static_cast<size_t>(index)] = TruncateToInteger(results[k]);
        break;
      case VarType::kString:
      case VarType::kNone:
        ReportErrorNoArgs(engine, kErrorVariableType, Fatal::kYes);
        ok = false;
        break;
    }
  }
  return ok ? 0 : -1;
}

}  // namespace korvas
