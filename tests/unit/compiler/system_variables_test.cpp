// The compiler and the engine agree on every system variable: the engine,
// given the definitions file the compiler writes, gives each number the
// type of the table, and both let a script assign exactly the variables the
// table marks assignable (the engine refuses the others with 101150).
#include <gtest/gtest.h>

#include <string>

#include "base/system_variables.h"
#include "compile_helpers.h"
#include "core/variables.h"
#include "support/qbn_builder.h"

namespace korvasc::testing {
namespace {

using korvas::Access;
using korvas::SystemVariable;
using korvas::VarType;

constexpr int kReadOnlyError = 101150;

// Assigns the variable's own value back to element 0 the way its type
// stores; true when the engine accepts. Errors of the reading (a dropped
// file that is not there) are cleared before the store.
bool StoreOwnValue(korvas::Engine& engine, const SystemVariable& v) {
  auto clear = [&engine] {
    engine.errors.lastNumber = 0;
    engine.run.quit = false;
  };
  switch (v.type) {
    case VarType::kInteger: {
      const int64_t value = korvas::ReadInteger(engine, v.number, 0);
      clear();
      return korvas::StoreInteger(engine, v.number, 0, value);
    }
    case VarType::kReal: {
      const double value = korvas::ReadReal(engine, v.number, 0);
      clear();
      return korvas::StoreReal(engine, v.number, 0, value);
    }
    case VarType::kString: {
      const std::string value(korvas::ReadString(engine, v.number, 0));
      clear();
      return korvas::StoreString(engine, v.number, 0, value);
    }
    case VarType::kNone:
      break;
  }
  return false;
}

// A script line assigning a value of the variable's type to element 0.
std::string AssignmentLine(const SystemVariable& v) {
  std::string line = v.name + (v.elements > 0 ? "[0]" : "");
  switch (v.type) {
    case VarType::kReal: return line + " = 0.5";
    case VarType::kString: return line + " = \"\"";
    default: return line + " = 0";
  }
}

TEST(SystemVariables, CompilerAndEngineAgreeOnTypesAndAssignment) {
  Compiled compiled = CompileText("*SYSTEM_START\nEND\n");
  ASSERT_TRUE(compiled.ok) << (compiled.errors.empty() ? "" : compiled.errors[0]);

  korvas::testing::TitleBuilder title;
  title.Script(0, "main.txt").Add(korvas::Opcode::END, {});
  title.AddLabel("SYSTEM_START", 0, 0);
  title.Override("zqbin/zqv.qbn", WriteVariables(compiled.program));
  korvas::testing::TempGame game;
  title.WriteTo(game.path());
  korvas::testing::TitleRun run(game.path());
  ASSERT_EQ(run.initResult, 0) << run.engine().errors.lastMessage;
  korvas::Engine& engine = run.engine();
  engine.errors.dialogShown = true;  // the refusals are expected: no dialog

  ASSERT_FALSE(korvas::SystemVariables().empty());
  for (const SystemVariable& v : korvas::SystemVariables()) {
    SCOPED_TRACE(v.name + " (" + std::to_string(v.number) + ")");
    const bool assignable = v.access == Access::kAssignable;
    EXPECT_EQ(korvas::TypeOf(engine, v.number), v.type);

    EXPECT_EQ(StoreOwnValue(engine, v), assignable);
    EXPECT_EQ(engine.errors.lastNumber, assignable ? 0 : kReadOnlyError);

    const std::string line = AssignmentLine(v);
    const Compiled assignment = CompileText("*SYSTEM_START\n" + line + "\nEND\n");
    EXPECT_EQ(assignment.ok, assignable) << line;
    if (!assignable) {
      EXPECT_EQ(assignment.errors.size(), 1u) << line;
      const std::string first = assignment.errors.empty() ? "" : assignment.errors[0];
      EXPECT_NE(first.find("system variable " + v.name + " cannot be assigned"), std::string::npos) << first;
    }
  }
}

}  // namespace
}  // namespace korvasc::testing
