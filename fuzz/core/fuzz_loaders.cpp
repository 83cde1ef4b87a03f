// libFuzzer targets for the compiled-file loaders, one per file format; the
// format is chosen at build time by KORVAS_FUZZ_FORMAT. Each feeds the bytes
// to the loader's parser, which must reject what it cannot read and never
// read past the input.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/command_file.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/script_image.h"
#include "core/variables.h"

namespace {

using namespace korvas;

#if KORVAS_FUZZ_FORMAT == 4
// The engine's own command table as the compiled file holds it (the script
// code's records are read against it).
const CommandTable& BuiltinCommandTable() {
  static const CommandTable table = [] {
    std::vector<uint8_t> b(16, 0);
    b[8] = static_cast<uint8_t>(kCommandDefs.size());
    for (const CommandDef& c : kCommandDefs) {
      b.insert(b.end(), c.name.begin(), c.name.end());
      b.push_back(0);
      int highest = -1;
      for (const ParamDef& p : c.params) highest = std::max(highest, static_cast<int>(p.number));
      b.push_back(static_cast<uint8_t>(highest + 1));
      for (int n = 0; n <= highest; ++n) {
        const ParamDef* def = nullptr;
        for (const ParamDef& p : c.params) {
          if (p.number == n) def = &p;
        }
        if (def) b.insert(b.end(), def->name.begin(), def->name.end());
        b.push_back(0);
        b.push_back(def ? static_cast<uint8_t>(def->kind) : 3);
        b.push_back(def ? def->check : 0);
      }
    }
    for (int k = 0; k < kErrnoTextCount; ++k) b.push_back(0);
    b.resize(b.size() + 256, 0);
    CommandTable t;
    ParseCommandTable(t, std::move(b));
    return t;
  }();
  return table;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  std::vector<uint8_t> copy(data, data + size);
#if KORVAS_FUZZ_FORMAT == 1  // zqc.qbn
  CommandTable table;
  if (ParseCommandTable(table, std::move(copy))) {
    for (int n = 0; n < 256; ++n) {
      (void)table.CommandName(n);
      (void)table.ParameterKind(n, n % 100);
    }
  }
#elif KORVAS_FUZZ_FORMAT == 2  // zqt_list.qbn
  ScriptImage image;
  ParseScriptList(image, bytes);
#elif KORVAS_FUZZ_FORMAT == 3  // zql.qbn
  ScriptImage image;
  image.names.resize(4);
  if (ParseLabels(image, bytes)) {
    for (const Label& l : image.labels) (void)FindLabel(image, l.name);
  }
#elif KORVAS_FUZZ_FORMAT == 4  // zqt%05d.qbn, unscrambled (key 0) so that the fuzzer sees the records
  ScriptCode code;
  if (ParseScriptCode(code, BuiltinCommandTable(), std::move(copy), 0)) {
    for (int32_t i = 0; i < code.instructionCount; ++i) {
      for (const ArgumentRecord& rec : code.ArgumentsOf(i)) (void)rec.length;
    }
  }
#elif KORVAS_FUZZ_FORMAT == 5  // zqv.qbn
  ValidateDefinitions(bytes);
#elif KORVAS_FUZZ_FORMAT == 6  // zqcfg.qbn
  EngineConfig config;
  ParseEngineConfiguration(config, bytes, 1920, 1080);
#elif KORVAS_FUZZ_FORMAT == 7  // zqe.qbn
  std::map<int32_t, std::string> texts;
  ParseErrorTexts(texts, bytes);
#else
#error "KORVAS_FUZZ_FORMAT names no file format"
#endif
  return 0;
}
