// Declarations, assignment, ARRAY and VAR_INFO run by the interpreter.
#include <gtest/gtest.h>

#include <functional>

#include "base/text_codec.h"
#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

// These tests run declaration, assignment, ARRAY, VAR_INFO, MATH and VIEW_TRANSFORM instructions
// through the interpreter, on a title built for each test. RunTitle predeclares scalars with
// starting values (kI = 7, kR = 7.5, kS = "ab") and some fixed-size arrays. It appends the test's
// instructions after SYSTEM_START, closes them with END and runs two frames. kGrid and kSmall are
// not declared, so INT and FLT can create them with the sizes under test. Results are read back by
// variable number, together with the last error number.
constexpr int kI = 1000, kR = 1001, kS = 1002, kArr = 1003, kOut = 1004, kGrid = 1005, kTexts = 1006,
              kSmall = 1007, kReals = 1008;

std::unique_ptr<TitleRun> RunTitle(TempGame& game, const std::function<void(ScriptBuilder&)>& body) {
  TitleBuilder title;
  title.AddVariable(VarDef::Int(kI, 7));
  title.AddVariable(VarDef::Real(kR, 7.5));
  title.AddVariable(VarDef::String(kS, "ab"));
  // kArr holds three integers starting at 0, and kTexts holds four empty texts.
  title.AddVariable(VarDef::Int(kArr, 0, {3}));
  title.AddVariable(VarDef::Int(kOut));
  title.AddVariable(VarDef::String(kTexts, "", {4}));
  title.AddVariable(VarDef::Real(kReals, 0.0, {3}));
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  body(s);
  // END after the body keeps the main task from running past the test's instructions.
  s.Add(Opcode::END, {});
  title.WriteTo(game.path());
  auto run = std::make_unique<TitleRun>(game.path());
  EXPECT_EQ(run->initResult, 0);
  if (run->initResult == 0) run->Frames(2);
  return run;
}

// Sets arr = [1, 2, 3].
void FillArray(ScriptBuilder& s) {
  // Operator 0 is plain assignment; element i gets i + 1.
  for (int i = 0; i < 3; ++i) s.Let(Expr().Element(kArr, {i}), 0, Expr().Int(i + 1));
}

std::vector<int64_t> Ints(TitleRun& run, int n) { return run.Var(n).ints; }

TEST(VariableCommands, DeclarationsShapeArrays) {
  TempGame game;
  auto run = RunTitle(game, [](ScriptBuilder& s) {
    // In a declaration the subscripts give the sizes: 3 by 4 makes 12 elements, and 9 is the
    // declared value.
    s.Add(Opcode::INT, {Arg::Of(kIntVariable, Expr().Element(kGrid, {3, 4})), Arg::Int(kIntValue, 9)});
    // In a 3 by 4 array, element {2, 3} sits at flat index 2 * 4 + 3 = 11, the last element.
    s.Let(Expr().Element(kGrid, {2, 3}), 0, Expr().Int(5));
    // FLT declares a scalar real whose value is 1.25.
    s.Add(Opcode::FLT, {Arg::Of(kFltVariable, Expr().Var(kSmall)), Arg::Of(kFltValue, Expr().Real(1.25), 2)});
  });
  const Variable& grid = run->Var(kGrid);
  EXPECT_EQ(grid.type, VarType::kInteger);
  EXPECT_EQ(grid.count, 12);
  EXPECT_EQ(grid.ints[11], 5);
  EXPECT_EQ(grid.ints[0], 9);
  EXPECT_EQ(run->Real(kSmall), 1.25);
}

TEST(VariableCommands, DeclarationSizesAreChecked) {
  TempGame game;
  auto zero = RunTitle(game, [](ScriptBuilder& s) {
    // A size of 0 in any dimension reports 101110.
    s.Add(Opcode::INT, {Arg::Of(kIntVariable, Expr().Element(kGrid, {2, 0}))});
  });
  EXPECT_EQ(zero->LastError(), 101110);
  TempGame other;
  auto huge = RunTitle(other, [](ScriptBuilder& s) {
    // 4000 by 1001 is 4,004,000 elements, and the declaration reports 101100.
    s.Add(Opcode::INT, {Arg::Of(kIntVariable, Expr().Element(kGrid, {4000, 1001}))});
  });
  EXPECT_EQ(huge->LastError(), 101100);
}

