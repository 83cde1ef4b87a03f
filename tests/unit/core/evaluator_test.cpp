// The expression machine, run directly on an engine that has loaded a small
// title (so that variables and errors behave as in a script).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

// Variable numbers with the initial values the fixture gives them, as noted on each line.
constexpr int kInt = 1000;      // INT = 7
constexpr int kText = 1001;     // STR = "ab"
constexpr int kGrid = 1002;     // INT [2][3] = 0..5
constexpr int kReal = 1003;     // FLT = 2.5

// Loads a one-instruction title so that the evaluator runs against a real variable table and error
// reporter, without running any script.
class Evaluation : public ::testing::Test {
 protected:
  void SetUp() override {
    TitleBuilder title;
    title.AddVariable(VarDef::Int(kInt, 7));
    title.AddVariable(VarDef::String(kText, "ab"));
    title.AddVariable(VarDef::Int(kGrid, 0, {2, 3}));
    title.AddVariable(VarDef::Real(kReal, 2.5));
    title.AddVariable(VarDef::Real(10));    // the definitions give system variables their type
    title.AddVariable(VarDef::String(120));
    title.Script(0).Add(Opcode::END, {});
    title.AddLabel("SYSTEM_START", 0, 0);
    title.WriteTo(game_.path());
    run_ = std::make_unique<TitleRun>(game_.path());
    ASSERT_EQ(run_->initResult, 0);
    // The definition gives only one initial value. The grid is filled after loading, so element
    // [r][c] holds r * 3 + c.
    auto& grid = run_->engine().variables.table[kGrid].ints;
    for (size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<int64_t>(i);
  }

  Engine& engine() { return run_->engine(); }
  // Category 1 is integer arithmetic and category 2 is real, as the cases below show.
  int64_t Int(const Expr& e, int category = 1) {
    return EvaluateInteger(engine(), category, e.bytes.data(), static_cast<uint32_t>(e.bytes.size()));
  }
  double Real(const Expr& e, int category = 2) {
    return EvaluateReal(engine(), category, e.bytes.data(), static_cast<uint32_t>(e.bytes.size()));
  }
  // The buffer is preset to `before`, so a call that writes nothing can be seen. A nonzero length
  // returns that many bytes; otherwise the buffer is read up to its terminator.
  std::string Text(const Expr& e, int category = 1, const char* before = "untouched") {
    char buffer[kTextCapacity];
    std::strcpy(buffer, before);
    size_t n = EvaluateString(engine(), category, buffer, e.bytes.data(), static_cast<uint32_t>(e.bytes.size()));
    return n ? std::string(buffer, n) : std::string(buffer);
  }
  int LastError() { return engine().errors.lastNumber; }

  TempGame game_;
  std::unique_ptr<TitleRun> run_;
};

TEST_F(Evaluation, IntegerArithmeticTruncatesAndNeverTrapsOnZero) {
  struct Case {
    int64_t a, b;
    char op;
    int64_t expected;
  };
  // Division and remainder by zero give 0, and both truncate toward zero (-7 / 2 = -3, -7 % 2 =
  // -1). INT64_MIN / -1 and INT64_MAX + 1 wrap around. '&' and '|' give 0 or 1 here, while 'A',
  // 'O' and '^' work bit by bit (6, 3 gives 2, 7, 5).
  const Case cases[] = {
      {1, 0, '/', 0},   {7, 0, '%', 0},   {-7, 2, '/', -3}, {-7, 2, '%', -1}, {7, -2, '%', 1},
      {INT64_MIN, -1, '/', INT64_MIN},    {INT64_MIN, -1, '%', 0},          {INT64_MAX, 1, '+', INT64_MIN},
      {6, 3, 'A', 2},   {6, 3, 'O', 7},   {6, 3, '^', 5},   {2, 0, '&', 0},   {2, 0, '|', 1},
      {3, 3, 'S', 1},   {3, 2, 'Z', 1},   {2, 3, '>', 0},   {2, 3, '!', 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Int(Expr().Int(c.a).Int(c.b).Op(c.op)), c.expected) << c.a << c.op << c.b;
  }
}

TEST_F(Evaluation, RealArithmeticAndCategories) {
  // Chooses the entry point: EvaluateInteger, EvaluateReal or EvaluateRealAlways.
  enum class Read { kInteger, kReal, kRealAlways };
  struct Case {
    const char* what;
    Expr expression;
    Read read;
    int category;
    double expected;
  };
  // 7 / 2 gives 3 under integer arithmetic and 3.5 under real. EvaluateRealAlways gives 3.5 even
  // in category 1.
  const Expr half = Expr().Int(7).Int(2).Op('/');
  const Case cases[] = {
      {"real division by zero", Expr().Int(1).Int(0).Op('/'), Read::kReal, 2, 0.0},
      {"real remainder: the left operand stays", Expr().Int(5).Int(3).Op('%'), Read::kReal, 2, 5.0},
      {"real AND: the left operand stays", Expr().Int(6).Int(3).Op('A'), Read::kReal, 2, 6.0},
      {"real variable times 2", Expr().Var(kReal).Int(2).Op('*'), Read::kReal, 2, 5.0},
      // An integer argument given a real expression is truncated toward zero.
      {"2.9 as an integer argument", Expr().Real(2.9), Read::kInteger, 2, 2},
      {"-2.9 as an integer argument", Expr().Real(-2.9), Read::kInteger, 2, -2},
      // Category 1 in a real context is integer arithmetic, converted.
      {"7 / 2 in category 1", half, Read::kReal, 1, 3.0},
      {"7 / 2 in category 2", half, Read::kReal, 2, 3.5},
      // A real variable read under integer arithmetic is truncated.
      {"real variable under integer arithmetic", Expr().Var(kReal), Read::kInteger, 1, 2},
      {"7 / 2 always real", half, Read::kRealAlways, 1, 3.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Expr& e = c.expression;
    switch (c.read) {
      case Read::kInteger:
        EXPECT_EQ(Int(e, c.category), static_cast<int64_t>(c.expected));
        break;
      case Read::kReal:
        EXPECT_EQ(Real(e, c.category), c.expected);
        break;
      case Read::kRealAlways:
        EXPECT_EQ(EvaluateRealAlways(engine(), c.category, e.bytes.data(), static_cast<uint32_t>(e.bytes.size())),
                  c.expected);
        break;
    }
  }
}

TEST_F(Evaluation, StringsMixingAndComparison) {
  EXPECT_EQ(Text(Expr().Str("ab").Str("cd").Op('+')), "abcd");
  EXPECT_EQ(Int(Expr().Var(kText).Str("ab").Op('=')), 1);
  // Two texts under '<' compare as 0 < 0, so the result is 0 even though "abc" sorts before "abd".
  EXPECT_EQ(Int(Expr().Str("abc").Str("abd").Op('<')), 0);  // both count as 0
  EXPECT_EQ(LastError(), 0);
  // Comparing a text with an integer is an error, unlike the text-to-text comparison above.
  Int(Expr().Str("abc").Int(1).Op('='));
  EXPECT_EQ(LastError(), 160010);
  // A numeric result in a string context writes nothing.
  EXPECT_EQ(Text(Expr().Int(5)), "untouched");
  EXPECT_EQ(Text(Expr().Int(-12).Op('s')), "-12");
  // 's' writes a real with six decimals. Category 4 is passed here, and -12 needs no category at
  // all.
  EXPECT_EQ(Text(Expr().Real(1.5).Op('s'), 4), "1.500000");
  EXPECT_EQ(Int(Expr().Str("0x1F").Op('i')), 31);
  // 'i' reads text as a number. "0x1F" reads as hex (31), and "-2.75" truncates toward zero to -2.
  EXPECT_EQ(Int(Expr().Str("-2.75").Op('i')), -2);
}

TEST_F(Evaluation, LiteralEscapesAndDoubleByteCharacters) {
  struct Case {
    std::string raw, expected;
  };
  const Case cases[] = {
      {"a\\qb", "aqb"},
      {"a\\\\b", "a\\b"},
      {"x\\ny\\tz", "x\ny\tz"},
      {"a\\\"b", "a"},                       // an escaped delimiter still ends the literal
      {"\x83\x5C" "a", "\x83\x5C" "a"},      // a trail byte 0x5C is no backslash
      {"\x81\x22" "b", "\x81\x22" "b"},      // nor is a trail byte the delimiter
  };
  for (const Case& c : cases) EXPECT_EQ(Text(Expr().Str(c.raw)), c.expected) << c.raw;
}

TEST_F(Evaluation, SubscriptsAreRowMajorAndChecked) {
  // Row-major order: [1][2] is 1 * 3 + 2 = 5, which is both the value and the flat index kept in
  // `last.element`.
  EXPECT_EQ(Int(Expr().Element(kGrid, {1, 2})), 5);
  EXPECT_EQ(engine().evaluator.last.element, 5);
  EXPECT_EQ(LastError(), 0);
  struct Case {
    const char* what;
    Expr element;
    int error;
  };
  // A row index equal to the row count (2), a negative column and a text index each give an error
  // instead of reading outside the grid.
  const Case cases[] = {
      {"row past the end", Expr().Element(kGrid, {2, 0}), 107010},
      {"negative column", Expr().Element(kGrid, {0, -1}), 107010},
      {"text subscript", Expr().Open(kGrid).Str("1").Int(0).Close(), 160010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The error is cleared before each case, so one case's error cannot pass for the next.
    engine().errors.lastNumber = 0;
    Int(c.element);
    EXPECT_EQ(LastError(), c.error);
  }
  // Inside a subscript arithmetic is integer, outside it stays real.
  EXPECT_EQ(Real(Expr().Open(kGrid).Int(3).Int(2).Op('/').Int(0).Close().Real(0.5).Op('+')), 3.5);
}

TEST_F(Evaluation, LimitsAreErrorsNotOverruns) {
  Expr deep;
  for (int i = 0; i < 1025; ++i) deep.Int(1);
  Expr longText = Expr().Str(std::string(2048, 'x'));
  // Joining 2048 'x' bytes and 2048 'y' bytes gives 4096, one more than the 4095-byte limit. This
  // raises the same error as the stack overflow.
  longText.Str(std::string(2048, 'y')).Op('+');
  struct Case {
    const char* what;
    Expr expression;
    bool asText;
    int error;
  };
  const Case cases[] = {
      {"1025 pushes overflow the 1024-entry stack", deep, false, 900080},
      {"doubling a text past 4095 bytes", longText, true, 900080},
      {"a token whose payload runs past the expression", Expr().Raw({'I', 8, 0, 1}), false, 900030},
      {"an unknown operator", Expr().Op('?'), false, 900030},
      {"a variable past the table", Expr().Var(5000), false, 108010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine().errors.lastNumber = 0;
    if (c.asText) {
      Text(c.expression);
    } else {
      Int(c.expression);
    }
    EXPECT_EQ(LastError(), c.error);
  }
}

TEST_F(Evaluation, SystemVariables) {
  // Variables 49, 98 and 10 need no definition to be read; 10 is a real only because the fixture
  // defines its type.
  EXPECT_EQ(Int(Expr().Var(49)), 999);
  EXPECT_EQ(Int(Expr().Var(98)), 480);
  EXPECT_DOUBLE_EQ(Real(Expr().Var(10)), 3.141592653589793);
  engine().interp.taskBasePath = "grp";
  // Variable 120 reads the interpreter's task base path.
  EXPECT_EQ(Text(Expr().Var(120)), "grp");
  EXPECT_EQ(Int(Expr().Var(120)), 0);  // a text under integer arithmetic counts as 0
}

TEST_F(Evaluation, RangeChecks) {
  struct Case {
    uint8_t code;
    int64_t value;
    int error;  // 0: accepted
  };
  // Each case is (check code, value, expected error). Only the shown outcomes are relied on: for
  // example, code 3 accepts 0x100000000, while code 28 rejects it.
  const Case cases[] = {
      {0, INT64_MIN, 0},         {1, 0, 0},          {1, -1, 101010},    {2, 0, 101010},
      {3, 1, 0},                 {3, 2, 101000},     {3, -1, 101000},    {3, 0x100000000, 0},  // low 32 bits
      {6, 0, 101000},            {12, 256, 0},       {12, 257, 101000},  {17, 127, 101000},
      {17, 128, 0},              {23, 8192, 0},      {23, 8193, 101000}, {24, -1, 0},
      {24, 16777215, 0},         {24, 16777216, 101020}, {24, -2, 101020}, {25, -1, 101030},
      {25, 0, 0},                {26, 639, 0},       {26, 640, 101000},  {27, 480, 101000},
      {28, 3, 0},                {28, 4, 101210},    {28, -1, 101220},   {28, 0x100000000, 101210},
  };
  for (const Case& c : cases) {
    engine().errors.lastNumber = 0;
    // The check returns false exactly when it records an error, and the command and parameter are
    // named in the report.
    const bool ok = ApplyRangeCheck(engine(), static_cast<int>(Opcode::LAYER), kLayerOpacity, c.code, c.value);
    EXPECT_EQ(ok, c.error == 0) << "code " << int(c.code) << " value " << c.value;
    EXPECT_EQ(LastError(), c.error) << "code " << int(c.code) << " value " << c.value;
  }
  // The report names the command and the parameter and gives the range.
  engine().errors.dialogShown = true;
  ApplyRangeCheck(engine(), static_cast<int>(Opcode::LAYER), kLayerOpacity, 13, 0);
  // With a format text for this error, the report is filled in with the command name, the
  // parameter name, the value and the accepted range.
  engine().errors.texts[101000] = "%s %s %lld %d..%d";
  ApplyRangeCheck(engine(), static_cast<int>(Opcode::LAYER), kLayerOpacity, 13, 0);
  EXPECT_EQ(engine().errors.lastMessage, "LAYER opacity 0 1..256");
}

TEST(ApplyOperator, CombinesSettings) {
  struct Case {
    int op;
    int64_t current, value, expected;
  };
  // Operators 0 to 4 assign, add, subtract, multiply and divide. Division truncates (-7 / 2 = -3),
  // and a zero divisor or operator 7 keeps the current value. Addition wraps at INT64_MAX.
  const Case cases[] = {
      {0, 5, 3, 3},  {1, 5, 3, 8}, {2, 5, 3, 2}, {3, 5, 3, 15},
      {4, -7, 2, -3}, {4, 5, 0, 5}, {7, 5, 3, 5}, {1, INT64_MAX, 1, INT64_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyOperator(c.op, c.current, c.value), c.expected)
        << "operator " << c.op << " on " << c.current << " and " << c.value;
  }
}

// The nine assignment operators on variables, in both arithmetics, and a
// byte that names none.
TEST(CombineOperator, IntegerAndReal) {
  struct Case {
    int op;
    int64_t current, value, integer;
    double realCurrent, realValue, real;
  };
  // Each row checks one operator in integer and real form. Real remainder and bit operations
  // truncate both sides first: 7.9 % 2.5 is 7 % 2 = 1, and -6.7 ^ 3.2 is -6 ^ 3 = -7. A zero
  // divisor, and byte 9, keep the current value.
  const Case cases[] = {
      {kOperatorAssign, 5, 3, 3, 5.5, 3.25, 3.25},
      {kOperatorAdd, INT64_MAX, 1, INT64_MIN, 5.5, 3.25, 8.75},
      {kOperatorSubtract, INT64_MIN, 1, INT64_MAX, 5.5, 3.25, 2.25},
      {kOperatorMultiply, 5, -3, -15, 1.5, 3.0, 4.5},
      {kOperatorDivide, -7, 2, -3, 1.0, 4.0, 0.25},
      {kOperatorDivide, 5, 0, 5, 5.5, 0.0, 5.5},
      {kOperatorDivide, INT64_MIN, -1, INT64_MIN, -1.0, -1.0, 1.0},
      {kOperatorRemainder, -7, 2, -1, 7.9, 2.5, 1.0},
      {kOperatorRemainder, 5, 0, 5, 7.5, 0.0, 7.5},
      {kOperatorBitAnd, 6, 3, 2, 6.7, 3.2, 2.0},
      {kOperatorBitOr, 6, 3, 7, 6.7, 3.2, 7.0},
      {kOperatorBitXor, 6, 3, 5, -6.7, 3.2, -7.0},
      {9, 5, 3, 5, 5.5, 3.25, 5.5},
  };
  for (const Case& c : cases) {
    // Byte 9 is cast as well, so the combine functions also see a value outside the named
    // operators.
    const auto op = static_cast<AssignOperator>(c.op);
    EXPECT_EQ(CombineInteger(op, c.current, c.value), c.integer) << "operator " << c.op;
    EXPECT_EQ(CombineReal(op, c.realCurrent, c.realValue), c.real) << "operator " << c.op;
  }
}

}  // namespace
}  // namespace korvas::testing
