// The CPU compositor and its blend kernels.
#pragma once

namespace korvas {

struct Engine;

struct Compositor {};

// Not yet built: chooses the blend kernels for this processor.
void SelectBlendKernels(Engine& engine);

}  // namespace korvas
