// The NEON blend rows (the 64-bit ARM baseline), from the same template as
// the SSE2 rows.
#include "graphics/blend_kernels.h"

#if defined(__aarch64__)
#include "graphics/blend_simd.h"
#include "graphics/simd_v128.h"

namespace korvas {
namespace {

KORVAS_SIMD_ROWS(V128, ::korvas::KernelIsa::kNeon, "Neon");

}  // namespace

const BlendKernelRow* NeonKernelTable(size_t& count) {
  count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

BlendRuleOverFn NeonRuleOverRow(bool opaqueBase) {
  return opaqueBase ? Impl::NormalRuleOverOpaque : Impl::NormalRuleOver;
}
AlphaGroupsFn NeonAlphaGroups() { return Impl::ClassifyAlphaGroups; }

}  // namespace korvas
#endif
