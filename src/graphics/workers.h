// The image worker threads.
#pragma once

namespace korvas {

struct Engine;

struct WorkerPool {};

// Not yet built: the compositor runs on the frame-step thread alone.
void StartImageWorkers(Engine& engine);
void StopImageWorkers(Engine& engine);

}  // namespace korvas
