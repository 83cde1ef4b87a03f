#include "graphics/compositor.h"

#include "core/engine.h"

namespace korvas {

void SelectBlendKernels(Engine& engine) {}

}  // namespace korvas
