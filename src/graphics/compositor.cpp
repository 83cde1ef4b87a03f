#include "graphics/compositor.h"

#include "core/engine.h"

namespace korvas {

void SelectBlendKernels(Engine& engine) {}
bool RenderGameWindow(Engine& engine, int index) { return false; }

}  // namespace korvas
