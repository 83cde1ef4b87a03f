#include "core/variables.h"

#include <cstdio>

#include "core/engine.h"

namespace korvas {

bool DumpVariables(Engine& engine, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fputs("{}\n", f);
  return std::fclose(f) == 0;
}

}  // namespace korvas
