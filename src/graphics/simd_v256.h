// The 256-bit register interface of the vector rows, the blend rows'
// (blend_simd.h) and the image operations' (image_ops_simd.h), for the
// files compiled for AVX2 or wider. It is defined in an unnamed namespace,
// so every file that includes it has its own copy, built for its own
// instruction set.
#pragma once

#include <immintrin.h>

#include <cstdint>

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
  static R Lo8(R a, R b) { return _mm256_unpacklo_epi8(a, b); }
  static R Hi8(R a, R b) { return _mm256_unpackhi_epi8(a, b); }
  static R Pack(R a, R b) { return _mm256_packus_epi16(a, b); }
  static R Mul16(R a, R b) { return _mm256_mullo_epi16(a, b); }
  static R MulHi16(R a, R b) { return _mm256_mulhi_epu16(a, b); }
  static R Add16(R a, R b) { return _mm256_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm256_sub_epi16(a, b); }
  static R SubS16(R a, R b) { return _mm256_subs_epu16(a, b); }
  static R Avg8(R a, R b) { return _mm256_avg_epu8(a, b); }
  static R AddS8(R a, R b) { return _mm256_adds_epu8(a, b); }
  static R SubS8(R a, R b) { return _mm256_subs_epu8(a, b); }
  static R Sub8(R a, R b) { return _mm256_sub_epi8(a, b); }
  static R Max8(R a, R b) { return _mm256_max_epu8(a, b); }
  static R Min8(R a, R b) { return _mm256_min_epu8(a, b); }
  static R And(R a, R b) { return _mm256_and_si256(a, b); }
  static R Or(R a, R b) { return _mm256_or_si256(a, b); }
  static R Xor(R a, R b) { return _mm256_xor_si256(a, b); }
  static R Eq8(R a, R b) { return _mm256_cmpeq_epi8(a, b); }
  static R Eq16(R a, R b) { return _mm256_cmpeq_epi16(a, b); }
  static R Gt32(R a, R b) { return _mm256_cmpgt_epi32(a, b); }
  static bool All(R m) { return _mm256_movemask_epi8(m) == -1; }
  static bool None(R m) { return _mm256_movemask_epi8(m) == 0; }
  // Whether a > b in any 32-bit lane; in every one.
  static bool AnyGt32(R a, R b) { return !None(Gt32(a, b)); }
  static bool AllGt32(R a, R b) { return All(Gt32(a, b)); }
  // Whether every bit of `mask` is set in `v`; whether none is.
  static bool AllSet(R v, R mask) { return _mm256_testc_si256(v, mask); }
  static bool NoneSet(R v, R mask) { return _mm256_testz_si256(v, mask); }
  // The lane-table entries of pixels first, first + 1 (low half) and
  // first + 4, first + 5 (high half).
  template <int kStride>
  static R Gather64(const uint64_t* t, const uint8_t* rule, int first) {
    const uint8_t* r = rule + kStride * first;
    return _mm256_set_epi64x(static_cast<long long>(t[r[5 * kStride]]), static_cast<long long>(t[r[4 * kStride]]),
                             static_cast<long long>(t[r[kStride]]), static_cast<long long>(t[r[0]]));
  }
  // Eight bytes, each widened to a 32-bit lane.
  static R Widen8To32(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  // Wider lanes, floats and reorderings.
  static F SetF(float v) { return _mm256_set1_ps(v); }
  static R Srai16(R a, int n) { return _mm256_srai_epi16(a, n); }
  static R Srli16(R a, int n) { return _mm256_srli_epi16(a, n); }
  static R Slli16(R a, int n) { return _mm256_slli_epi16(a, n); }
  static R Lo16(R a, R b) { return _mm256_unpacklo_epi16(a, b); }
  static R Hi16(R a, R b) { return _mm256_unpackhi_epi16(a, b); }
  static R Gt16(R a, R b) { return _mm256_cmpgt_epi16(a, b); }
  static R Add32(R a, R b) { return _mm256_add_epi32(a, b); }
  static R Sub32(R a, R b) { return _mm256_sub_epi32(a, b); }
  static R Slli32(R a, int n) { return _mm256_slli_epi32(a, n); }
  static R Srli32(R a, int n) { return _mm256_srli_epi32(a, n); }
  static R Srli64(R a, int n) { return _mm256_srli_epi64(a, n); }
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
  static R AndNot(R a, R b) { return _mm256_andnot_si256(a, b); }
  // Four registers of 32-bit lanes (each 0..255) as 32 bytes in order: the
  // packs interleave the 128-bit halves, the permutation undoes it.
  static R Pack32To8(R a, R b, R c, R d) {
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
  // Four registers stored as lane 0 of a, b, c and d, then lane 1 of each.
  static void StoreByLane(uint8_t* p, R a, R b, R c, R d) {
    Store(p, _mm256_permute2x128_si256(a, b, 0x20));
    Store(p + 32, _mm256_permute2x128_si256(c, d, 0x20));
    Store(p + 64, _mm256_permute2x128_si256(a, b, 0x31));
    Store(p + 96, _mm256_permute2x128_si256(c, d, 0x31));
  }
  using Count = __m128i;
  static Count ShiftCount(int n) { return _mm_cvtsi32_si128(n); }
  static R SrlBy16(R a, Count count) { return _mm256_srl_epi16(a, count); }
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

}  // namespace
}  // namespace korvas
