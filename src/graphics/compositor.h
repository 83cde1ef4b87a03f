// The CPU compositor and its blend kernels.
#pragma once

namespace korvas {

struct Engine;

struct Compositor {};

// Not yet built: chooses the blend kernels for this processor.
void SelectBlendKernels(Engine& engine);
// Not yet built: composes the dirty area of game window `index`'s layer
// set; true asks the engine to end.
bool RenderGameWindow(Engine& engine, int index);

}  // namespace korvas
