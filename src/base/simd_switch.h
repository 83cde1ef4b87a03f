// The switch that forces the plain scalar rows of every kernel table (blend
// kernels, resamplers, image operations): KORVAS_DISABLE_SIMD set to
// anything but "" or "0".
#pragma once

namespace korvas {

bool SimdDisabledByEnvironment();

}  // namespace korvas
