#include "core/config.h"

#include "core/engine.h"

namespace korvas {

// Not yet built: the file must exist; its values are not read yet.
int LoadEngineConfiguration(Engine& engine) {
  std::vector<uint8_t> data;
  if (ReadNamedFile(engine, "zqbin\\zqcfg.qbn", data) != 0) return -1;
  engine.config.loaded = true;
  return 0;
}

}  // namespace korvas
