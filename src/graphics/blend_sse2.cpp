// The SSE2 blend rows (the x86-64 baseline).
#include "graphics/blend_kernels.h"

#if defined(__x86_64__)
#include "graphics/blend_simd.h"
#include "graphics/simd_v128.h"

namespace korvas {
namespace {

KORVAS_SIMD_ROWS(V128, ::korvas::KernelIsa::kSse2, "Sse2");

}  // namespace

// A plain pointer and count: no inline library code is built with this
// file's instruction set.
const BlendKernelRow* Sse2KernelTable(size_t& count) {
  count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

BlendRuleOverFn Sse2RuleOverRow(bool opaqueBase) {
  return opaqueBase ? Impl::NormalRuleOverOpaque : Impl::NormalRuleOver;
}
AlphaGroupsFn Sse2AlphaGroups() { return Impl::ClassifyAlphaGroups; }

}  // namespace korvas
#endif
