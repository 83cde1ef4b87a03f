// Expressions and argument evaluation.
#pragma once

#include <cstdint>

namespace korvas {

struct Engine;

struct Evaluator {};

// Evaluates and range-checks the current instruction's arguments for
// `command`; 0, or -1 when a check failed (already reported).
int FetchArguments(Engine& engine, int command);

}  // namespace korvas
