/*
 * Helpers shared by the command handlers. DestinationVariable reads the evaluator's argument
 * slots, so it runs after the handler has fetched its arguments, and returns the variable element
 * a StoreNumber, StoreRealNumber or StoreText call then writes to. Command names come from the
 * engine's loaded command table. Line numbers come from the current script's line table. JumpTo
 * either moves within the loaded script or hands over to EnterScriptAt.
 */
#include "core/command_support.h"

#include "core/engine.h"

namespace korvas {

bool DestinationVariable(Engine& engine, int parameter, VariableRef& ref) {
  Evaluator& ev = engine.evaluator;
  if (!ev.Has(parameter)) return false;
  const ArgumentSlot& slot = ev.Arg(parameter);
  switch (slot.kind) {
    case ParamKind::kInteger:
    case ParamKind::kString:
      // The fetch evaluated it and kept the variable it named.
      ref = slot.ref;
      return true;
    case ParamKind::kLocated:
    case ParamKind::kNone:
      break;
  }
  // Located or unevaluated slots: the expression bytes come from the slot, or, when it holds none,
  // from the script record at the slot's offset and length.
  const uint8_t* expression = slot.expression;
  uint32_t length = slot.length;
  if (!expression) {
    ArgumentRecord record{};
    record.offset = slot.offset;
    record.length = slot.length;
    if (!RecordExpression(engine, record, expression, length)) return false;
  }
  // Evaluated as an integer only to learn which variable it names; ev.last holds that reference
  // afterwards, and a failure leaves ev.failed set for the caller to test.
  EvaluateInteger(engine, slot.category, expression, length);
  if (ev.failed) return false;
  ref = ev.last;
  return true;
}

bool StoreNumber(Engine& engine, const VariableRef& ref, int64_t value) {
  return StoreInteger(engine, ref.number, ref.element, value);
}

bool StoreRealNumber(Engine& engine, const VariableRef& ref, double value) {
  return StoreReal(engine, ref.number, ref.element, value);
}

bool StoreText(Engine& engine, const VariableRef& ref, std::string_view text) {
  return StoreString(engine, ref.number, ref.element, text);
}

std::string_view CommandNameOf(Engine& engine, Opcode opcode) {
  return engine.commands.CommandName(static_cast<int>(opcode));
}

int32_t LineOf(const TaskRecord& task, int32_t instruction) {
  const ScriptCode* code = task.code;
  // With no code loaded, or an instruction outside the line table, the line is 0.
  if (!code || instruction < 0 || static_cast<size_t>(instruction) >= code->lines.size()) return 0;
  return code->lines[static_cast<size_t>(instruction)];
}

bool JumpTo(Engine& engine, TaskRecord& task, int script, int32_t index) {
  if (task.code && task.scriptNumber == script) {
    // The index may equal instructionCount, one past the last instruction; anything further is
    // reported as a damaged script file.
    if (index < 0 || index > task.code->instructionCount) {
      ReportErrorPlain(engine, kErrorFileRead, Fatal::kYes, ScriptFileName(script));
      return false;
    }
    task.pc = index;
    return true;
  }
  return EnterScriptAt(engine, task, script, index);
}

void ShowSystemMessage(Engine& engine, const char* utf8) {
  MessageBoxDesc box;
  box.text = utf8;
  box.icon = MessageBoxIcon::kWarning;
  engine.platform.ShowMessageBox(box);
}

}  // namespace korvas
