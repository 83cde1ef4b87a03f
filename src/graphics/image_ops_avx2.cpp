// The AVX2 rows of the image operations; this file alone is compiled with
// -mavx2 and its rows are used only when the processor reports AVX2.
#include "graphics/image_ops.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "graphics/image_ops_simd.h"

namespace korvas {
namespace {

struct V256 {
  using R = __m256i;
  using F = __m256;
  static constexpr int kBytes = 32;
  static R Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  static void Store(void* p, R v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
  static R Zero() { return _mm256_setzero_si256(); }
  static R Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static R Set32(int v) { return _mm256_set1_epi32(v); }
  static R Set64(long long v) { return _mm256_set1_epi64x(v); }
  static F SetF(float v) { return _mm256_set1_ps(v); }
  static R Lo8(R a, R b) { return _mm256_unpacklo_epi8(a, b); }
  static R Hi8(R a, R b) { return _mm256_unpackhi_epi8(a, b); }
  static R Pack16(R a, R b) { return _mm256_packus_epi16(a, b); }
  static R Add16(R a, R b) { return _mm256_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm256_sub_epi16(a, b); }
  static R Mul16(R a, R b) { return _mm256_mullo_epi16(a, b); }
  static R MulHiU16(R a, R b) { return _mm256_mulhi_epu16(a, b); }
  static R Srai16(R a, int n) { return _mm256_srai_epi16(a, n); }
  static R Srli16(R a, int n) { return _mm256_srli_epi16(a, n); }
  static R Gt16(R a, R b) { return _mm256_cmpgt_epi16(a, b); }
  static R Add32(R a, R b) { return _mm256_add_epi32(a, b); }
  static R Sub32(R a, R b) { return _mm256_sub_epi32(a, b); }
  static R Slli32(R a, int n) { return _mm256_slli_epi32(a, n); }
  static R Srli32(R a, int n) { return _mm256_srli_epi32(a, n); }
  static R Srli64(R a, int n) { return _mm256_srli_epi64(a, n); }
  static R Gt32(R a, R b) { return _mm256_cmpgt_epi32(a, b); }
  static R Eq32(R a, R b) { return _mm256_cmpeq_epi32(a, b); }
  static R MaxZero32(R a) { return _mm256_max_epi32(a, _mm256_setzero_si256()); }
  static R Madd16(R a, R b) { return _mm256_madd_epi16(a, b); }
  template <int kImm>
  static R Shuffle16(R a) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(a, kImm), kImm);
  }
  template <int kImm>
  static R Shuffle32(R a) {
    return _mm256_shuffle_epi32(a, kImm);
  }
  static R UnpackLo64(R a, R b) { return _mm256_unpacklo_epi64(a, b); }
  static R And(R a, R b) { return _mm256_and_si256(a, b); }
  static R AndNot(R a, R b) { return _mm256_andnot_si256(a, b); }
  static R Or(R a, R b) { return _mm256_or_si256(a, b); }
  static R Xor(R a, R b) { return _mm256_xor_si256(a, b); }
  static R AddS8(R a, R b) { return _mm256_adds_epu8(a, b); }
  static R SubS8(R a, R b) { return _mm256_subs_epu8(a, b); }
  static bool None(R m) { return _mm256_movemask_epi8(m) == 0; }
  // Eight bytes as eight 32-bit lanes.
  static R Widen(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  // Four registers of 32-bit lanes (each 0..255) as 32 bytes in order: the
  // packs interleave the 128-bit halves, the permutation undoes it.
  static R Narrow(R a, R b, R c, R d) {
    const R packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  }
  // Sixteen bytes as sixteen 16-bit lanes in order; two such registers back
  // to bytes in order (the pack interleaves the halves, the permutation
  // undoes it).
  static R Widen16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static R PackOrdered(R a, R b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }
  static R SrlBy16(R a, __m128i count) { return _mm256_srl_epi16(a, count); }
  // Running totals over the register's four pixels; the last one everywhere.
  static R PrefixPixels(R a) {
    const R pairs = _mm256_add_epi16(a, _mm256_slli_si256(a, 8));
    const R low = _mm256_permute4x64_epi64(pairs, 0x55);
    return _mm256_add_epi16(pairs, _mm256_blend_epi32(_mm256_setzero_si256(), low, 0xF0));
  }
  static R LastPixel(R a) { return _mm256_permute4x64_epi64(a, 0xFF); }
  static F ToFloat(R a) { return _mm256_cvtepi32_ps(a); }
  static R Truncate(F a) { return _mm256_cvttps_epi32(a); }
  static F AddF(F a, F b) { return _mm256_add_ps(a, b); }
  static F MulF(F a, F b) { return _mm256_mul_ps(a, b); }
};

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
