// The compiler's symbol map (zqbin/zqsym.json): the names behind the
// variable numbers, for diagnostics such as `--dump-vars`. It is found like
// every compiled file (handed over by the compiler in development mode, or
// beside the compiled files); a title without it simply has no names.
#pragma once

#include <map>
#include <string>

namespace korvas {

struct Engine;

inline constexpr const char* kSymbolMapFile = "zqbin\\zqsym.json";

// Variable number → name (UTF-8); empty when there is no symbol map.
std::map<int, std::string> LoadVariableNames(Engine& engine);

// The same from the map's text (tests).
std::map<int, std::string> ParseVariableNames(std::string_view json);

}  // namespace korvas
