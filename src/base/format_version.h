// The format version every file of a title carries: compiled scripts, the
// compiler link's control block, pack archives and save files all say 480.
#pragma once

#include <cstdint>

namespace korvas {

inline constexpr int32_t kFormatVersion = 480;

}  // namespace korvas
