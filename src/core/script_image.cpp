#include "core/script_image.h"

#include "core/engine.h"

namespace korvas {

// Not yet built: the compiled scripts are not read yet.
int LoadCompiledScripts(Engine& engine) {
  std::vector<uint8_t> data;
  return ReadNamedFile(engine, "zqbin\\zqe.qbn", data);
}

}  // namespace korvas
