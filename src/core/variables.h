// Variables and arrays.
#pragma once

#include <string>

namespace korvas {

struct Engine;

struct Variables {};

// Writes every user variable as JSON (`--dump-vars`); false on failure.
// Not yet built: writes an empty object.
bool DumpVariables(Engine& engine, const std::string& path);

}  // namespace korvas
