// The title's compiled scripts: the script list, the per-script tables
// (loaded on first entry) and the labels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.h"
#include "core/interpreter.h"

namespace korvas {

struct Engine;

struct ScriptImage {
  std::vector<std::string> names;  // per script number (Shift-JIS)
  std::vector<std::unique_ptr<ScriptCode>> code;  // per script number; null until loaded
  bool listLoaded = false;

  std::string_view ScriptName(int n) const {
    return n >= 0 && static_cast<size_t>(n) < names.size() ? std::string_view(names[static_cast<size_t>(n)])
                                                           : std::string_view();
  }
};

// The start-up loading sequence: error texts, command table, script table,
// script list, variables, labels, then the SYSTEM task at "SYSTEM_START".
// 0 on success; errors are reported.
int LoadCompiledScripts(Engine& engine);

}  // namespace korvas
