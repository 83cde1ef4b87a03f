// The AVX2 rows of the image operations; this file alone is compiled with
// -mavx2 and its rows are used only when the processor reports AVX2.
#include "graphics/image_ops.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "graphics/image_ops_simd.h"
#include "graphics/simd_v256.h"

namespace korvas {
namespace {

using Impl = image_simd::Rows<V256>;

// Saturation above 128 with every pixel's own limit: eight pixels in 32-bit
// lanes; the limit of each side is floor((N + 0.5) / D) in floats, which is
// exact for N below 2^15 (a side whose D is 0 has no limit).
void SaturationHigh_Avx2(uint8_t* row, int width, int value) {
  const __m256i byte = _mm256_set1_epi32(0xFF), alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i pushMax = _mm256_set1_epi32(value - 128), third = _mm256_set1_epi32(image_simd::kThirdMultiplier);
  const __m256i topLimit = _mm256_set1_epi32(32767);
  const __m256 half = _mm256_set1_ps(0.5f), none = _mm256_set1_ps(256.0f);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x));
    const __m256i b = _mm256_and_si256(p, byte);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 8), byte);
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(p, 16), byte);
    const __m256i grey = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_add_epi32(_mm256_add_epi32(b, g), r), third), 17);
    const __m256i high = _mm256_max_epi32(_mm256_max_epi32(b, g), r);
    const __m256i low = _mm256_min_epi32(_mm256_min_epi32(b, g), r);
    const __m256 up = _mm256_div_ps(
        _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(topLimit, _mm256_slli_epi32(high, 7))), half),
        _mm256_cvtepi32_ps(_mm256_sub_epi32(high, grey)));
    const __m256 down = _mm256_div_ps(_mm256_add_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(low, 7)), half),
                                      _mm256_cvtepi32_ps(_mm256_sub_epi32(grey, low)));
    __m256i f = _mm256_min_epi32(pushMax, _mm256_cvttps_epi32(_mm256_min_ps(up, none)));
    f = _mm256_min_epi32(f, _mm256_cvttps_epi32(_mm256_min_ps(down, none)));
    auto push = [&](__m256i c) {
      return _mm256_add_epi32(c, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(c, grey), f), 7));
    };
    const __m256i out = _mm256_or_si256(
        _mm256_or_si256(push(b), _mm256_slli_epi32(push(g), 8)),
        _mm256_or_si256(_mm256_slli_epi32(push(r), 16), _mm256_and_si256(p, alpha)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 4 * x), out);
  }
  image_scalar::Saturation(row + 4 * x, width - x, value);
}

void Saturation_Avx2(uint8_t* row, int width, int value) {
  if (value < 128) {
    Impl::SaturationLow(row, width, value);
  } else {
    SaturationHigh_Avx2(row, width, value);
  }
}

}  // namespace

bool FillAvx2ImageOpRows(ImageOpRows& rows) {
  Impl::Fill(rows, "avx2");
  rows.saturation = Saturation_Avx2;
  return true;
}

}  // namespace korvas

#else

namespace korvas {
bool FillAvx2ImageOpRows(ImageOpRows&) { return false; }
}  // namespace korvas

#endif
