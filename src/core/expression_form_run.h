// Running compact forms (expression_form.h): inline, for the evaluator and
// for the handlers that run their arguments' forms directly.
#pragma once

#include <type_traits>

#include "core/engine.h"
#include "core/expression_form.h"
#include "core/system_readers.h"

namespace korvas {

template <typename T>
inline T FormConstant(const FormStep& s) {
  if constexpr (std::is_same_v<T, int64_t>) {
    return s.integer;
  } else {
    return s.real;
  }
}

// A real joins integer arithmetic truncated.
template <typename T>
inline T FromReal(double x) {
  if constexpr (std::is_same_v<T, int64_t>) {
    return TruncateToInteger(x);
  } else {
    return x;
  }
}

template <typename T>
inline T FormApply(Binary op, T a, T b) {
  if constexpr (std::is_same_v<T, int64_t>) {
    return IntegerBinary(op, a, b);
  } else {
    return RealBinary(op, a, b);
  }
}

// A system variable that keeps its integer type (no definition made it
// real or text).
inline bool KeepsIntegerType(Engine& engine, int32_t number) {
  const Variable* v = engine.variables.Find(number);
  return !v || v->type == VarType::kNone || v->type == VarType::kInteger;
}

// How a variable's value joins each arithmetic; false: it holds text, and
// the stack machine must run the expression.
template <typename T>
inline bool ReadFormValue(Engine& engine, const FormStep& step, T& out) {
  const int32_t n = step.variable;
  if (step.op == FormOp::kVariable) {
    const Variable& v = engine.variables.table[static_cast<size_t>(n)];
    switch (v.type) {
      case VarType::kInteger:
        out = static_cast<T>(v.count > 0 ? v.ints[0] : 0);
        return true;
      case VarType::kReal:
        out = FromReal<T>(v.count > 0 ? v.reals[0] : 0.0);
        return true;
      case VarType::kNone:
        out = 0;
        return true;
      case VarType::kString:
        return false;
    }
    return false;
  }
  if (n == kSysLoopCount && KeepsIntegerType(engine, n)) {
    // The loop counter, read in every counted loop, without the general
    // system read.
    const TaskRecord* task = engine.interp.task;
    out = static_cast<T>(task && task->loopDepth > 0 ? task->loops[task->loopDepth - 1u].counter : 0);
    return true;
  }
  if (((n >= kSysKeyFirst && n < kSysKeyFirst + kKeyTableEntries) ||
       (n >= kSysPressFirst && n < kSysPressFirst + kKeyTableEntries)) &&
      KeepsIntegerType(engine, n)) {
    // The per-key counters and presses, which titles test every frame, are
    // read from the input state as the general system read would.
    int64_t value = 0;
    if (!ReadKeyVariable(engine, n, 0, value)) value = 0;
    out = static_cast<T>(value);
    return true;
  }
  switch (TypeOf(engine, n)) {
    case VarType::kReal:
      out = FromReal<T>(ReadReal(engine, n, 0));
      return true;
    case VarType::kNone:
    case VarType::kInteger:
      out = static_cast<T>(ReadInteger(engine, n, 0));
      return true;
    case VarType::kString:
      return false;
  }
  return false;
}

template <typename T>
inline bool RunFormSteps(Engine& engine, const FormStep* steps, uint32_t count, T& result) {
  // A form that names a text variable gives up before it has read anything
  // else that a second read could change: only system values are read
  // before it, and reading them is free of effects.
  T stack[kFormDepth];
  int top = -1;
  stack[0] = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const FormStep& s = steps[k];
    switch (s.op) {
      case FormOp::kConstant:
        stack[++top] = FormConstant<T>(s);
        break;
      case FormOp::kVariable:
      case FormOp::kSystem:
        if (!ReadFormValue(engine, s, stack[++top])) return false;
        break;
      case FormOp::kNegate:
        if constexpr (std::is_same_v<T, int64_t>) {
          stack[top] = static_cast<int64_t>(0 - static_cast<uint64_t>(stack[top]));
        } else {
          stack[top] = -stack[top];
        }
        break;
      case FormOp::kBinary:
        --top;
        stack[top] = FormApply<T>(s.binary, stack[top], stack[top + 1]);
        break;
      case FormOp::kBinaryConst:
        stack[top] = FormApply<T>(s.binary, stack[top], FormConstant<T>(s));
        break;
    }
  }
  result = stack[0];
  return true;
}

template <typename T>
inline bool RunForm(Engine& engine, const ExpressionForm& form, T& result) {
  const FormStep* s = form.steps;
  switch (form.shape) {
    case FormShape::kConstant:
      result = FormConstant<T>(s[0]);
      return true;
    case FormShape::kValue:
      return ReadFormValue(engine, s[0], result);
    case FormShape::kValueConstant: {
      T a;
      if (!ReadFormValue(engine, s[0], a)) return false;
      result = FormApply<T>(s[1].binary, a, FormConstant<T>(s[1]));
      return true;
    }
    case FormShape::kGeneral:
      return RunFormSteps(engine, s, form.count, result);
    case FormShape::kText:
      return false;  // texts are for the string evaluator
  }
  return false;
}

inline bool FormRuns(const Evaluator& ev, const ExpressionForm* form) {
  return form && !ev.declarationMode && !ev.variableOperatorsOff;
}

// Leaves the machine as the stack machine would have after the run (a text
// result is handed to the caller, not kept in the machine's buffers).
inline void SettleForm(Evaluator& ev, const ExpressionForm& form, EvalCategory mode, int64_t i, double f) {
  ev.mode = mode;
  ev.top = 0;
  ev.stack[0] = StackEntry{i, f, 0};
  ev.nextBuffer = 1;
  ev.subscriptDepth = 0;
  ev.last = VariableRef{form.lastVariable, 0, form.lastReferenceOnly};
  ev.declDimCount = 0;
  ev.failed = false;
}

// A form run as EvaluateInteger runs the bytes, leaving the machine as it
// would; false (nothing done) when the bytes must be run instead.
inline bool EvaluateFormInteger(Engine& engine, const ExpressionForm* form, int category, int64_t& out) {
  Evaluator& ev = engine.evaluator;
  if (!FormRuns(ev, form)) return false;
  if (RealCategory(category)) {
    double r;
    if (!RunForm(engine, *form, r)) return false;
    SettleForm(ev, *form, kCategoryReal, 0, r);
    out = TruncateToInteger(r);
  } else {
    int64_t r;
    if (!RunForm(engine, *form, r)) return false;
    SettleForm(ev, *form, kCategoryInteger, r, 0.0);
    out = r;
  }
  return true;
}

// A form run in a real context: real always, or by the category.
inline bool EvaluateFormReal(Engine& engine, const ExpressionForm* form, int category, EvalContext context,
                             double& out) {
  Evaluator& ev = engine.evaluator;
  if (!FormRuns(ev, form)) return false;
  if (context == EvalContext::kInteger) {
    int64_t v;
    if (!EvaluateFormInteger(engine, form, category, v)) return false;
    out = static_cast<double>(v);
    return true;
  }
  if (context == EvalContext::kReal && !RealCategory(category)) {
    int64_t r;
    if (!RunForm(engine, *form, r)) return false;
    SettleForm(ev, *form, kCategoryInteger, r, 0.0);
    out = static_cast<double>(r);
    return true;
  }
  double r;
  if (!RunForm(engine, *form, r)) return false;
  SettleForm(ev, *form, kCategoryReal, 0, r);
  out = r;
  return true;
}

}  // namespace korvas
