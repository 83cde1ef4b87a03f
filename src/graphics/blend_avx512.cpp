// The AVX-512 blend rows (the BW and VL subsets); this file alone is
// compiled for them and its rows are used only when the processor and the
// system report them. A row's last pixels, fewer than a register holds, go
// to the AVX2 row of the same key.
#include "graphics/blend_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "graphics/blend_simd.h"
#include "graphics/simd_v512.h"

namespace korvas {
namespace {

KORVAS_SIMD_ROWS(V512, ::korvas::KernelIsa::kAvx512, "Avx512");

}  // namespace

// A plain pointer and count: no inline library code is built with this
// file's instruction set.
const BlendKernelRow* Avx512KernelTable(size_t& count) {
  count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

BlendRuleOverFn Avx512RuleOverRow(bool opaqueBase) {
  return opaqueBase ? Impl::NormalRuleOverOpaque : Impl::NormalRuleOver;
}

}  // namespace korvas
#endif
