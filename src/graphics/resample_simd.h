// The vector rows of the bilinear resampler (see resample.h).
#pragma once

#include "graphics/resample.h"

namespace korvas {

// Fills `out` with the vector row sets this processor runs, slowest first;
// returns how many.
int SimdResampleKernels(ResampleKernels* out, int capacity);

}  // namespace korvas
