// Compact forms against the stack machine: random expressions, each run
// both ways under every category and context, must give the same value,
// the same destination variable, and a form must never run where the
// machine fails.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "core/expression_form_run.h"
#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

constexpr int kInt = 1000;    // INT = 7
constexpr int kText = 1001;   // STR = "ab"
constexpr int kReal = 1002;   // FLT = 2.5
// Variable 1003 has no definition; after loading it has no type until something creates it.
constexpr int kUnset = 1003;  // no definition: no type
constexpr int kHighest = 1003;

class ExpressionForms : public ::testing::Test {
 protected:
  void SetUp() override {
    TitleBuilder title;
    title.AddVariable(VarDef::Int(kInt, 7));
    title.AddVariable(VarDef::String(kText, "ab"));
    title.AddVariable(VarDef::Real(kReal, 2.5));
    title.AddVariable(VarDef::Real(10));  // system variables given a type
    title.AddVariable(VarDef::String(120));
    // The table's upper bound is set at 1003, so the generator's `kHighest + 1` reads a number
    // just past it.
    title.highestVariable = kHighest;
    title.Script(0).Add(Opcode::END, {});
    title.AddLabel("SYSTEM_START", 0, 0);
    title.WriteTo(game_.path());
    run_ = std::make_unique<TitleRun>(game_.path());
    ASSERT_EQ(run_->initResult, 0);
  }

  Engine& engine() { return run_->engine(); }

  TempGame game_;
  std::unique_ptr<TitleRun> run_;
};

