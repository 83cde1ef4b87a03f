// zqsym.json, the symbol map beside the compiled files: what the numbers
// of the compiled files stand for in the sources. `korvas --dump-vars`
// reads its "variables" to name the variables it writes.
//
//   {"version": 1,
//    "scripts":   [{"number": 0, "name": "main.kvs", "instructions": 12}, ...],
//    "labels":    [{"name": "SYSTEM_START", "script": 0, "index": 0}, ...],
//    "variables": [{"number": 1000, "name": "score", "type": "int",
//                   "scope": "global"}, ...]}     (user variables only)
#include <cstdio>

#include "writers.h"

namespace korvasc {
namespace {

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// kNone and any other value are written as "int".
const char* TypeWord(ValueType t) {
  switch (t) {
    case ValueType::kInteger: return "int";
    case ValueType::kReal: return "flt";
    case ValueType::kString: return "str";
    case ValueType::kNone: break;
  }
  return "int";
}

}  // namespace

// Builds the JSON by hand; each array element after the first is preceded by a comma and a
// newline.
std::string WriteSymbolMap(const Program& program) {
  std::string out = "{\"version\": 1,\n \"scripts\": [";
  for (size_t n = 0; n < program.scripts.size(); ++n) {
    out += (n ? ",\n  " : "\n  ");
    out += "{\"number\": " + std::to_string(n) + ", \"name\": " + Quote(program.scripts[n].displayName) +
           ", \"instructions\": " + std::to_string(program.scripts[n].code.size()) + "}";
  }
  out += "],\n \"labels\": [";
  for (size_t n = 0; n < program.labels.size(); ++n) {
    const Label& l = program.labels[n];
    out += (n ? ",\n  " : "\n  ");
    out += "{\"name\": " + Quote(l.name) + ", \"script\": " + std::to_string(l.script) +
           ", \"index\": " + std::to_string(l.index) + "}";
  }
  out += "],\n \"variables\": [";
  bool first = true;
  for (const VariableDef& d : program.variables) {
    // Numbers below kFirstUserVariable are system variables and are left out.
    if (d.number < kFirstUserVariable) continue;
    out += (first ? "\n  " : ",\n  ");
    first = false;
    out += "{\"number\": " + std::to_string(d.number) + ", \"name\": " + Quote(d.name) + ", \"type\": \"" +
           TypeWord(d.type) + "\", \"scope\": ";
    // A script-scoped variable also records its script's number.
    out += d.scope == VariableDef::Scope::kGlobal ? "\"global\"}"
                                                  : "\"script\", \"script\": " + std::to_string(d.script) + "}";
  }
  out += "]}\n";
  return out;
}

// Collects every compiled file with its path under zqbin, '\' separated; script n's code file uses
// the same n that WriteScriptList writes as its number, and every script is scrambled with the one
// key.
std::vector<CompiledFile> WriteAll(const Program& program, uint32_t key) {
  std::vector<CompiledFile> files;
  files.push_back({"zqbin\\zqe.qbn", WriteErrorTexts(program)});
  files.push_back({"zqbin\\zqc.qbn", WriteCommandTable()});
  files.push_back({"zqbin\\zqt.qbn", WriteScriptHeader(program)});
  files.push_back({"zqbin\\zqt_list.qbn", WriteScriptList(program)});
  files.push_back({"zqbin\\zqv.qbn", WriteVariables(program)});
  files.push_back({"zqbin\\zql.qbn", WriteLabels(program)});
  files.push_back({"zqbin\\zqcfg.qbn", WriteConfiguration(program.config)});
  for (size_t n = 0; n < program.scripts.size(); ++n) {
    char name[48];
    // Example: script 7 becomes "zqbin\zqt00007.qbn"; numbers beyond five digits simply grow
    // longer.
    std::snprintf(name, sizeof name, "zqbin\\zqt%05zu.qbn", n);
    files.push_back({name, WriteScriptCode(program.scripts[n], key)});
  }
  std::string symbols = WriteSymbolMap(program);
  files.push_back({std::string("zqbin\\") + kSymbolMapName, Bytes(symbols.begin(), symbols.end())});
  return files;
}

}  // namespace korvasc