TEST(VariableCommands, AssignmentOperators) {
  struct Case {
    int op;
    int64_t value;
    int64_t integer;  // 7 op= value
    double real;      // 7.5 op= value
  };
  // Worked from 7 and 7.5: add 2 gives 9 and 9.5, subtract gives 5 and 5.5, multiply gives 14 and
  // 15, and divide gives 3 for the integer but 3.75 for the real. Dividing by 0 and operator 5
  // with 0 leave both values as they were. Operators 6, 7 and 8 give 3, 15 and 2, the same as
  // bitwise and, or and xor on 7, and the reals get those same whole values.
  const Case cases[] = {
      {0, 2, 2, 2.0},  {1, 2, 9, 9.5},  {2, 2, 5, 5.5},  {3, 2, 14, 15.0}, {4, 2, 3, 3.75},
      {4, 0, 7, 7.5},  {5, 2, 1, 1.0},  {5, 0, 7, 7.5},  {6, 3, 3, 3.0},   {7, 8, 15, 15.0}, {8, 5, 2, 2.0},
  };
  for (const Case& c : cases) {
    TempGame game;
    auto run = RunTitle(game, [&](ScriptBuilder& s) {
      // An integer right-hand side goes to both variables, so the real cases also cover mixing
      // integer and real.
      s.Let(kI, c.op, Expr().Int(c.value));
      s.Let(kR, c.op, Expr().Int(c.value));
    });
    EXPECT_EQ(run->Int(kI), c.integer) << "op " << c.op;
    EXPECT_DOUBLE_EQ(run->Real(kR), c.real) << "op " << c.op;
  }
}

TEST(VariableCommands, StringAssignmentAndOutOfRangeElements) {
  TempGame game;
  auto run = RunTitle(game, [](ScriptBuilder& s) {
    // Operator 1 appends, so "ab" becomes "abcd".
    s.Let(kS, 1, Expr().Str("cd"));
    s.Let(Expr().Element(kArr, {0}), 0, Expr().Int(4));
    s.Let(Expr().Var(kArr), 1, Expr().Int(1));  // element 0 without subscript
    s.Let(kS, 2, Expr().Str("x"));             // -= on a text
  });
  EXPECT_EQ(run->Str(kS), "abcd");
  EXPECT_EQ(Ints(*run, kArr), (std::vector<int64_t>{5, 0, 0}));
  EXPECT_EQ(run->LastError(), 101140);

  // An element outside the array: nothing changes, nothing is reported.
  EXPECT_TRUE(StoreInteger(run->engine(), kArr, 3, 9));
  EXPECT_EQ(Ints(*run, kArr), (std::vector<int64_t>{5, 0, 0}));
}

TEST(VariableCommands, ArrayInsertDeleteResize) {
  struct Case {
    std::function<Arg()> operation;
    std::vector<int64_t> expected;
  };
  // Starting from [1, 2, 3]: inserting at 0 shifts the values right and drops the last, and
  // deleting at 0 shifts left and pads with 0. Resizing by += 2 gives five elements with new
  // zeros, while -= 3 would leave no elements and is refused.
  const Case cases[] = {
      {[] { return Arg::Int(kArrayInsert, 0); }, {0, 1, 2}},
      {[] { return Arg::Int(kArrayDelete, 0); }, {2, 3, 0}},
      {[] { return Arg::Of(kArrayResize, Expr().Int(2), 1, 1); }, {1, 2, 3, 0, 0}},
      {[] { return Arg::Of(kArrayResize, Expr().Int(0), 1, 4); }, {1, 2, 3}},     // /= 0 keeps the size
      {[] { return Arg::Of(kArrayResize, Expr().Int(3), 1, 2); }, {1, 2, 3}},     // -= 3: refused
  };
  for (const Case& c : cases) {
    TempGame game;
    auto run = RunTitle(game, [&](ScriptBuilder& s) {
      FillArray(s);
      s.Add(Opcode::ARRAY, {Arg::Of(kArraySource, Expr().Var(kArr)), c.operation()});
    });
    EXPECT_EQ(Ints(*run, kArr), c.expected);
    // dims[0] must follow the number of elements after every operation.
    EXPECT_EQ(run->Var(kArr).dims[0], static_cast<int32_t>(c.expected.size()));
  }
}

