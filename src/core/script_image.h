// The title's compiled scripts: the script table header, the script list,
// the per-script bytecode (loaded on first entry) and the labels.
//
// A title's scripts arrive compiled: one bytecode file per script source, a
// list naming the sources, a small header that fixes the number of
// variables, and a label file mapping every label name to a script and an
// instruction. The bytecode sections are scrambled with the script key, a
// build setting shared with the compiler (`KORVAS_SCRIPT_KEY`).
//
// Loading is where untrusted bytes become tables the interpreter runs
// without further checks, so every loader validates what it reads against
// the file: counts against sizes, argument records against section 2,
// expression ranges against the pool, jump targets against the instruction
// count, label scripts against the script list, depths against the frame
// arrays. A file that fails is reported (104010 with its name, fatal) and
// never read past its end.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_file.h"
#include "core/interpreter.h"
#include "core/variables.h"

namespace korvas {

struct Engine;

inline constexpr uint32_t kResolvedLabelBase = 0x10000000u;  // GOTO record: label index + this

struct Label {
  std::string name;  // Shift-JIS, case matters
  uint32_t hash = 0;
  int32_t instruction = 0;
  uint16_t script = 0;
  uint8_t blockDepth = 0;
  uint8_t loopDepth = 0;
};

struct ScriptImage {
  int32_t highestVariable = 0;  // N: the variable table has N + 1 records
  int32_t headerValue = 0;      // integer system variable 114

  std::vector<std::string> names;     // per script number (Shift-JIS)
  std::vector<int32_t> recordValues;  // per script-list record position
  std::vector<std::unique_ptr<ScriptCode>> code;  // per script number; null until loaded
  std::vector<uint8_t> attempted;     // per script number: a load was started
  bool listLoaded = false;

  std::vector<Label> labels;
  std::array<int32_t, 256> buckets{};

  std::string_view ScriptName(int n) const {
    return n >= 0 && static_cast<size_t>(n) < names.size() ? std::string_view(names[static_cast<size_t>(n)])
                                                           : std::string_view();
  }
  int ScriptCount() const { return static_cast<int>(names.size()); }
};

// The start-up loading sequence: error texts, command table, script table,
// script list, variables, labels, then the SYSTEM task at "SYSTEM_START".
// 0 on success; errors are reported.
int LoadCompiledScripts(Engine& engine);

int LoadScriptTableHeader(Engine& engine);
int LoadScriptList(Engine& engine);
int LoadLabels(Engine& engine);

// Makes sure script n is loaded; null when it cannot be (reported). The
// script's own variables are defined as `mode` says (fresh by default).
const ScriptCode* LoadScript(Engine& engine, int n);
const ScriptCode* LoadScript(Engine& engine, int n, Redefinition mode);

// The label index of `name`, or -1.
int32_t FindLabel(const ScriptImage& image, std::string_view name);
// The script number of `name` (compared without regard to ASCII case), or -1.
int ScriptByName(const ScriptImage& image, std::string_view name);

// "zqbin\\zqt%05d.qbn" for script n.
std::string ScriptFileName(int n);

// Applies the script key to a section, in place. Its own inverse.
void ApplyScriptKey(std::span<uint8_t> section, uint32_t key);

// The parsers behind the loaders, on bytes already in memory (also the
// fuzz targets' entries). False: the bytes are not a valid file.
enum class ScriptListStatus : uint8_t {
  kOk,
  kDamaged,
  kNumberOutOfRange,  // a record names a script number not below the count (901030)
};
ScriptListStatus ParseScriptList(ScriptImage& image, std::span<const uint8_t> file);
bool ParseLabels(ScriptImage& image, std::span<const uint8_t> file);
// Descrambles and checks one bytecode file and builds its tables (without
// label resolution or variables). False: damaged.
bool ParseScriptCode(ScriptCode& code, const CommandTable& commands, std::vector<uint8_t> file, uint32_t key);

// Moves a task into a script (loading it when needed) at an instruction.
// False when the script cannot be loaded or the index lies outside it
// (reported).
bool EnterScriptAt(Engine& engine, TaskRecord& task, int script, int32_t instruction);

}  // namespace korvas
