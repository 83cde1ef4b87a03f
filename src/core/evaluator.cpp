#include "core/evaluator.h"

#include "core/engine.h"

namespace korvas {

// Not yet built: arguments are not evaluated.
int FetchArguments(Engine& engine, int command) { return 0; }

}  // namespace korvas