// Postfix of a few tokens, mostly well formed, sometimes not.
Expr RandomExpression(std::mt19937& rng) {
  // Extreme integers exercise wrap-around. The reals include -0.0, infinity, NaN and values beyond
  // the int64 range, so conversions hit their edges.
  const int64_t integers[] = {0, 1, -1, 7, -7, 3, 255, -128, 65536, INT64_MIN, INT64_MAX, INT64_MIN + 1};
  const double reals[] = {0.0, -0.0, 0.5, -2.75, 2.5, 1e300, -1e300, 9.3e18, -9.3e18,
                          std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  const int variables[] = {kInt, kText, kReal, kUnset, 10, 120, 48, 114, kHighest + 1};
  const char operators[] = {'+', '-', '*', '/', '%', '=', '!', '<', '>', 'S', 'Z', '&', '|', 'A', 'O', '^'};
  auto pick = [&](auto& array) { return array[rng() % std::size(array)]; };
  Expr e;
  // Each expression has 1 to 9 tokens. The switch gives operators 3 chances in 12, integers and
  // variables 2 each, and the other token kinds 1 each.
  const int tokens = 1 + static_cast<int>(rng() % 9);
  for (int t = 0; t < tokens; ++t) {
    switch (rng() % 12) {
      case 0: case 1: e.Int(pick(integers)); break;
      case 2: e.Real(pick(reals)); break;
      case 3: case 4: e.Var(pick(variables)); break;
      case 5: e.Ref(pick(variables)); break;
      case 6: case 7: case 8: e.Op(pick(operators)); break;
      // One of the four conversion operators from the string.
      case 9: e.Op("Ri,s"[rng() % 4]); break;
      case 10: e.Str("\"x\""); break;
      // A literal token cut short of its payload byte. Some expressions are malformed on purpose,
      // so the forms must reject them.
      default: e.Raw({static_cast<uint8_t>('B'), 0, 0}); break;  // a literal short of its byte
    }
  }
  return e;
}

// Compares bit patterns, so NaN matches NaN and 0.0 differs from -0.0. Plain == would miss the
// second difference and fail on the first.
bool SameReal(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

TEST_F(ExpressionForms, AgreeWithTheStackMachine) {
  Engine& e = engine();
  Evaluator& ev = e.evaluator;
  // A fixed seed makes every run test the same 20000 expressions.
  std::mt19937 rng(2026);
  int built = 0, ran = 0;
  for (int n = 0; n < 20000; ++n) {
    const Expr expr = RandomExpression(rng);
    const auto* bytes = expr.bytes.data();
    const auto length = static_cast<uint32_t>(expr.bytes.size());
    std::vector<FormStep> steps;
    ExpressionForm form;
    // Expressions the builder declines are skipped. Only built forms are compared.
    if (!BuildExpressionForm(bytes, length, e.variables.table.size(), steps, form)) continue;
    // The form points into `steps` at `first`. It must be set after building and is valid only
    // while `steps` lives.
    form.steps = steps.data() + form.first;
    ++built;
    for (int category = 1; category <= 4; ++category) {
      for (EvalContext context : {EvalContext::kInteger, EvalContext::kReal, EvalContext::kAlwaysReal}) {
        // The machine run may record an error or set quit. Both are reset so each category and
        // context starts clean.
        e.errors.lastNumber = 0;
        e.run.quit = false;
        double machine = 0.0;
        switch (context) {
          case EvalContext::kInteger:
            machine = static_cast<double>(EvaluateInteger(e, category, bytes, length));
            break;
          case EvalContext::kReal: machine = EvaluateReal(e, category, bytes, length); break;
          case EvalContext::kAlwaysReal:
          case EvalContext::kString: machine = EvaluateRealAlways(e, category, bytes, length); break;
        }
        const bool machineFailed = ev.failed || e.errors.lastNumber != 0;
        const VariableRef machineLast = ev.last;

        e.errors.lastNumber = 0;
        // A sentinel is planted in `last`, so a form that never sets it cannot match the machine's
        // value by accident.
        ev.last = VariableRef{-1, -1, 9};
        double fast = 0.0;
        // A form may decline to run, for example when it meets something it cannot handle; only
        // forms that did run are compared.
        if (!EvaluateFormReal(e, &form, category, context, fast)) continue;
        ++ran;
        SCOPED_TRACE(::testing::PrintToString(expr.bytes) + " category " + std::to_string(category) + " context " +
                     std::to_string(static_cast<int>(context)));
        // ASSERT stops the test here: a form that runs where the machine reported a failure would
        // hide that failure.
        ASSERT_FALSE(machineFailed) << "a form ran where the machine failed";
        EXPECT_EQ(e.errors.lastNumber, 0);
        EXPECT_FALSE(ev.failed);
        EXPECT_TRUE(SameReal(fast, machine)) << fast << " vs " << machine;
        EXPECT_EQ(ev.last.number, machineLast.number);
        EXPECT_EQ(ev.last.element, machineLast.element);
        EXPECT_EQ(ev.last.referenceOnly, machineLast.referenceOnly);
      }
    }
  }
  // The generator must reach the forms often enough to mean something.
  EXPECT_GT(built, 2000);
  EXPECT_GT(ran, 10000);
}

TEST_F(ExpressionForms, FoldConstantsPerArithmetic) {
  // 7 / 2 + 0.5: integer 3 + 0 = 3, real 3.5 + 0.5 = 4.0, folded to one step.
  const Expr expr = Expr().Int(7).Int(2).Op('/').Real(0.5).Op('+');
  // Both arithmetics' results are kept in the single step: integer 3 + 0 = 3 and real 3.5 + 0.5 =
  // 4.0. The category chosen at run time then picks one.
  std::vector<FormStep> steps;
  ExpressionForm form;
  ASSERT_TRUE(BuildExpressionForm(expr.bytes.data(), static_cast<uint32_t>(expr.bytes.size()),
                                  engine().variables.table.size(), steps, form));
  ASSERT_EQ(form.count, 1);
  EXPECT_EQ(steps[0].integer, 3);
  EXPECT_EQ(steps[0].real, 4.0);
}

TEST_F(ExpressionForms, AVariableThatTurnsToTextGoesBackToTheMachine) {
  const Expr expr = Expr().Var(kUnset).Int(1).Op('+');
  std::vector<FormStep> steps;
  ExpressionForm form;
  ASSERT_TRUE(BuildExpressionForm(expr.bytes.data(), static_cast<uint32_t>(expr.bytes.size()),
                                  engine().variables.table.size(), steps, form));
  form.steps = steps.data() + form.first;
  int64_t v = 0;
  // The untyped variable reads as 0, so the form gives 0 + 1 = 1.
  ASSERT_TRUE(EvaluateFormInteger(engine(), &form, 1, v));
  EXPECT_EQ(v, 1);
  ASSERT_TRUE(CreateVariable(engine(), kUnset, VarType::kString, {}, InitialValue{0, 0, "s"}));
  // Once the variable becomes a text, the form refuses to evaluate and leaves the expression to
  // the stack machine.
  EXPECT_FALSE(EvaluateFormInteger(engine(), &form, 1, v));
}

}  // namespace
}  // namespace korvas::testing