TEST(VariableCommands, TextOperationsCountDoubleByteCharactersAsOne) {
  const std::string kana = Utf8ToSjis("あいうえ");  // four double-byte characters
  TempGame game;
  auto run = RunTitle(game, [&](ScriptBuilder& s) {
    s.Let(kS, 0, Expr().Str(kana));
    auto text = [](int i) { return Expr().Element(kTexts, {i}); };
    // Start and count are counted in characters from 1, so start 2, count 2 of "あいうえ" takes "いう".
    s.Add(Opcode::ARRAY, {Arg::Of(kArraySource, Expr().Var(kS)), Arg::Of(kArrayTarget, text(0)),
                          Arg::Int(kArraySubstring, 1), Arg::Int(kArrayStart, 2), Arg::Int(kArrayCount, 2)});
    // Removing three characters from position 1 leaves only "え" in the target.
    s.Add(Opcode::ARRAY, {Arg::Of(kArraySource, Expr().Var(kS)), Arg::Of(kArrayTarget, text(1)),
                          Arg::Int(kArrayRemove, 1), Arg::Int(kArrayStart, 1), Arg::Int(kArrayCount, 3)});
    s.Let(text(2), 0, Expr().Str("Ab1\xB1"));  // ASCII and a half-width katakana
    s.Add(Opcode::ARRAY, {Arg::Of(kArraySource, text(2)), Arg::Of(kArrayTarget, text(3)), Arg::Int(kArrayFullWidth, 1)});
    // Without kArrayTarget the source text itself is rewritten, so texts[3] is converted in place.
    s.Add(Opcode::ARRAY, {Arg::Of(kArraySource, text(3)), Arg::Int(kArrayHalfWidth, 1), Arg::Int(kArrayUpper, 1)});
    // The length is counted in characters, so four double-byte characters give 4, and the first
    // character's width gives 2.
    s.Add(Opcode::VAR_INFO, {Arg::Of(kVarInfoVariable, Expr().Var(kS)), Arg::Of(kVarInfoResult, Expr().Element(kArr, {0})),
                             Arg::Int(kVarInfoLength, 1)});
    s.Add(Opcode::VAR_INFO, {Arg::Of(kVarInfoVariable, Expr().Var(kS)), Arg::Of(kVarInfoResult, Expr().Element(kArr, {1})),
                             Arg::Int(kVarInfoFirstCharWidth, 1)});
    // From position 3 only "うえ" remains, so asking for three characters reports the error checked
    // at the end.
    s.Add(Opcode::ARRAY, {Arg::Of(kArraySource, Expr().Var(kS)), Arg::Int(kArraySubstring, 1),
                          Arg::Int(kArrayStart, 3), Arg::Int(kArrayCount, 3)});  // only two left
  });
  EXPECT_EQ(SjisToUtf8(run->Str(kTexts, 0)), "いう");
  EXPECT_EQ(SjisToUtf8(run->Str(kTexts, 1)), "え");
  EXPECT_EQ(run->Str(kTexts, 3), "AB1\xB1");  // full width of "Ab1ｱ", back to half width, upper-cased
  EXPECT_EQ(Ints(*run, kArr)[0], 4);
  EXPECT_EQ(Ints(*run, kArr)[1], 2);
  EXPECT_EQ(run->LastError(), 120020);
}

TEST(VariableCommands, FullWidthConversion) {
  TempGame game;
  auto run = RunTitle(game, [](ScriptBuilder& s) {
    s.Let(Expr().Element(kTexts, {0}), 0, Expr().Str("Ab1\xB1"));
    s.Add(Opcode::ARRAY, {Arg::Of(kArraySource, Expr().Element(kTexts, {0})), Arg::Of(kArrayTarget, Expr().Element(kTexts, {1})),
                          Arg::Int(kArrayFullWidth, 1)});
  });
  // Full-width conversion keeps letter case and turns the half-width katakana into its full-width
  // form.
  EXPECT_EQ(SjisToUtf8(run->Str(kTexts, 1)), "Ａｂ１ア");
}

TEST(VariableCommands, ConversionsBetweenNumbersAndTexts) {
  TempGame game;
  auto run = RunTitle(game, [](ScriptBuilder& s) {
    s.Add(Opcode::ARRAY, {Arg::Of(kArraySource, Expr().Var(kI)), Arg::Of(kArrayTarget, Expr().Element(kTexts, {0})),
                          Arg::Int(kArrayConvert, 1)});
    // The "0x10" prefix is read as hexadecimal, giving the 16 checked below.
    s.Let(Expr().Element(kTexts, {1}), 0, Expr().Str("0x10"));
    s.Add(Opcode::ARRAY, {Arg::Of(kArraySource, Expr().Element(kTexts, {1})), Arg::Of(kArrayTarget, Expr().Var(kOut)),
                          Arg::Int(kArrayConvert, 1)});
    // Converting from a number to a number reports 108200.
    s.Add(Opcode::ARRAY, {Arg::Of(kArraySource, Expr().Var(kI)), Arg::Of(kArrayTarget, Expr().Var(kOut)),
                          Arg::Int(kArrayConvert, 1)});  // both numeric
  });
  EXPECT_EQ(run->Str(kTexts, 0), "7");
  EXPECT_EQ(run->Int(kOut), 16);
  EXPECT_EQ(run->LastError(), 108200);
}

