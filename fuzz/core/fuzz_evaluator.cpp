// libFuzzer target for the expression machine: the first input byte picks
// the evaluator (integer, real, always real, string, declaration), the rest
// is the expression. A few variables of every type and shape exist, as in a
// title. Limits must end in an error report, never an overrun. Where the
// expression has a compact form, the form must give what the machine gave
// (the same bits, the same last variable), and never run where it failed.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/engine.h"
#include "core/expression_form_run.h"

namespace {

using namespace korvas;

Engine& FuzzEngine() {
  static std::unique_ptr<Platform> platform = CreatePlatform(Backend::kHeadless);
  static std::unique_ptr<Engine> engine = [] {
    auto e = std::make_unique<Engine>(*platform, EngineOptions{});
    InitTaskTree(*e);
    AllocateVariableTable(*e, 1100);
    const int64_t grid[] = {3, 4};
    const int64_t row[] = {5};
    CreateVariable(*e, 1000, VarType::kInteger, {}, InitialValue{7, 0, {}});
    CreateVariable(*e, 1001, VarType::kReal, {}, InitialValue{0, 2.5, {}});
    CreateVariable(*e, 1002, VarType::kString, row, InitialValue{0, 0, "text"});
    CreateVariable(*e, 1003, VarType::kInteger, grid, InitialValue{1, 0, {}});
    CreateVariable(*e, 10, VarType::kReal, {}, InitialValue{});
    CreateVariable(*e, 120, VarType::kString, {}, InitialValue{});
    e->errors.dialogShown = true;  // reports only set the quit flag
    return e;
  }();
  return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Engine& engine = FuzzEngine();
  const uint8_t selector = data[0];
  const uint8_t* expression = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  const int category = 1 + (selector >> 4) % 4;
  char text[kTextCapacity];
  Evaluator& ev = engine.evaluator;
  const EvalContext contexts[] = {EvalContext::kInteger, EvalContext::kReal, EvalContext::kAlwaysReal};
  double machine = 0.0;
  engine.errors.lastNumber = 0;
  switch (selector % 5) {
    case 0: machine = static_cast<double>(EvaluateInteger(engine, category, expression, length)); break;
    case 1: machine = EvaluateReal(engine, category, expression, length); break;
    case 2: machine = EvaluateRealAlways(engine, category, expression, length); break;
    case 3: EvaluateString(engine, category, text, expression, length); break;
    case 4:
      engine.evaluator.declarationMode = true;
      EvaluateInteger(engine, category, expression, length);
      engine.evaluator.declarationMode = false;
      break;
  }
  if (selector % 5 <= 2) {
    const bool machineFailed = ev.failed || engine.errors.lastNumber != 0;
    const VariableRef last = ev.last;
    std::vector<FormStep> steps;
    ExpressionForm form;
    if (BuildExpressionForm(expression, length, engine.variables.table.size(), steps, form)) {
      form.steps = steps.data() + form.first;
      double fast = 0.0;
      if (EvaluateFormReal(engine, &form, category, contexts[selector % 5], fast)) {
        if (machineFailed || std::bit_cast<uint64_t>(fast) != std::bit_cast<uint64_t>(machine) ||
            ev.last.number != last.number || ev.last.referenceOnly != last.referenceOnly) {
          __builtin_trap();
        }
      }
    }
  }
  engine.run.quit = false;
  return 0;
}
