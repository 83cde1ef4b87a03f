// The AVX2 blend rows; this file alone is compiled with -mavx2 and its rows
// are used only when the processor reports AVX2.
#include "graphics/blend_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "graphics/blend_simd.h"
#include "graphics/simd_v256.h"

namespace korvas {
namespace {

KORVAS_SIMD_ROWS(V256, ::korvas::KernelIsa::kAvx2, "Avx2");

}  // namespace

// A plain pointer and count: no inline library code is built with this
// file's instruction set.
const BlendKernelRow* Avx2KernelTable(size_t& count) {
  count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

BlendRuleOverFn Avx2RuleOverRow(bool opaqueBase) {
  return opaqueBase ? Impl::NormalRuleOverOpaque : Impl::NormalRuleOver;
}
AlphaGroupsFn Avx2AlphaGroups() { return Impl::ClassifyAlphaGroups; }

}  // namespace korvas
#endif
