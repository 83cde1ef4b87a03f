// The link to the script compiler in development mode.
#pragma once

namespace korvas {

struct Engine;

struct CompilerLink {};

// Not yet built. 0 success, 1 end start-up quietly, -1 failure.
int LinkCompiler(Engine& engine);

}  // namespace korvas
