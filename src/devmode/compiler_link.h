// The engine's side of the compiler link in development mode (the protocol
// is drawn in base/link_protocol.h): it creates the control block, starts
// the title's compiler, waits for it and takes the compiled files it hands
// over as the compiler-supplied file source.
#pragma once

#include <cstdint>
#include <string>

#include "base/link_protocol.h"

namespace korvas {

struct Engine;

// The suffix an engine names its mappings with.
std::string LinkSuffix(const Engine& engine);

struct CompilerLink {
  bool linked = false;     // the compiler ran and handed over its files
  int32_t fileCount = 0;   // as announced
};

// 0 success, 1 end start-up quietly, -1 failure (message shown).
int LinkCompiler(Engine& engine);

}  // namespace korvas
