#include "graphics/workers.h"

#include "core/engine.h"

namespace korvas {

void StartImageWorkers(Engine& engine) {}
void StopImageWorkers(Engine& engine) {}

}  // namespace korvas
