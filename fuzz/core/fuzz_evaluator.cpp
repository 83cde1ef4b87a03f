// libFuzzer target for the expression machine: the first input byte picks
// the evaluator (integer, real, always real, string, declaration), the rest
// is the expression. A few variables of every type and shape exist, as in a
// title. Limits must end in an error report, never an overrun.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/engine.h"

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
  switch (selector % 5) {
    case 0: EvaluateInteger(engine, category, expression, length); break;
    case 1: EvaluateReal(engine, category, expression, length); break;
    case 2: EvaluateRealAlways(engine, category, expression, length); break;
    case 3: EvaluateString(engine, category, text, expression, length); break;
    case 4:
      engine.evaluator.declarationMode = true;
      EvaluateInteger(engine, category, expression, length);
      engine.evaluator.declarationMode = false;
      break;
  }
  engine.quit = false;
  return 0;
}
