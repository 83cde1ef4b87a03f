// The blend formulas in their plain form, one pixel at a time.
//
// This is the definition the fast kernels are held to: the formula of every
// mode, and the result of every kernel family written straight from it,
// including the system's own rounding of the paired (vector) pixels. It
// builds the mode tables at start-up and serves the tests; nothing on the
// drawing path calls the row function.
#pragma once

#include <cstdint>

#include "graphics/blend_kernels.h"

namespace korvas {

// F(d, s) of a blend mode; d the canvas byte, s the layer byte.
int BlendFormula(int mode, int d, int s);

// Blends one row as the kernel of (mode, family, opacity) would at `level`.
// `tt` and `rule` are used by the rule families.
void ReferenceBlendRow(BlendLevel level, int mode, BlendFamily family, int opacity, uint8_t* dst,
                       const uint8_t* src, const uint8_t* rule, const int32_t* tt, int width);

}  // namespace korvas
