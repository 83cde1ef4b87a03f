#include "devmode/symbol_map.h"

#include <cstdlib>
#include <vector>

#include "core/engine.h"
#include "storage/file_sources.h"

namespace korvas {

// The map is written by our own compiler in a fixed shape: in the
// "variables" list every object starts with "number" and then "name". The
// reader walks exactly that and stops at anything else.
std::map<int, std::string> ParseVariableNames(std::string_view json) {
  std::map<int, std::string> names;
  size_t at = json.find("\"variables\"");
  if (at == std::string_view::npos) return names;
  for (;;) {
    at = json.find("{\"number\": ", at);
    if (at == std::string_view::npos) break;
    at += 11;
    int number = 0;
    while (at < json.size() && json[at] >= '0' && json[at] <= '9') number = number * 10 + (json[at++] - '0');
    std::string_view key = ", \"name\": \"";
    if (json.substr(at, key.size()) != key) break;
    at += key.size();
    std::string name;
    while (at < json.size() && json[at] != '"') {
      if (json[at] == '\\' && at + 1 < json.size()) ++at;
      name += json[at++];
    }
    names[number] = std::move(name);
  }
  return names;
}

std::map<int, std::string> LoadVariableNames(Engine& engine) {
  FileLocation location;
  if (LocateFile(engine, kSymbolMapFile, location) != FileSearch::kFound) return {};
  std::vector<uint8_t> data;
  if (ReadLocatedFile(engine, location, kSymbolMapFile, data) != 0) return {};
  return ParseVariableNames(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace korvas
