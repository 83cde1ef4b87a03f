/*
 * Reads KORVAS_DISABLE_SIMD on each call; unset, empty or "0" leave the vector kernels enabled.
 */
#include "base/simd_switch.h"

#include <cstdlib>
#include <string_view>

namespace korvas {

bool SimdDisabledByEnvironment() {
  const char* value = std::getenv("KORVAS_DISABLE_SIMD");
  return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

}  // namespace korvas
