#include "graphics/workers.h"

#include "core/engine.h"

namespace korvas {

void RunImageJob(Engine& engine, ImageJobCode code, int rows, const BandFunction& band) { band(0, 0, rows); }

void StartImageWorkers(Engine& engine) { engine.workers.count = 1; }
void StopImageWorkers(Engine& engine) {}

}  // namespace korvas