TEST(VariableCommands, VarInfoSearch) {
  struct Case {
    int from;
    int64_t expected;
  };
  // Searching for 7 in [5, 7, 7]: starting from 0 finds index 1, and from 2 finds 2. Starting from
  // 3 or 9, both past the end, gives -1.
  for (const Case& c : {Case{0, 1}, Case{2, 2}, Case{3, -1}, Case{9, -1}}) {
    TempGame game;
    auto run = RunTitle(game, [&](ScriptBuilder& s) {
      s.Let(Expr().Element(kArr, {0}), 0, Expr().Int(5));
      s.Let(Expr().Element(kArr, {1}), 0, Expr().Int(7));
      s.Let(Expr().Element(kArr, {2}), 0, Expr().Int(7));
      s.Add(Opcode::VAR_INFO, {Arg::Of(kVarInfoVariable, Expr().Var(kArr)), Arg::Of(kVarInfoResult, Expr().Var(kOut)),
                               Arg::Int(kVarInfoFind, 1), Arg::Int(kVarInfoFindInteger, 7),
                               Arg::Int(kVarInfoFindFrom, c.from)});
    });
    EXPECT_EQ(run->Int(kOut), c.expected) << "from " << c.from;
  }
}

TEST(VariableCommands, MathAndViewTransform) {
  TempGame game;
  auto run = RunTitle(game, [](ScriptBuilder& s) {
    auto math = [&](int out, std::vector<Arg> args) {
      args.push_back(Arg::Of(kMathResult, Expr().Element(kArr, {out})));
      s.Add(Opcode::MATH, std::move(args));
    };
    // With X and Y both 4, the random result can only be 4.
    math(0, {Arg::Of(kMathX, Expr().Int(4)), Arg::Of(kMathY, Expr().Int(4)), Arg::Int(kMathRandom, 1)});
    math(1, {Arg::Text(kMathText, ""), Arg::Int(kMathCrc32, 1)});
    // CRC-32 of "123456789" is the standard check value 0xCBF43926, and CRC-32 of the empty text
    // is 0.
    math(2, {Arg::Text(kMathText, "123456789"), Arg::Int(kMathCrc32, 1)});
    s.Add(Opcode::MATH, {Arg::Of(kMathResult, Expr().Var(kR)), Arg::Of(kMathX, Expr().Real(2.0), 2), Arg::Int(kMathSqrt, 1)});
  });
  EXPECT_EQ(Ints(*run, kArr), (std::vector<int64_t>{4, 0, 0xCBF43926}));
  EXPECT_DOUBLE_EQ(run->Real(kR), std::sqrt(2.0));
}

// With no zoom (V = W = 1), full scale and no parallax the position is the
// centre plus the offset.
TEST(VariableCommands, ViewTransformWithoutZoom) {
  TempGame game;
  auto run = RunTitle(game, [](ScriptBuilder& s) {
    // INT and FLT declare the two arrays with 8 and 35 elements. The results land in real elements
    // 31 to 34, so the real array needs at least 35.
    s.Add(Opcode::INT, {Arg::Of(kIntVariable, Expr().Element(kGrid, {8}))});
    s.Add(Opcode::FLT, {Arg::Of(kFltVariable, Expr().Element(kSmall, {35}))});
    auto setI = [&](int k, int64_t v) { s.Let(Expr().Element(kGrid, {k}), 0, Expr().Int(v)); };
    auto setR = [&](int k, int64_t v) { s.Let(Expr().Element(kSmall, {k}), 0, Expr().Int(v)); };
    setI(5, 100);
    setI(6, 50);
    setI(1, 3);
    setI(2, 3);
    setR(6, 10);
    setR(9, 3);
    setR(7, 20);
    setR(10, 4);
    setR(16, 100);
    setR(17, 100);
    setR(18, 7);
    s.Add(Opcode::VIEW_TRANSFORM, {Arg::Of(kViewTransformIntegerArray, Expr().Var(kGrid)),
                                   Arg::Of(kViewTransformRealArray, Expr().Var(kSmall))});
  });
  const auto& r = run->Var(kSmall).reals;
  // With the inputs set above, the expected positions come to 57 and 41, written as sums so that
  // each term matches a value given to the instruction.
  EXPECT_DOUBLE_EQ(r[31], 50 + 10 - 3);
  EXPECT_DOUBLE_EQ(r[32], 25 + 20 - 4);
  EXPECT_DOUBLE_EQ(r[33], 100);
  EXPECT_DOUBLE_EQ(r[34], 100);
}

}  // namespace
}  // namespace korvas::testing
