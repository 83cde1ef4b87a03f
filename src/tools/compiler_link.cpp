/*
 * LinkCompiler always returns 0 without touching the engine, so start-up continues.
 */
#include "tools/compiler_link.h"

#include "core/engine.h"

namespace korvas {

int LinkCompiler(Engine& engine) { return 0; }

}  // namespace korvas
