// The 128-bit register interface of the vector rows, the blend rows'
// (blend_simd.h) and the image operations' (image_ops_simd.h): SSE2 on
// x86-64 and NEON on 64-bit ARM, each the baseline of its processor. Every
// operation means what the SSE2 instruction it is named after means, lane
// for lane, so one template gives both rows the same bytes. It is defined in
// an unnamed namespace, so every file that includes it has its own copy.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__aarch64__)
#include "graphics/simd_v128_neon.h"
#else
#include <emmintrin.h>

namespace korvas {
namespace {

struct V128 {
  using R = __m128i;
  using F = __m128;
  static constexpr int kBytes = 16;
  static R Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
  static void Store(void* p, R v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
  static R Zero() { return _mm_setzero_si128(); }
  static R Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static R Set32(int v) { return _mm_set1_epi32(v); }
  static R Set64(long long v) { return _mm_set1_epi64x(v); }
  static R Lo8(R a, R b) { return _mm_unpacklo_epi8(a, b); }
  static R Hi8(R a, R b) { return _mm_unpackhi_epi8(a, b); }
  static R Pack(R a, R b) { return _mm_packus_epi16(a, b); }
  static R Mul16(R a, R b) { return _mm_mullo_epi16(a, b); }
  static R MulHi16(R a, R b) { return _mm_mulhi_epu16(a, b); }
  static R Add16(R a, R b) { return _mm_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm_sub_epi16(a, b); }
  static R SubS16(R a, R b) { return _mm_subs_epu16(a, b); }
  static R Avg8(R a, R b) { return _mm_avg_epu8(a, b); }
  static R AddS8(R a, R b) { return _mm_adds_epu8(a, b); }
  static R SubS8(R a, R b) { return _mm_subs_epu8(a, b); }
  static R Sub8(R a, R b) { return _mm_sub_epi8(a, b); }
  static R Max8(R a, R b) { return _mm_max_epu8(a, b); }
  static R Min8(R a, R b) { return _mm_min_epu8(a, b); }
  static R And(R a, R b) { return _mm_and_si128(a, b); }
  static R Or(R a, R b) { return _mm_or_si128(a, b); }
  static R Xor(R a, R b) { return _mm_xor_si128(a, b); }
  static R Eq8(R a, R b) { return _mm_cmpeq_epi8(a, b); }
  static R Eq16(R a, R b) { return _mm_cmpeq_epi16(a, b); }
  static R Gt32(R a, R b) { return _mm_cmpgt_epi32(a, b); }
  static bool All(R m) { return _mm_movemask_epi8(m) == 0xFFFF; }
  static bool None(R m) { return _mm_movemask_epi8(m) == 0; }
  // Whether a > b in any 32-bit lane; in every one.
  static bool AnyGt32(R a, R b) { return !None(Gt32(a, b)); }
  static bool AllGt32(R a, R b) { return All(Gt32(a, b)); }
  // Whether every bit of `mask` is set in `v`; whether none is (mask bytes
  // 0 or 0xFF).
  static bool AllSet(R v, R mask) { return All(Eq8(And(v, mask), mask)); }
  static bool NoneSet(R v, R mask) { return All(Eq8(And(v, mask), Zero())); }
  // The lane-table entries of pixels `first` and `first + 1`.
  template <int kStride>
  static R Gather64(const uint64_t* t, const uint8_t* rule, int first) {
    const uint8_t* r = rule + kStride * first;
    return _mm_set_epi64x(static_cast<long long>(t[r[kStride]]), static_cast<long long>(t[r[0]]));
  }
  // Four bytes, each widened to a 32-bit lane.
  static R Widen8To32(const uint8_t* p) {
    int32_t four;
    std::memcpy(&four, p, 4);
    const R z = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), z), z);
  }
  // Wider lanes, floats and reorderings.
  static F SetF(float v) { return _mm_set1_ps(v); }
  static R Srai16(R a, int n) { return _mm_srai_epi16(a, n); }
  static R Srli16(R a, int n) { return _mm_srli_epi16(a, n); }
  static R Slli16(R a, int n) { return _mm_slli_epi16(a, n); }
  static R Lo16(R a, R b) { return _mm_unpacklo_epi16(a, b); }
  static R Hi16(R a, R b) { return _mm_unpackhi_epi16(a, b); }
  static R Gt16(R a, R b) { return _mm_cmpgt_epi16(a, b); }
  static R Add32(R a, R b) { return _mm_add_epi32(a, b); }
  static R Sub32(R a, R b) { return _mm_sub_epi32(a, b); }
  static R Slli32(R a, int n) { return _mm_slli_epi32(a, n); }
  static R Srli32(R a, int n) { return _mm_srli_epi32(a, n); }
  static R Srli64(R a, int n) { return _mm_srli_epi64(a, n); }
  static R Eq32(R a, R b) { return _mm_cmpeq_epi32(a, b); }
  static R MaxZero32(R a) { return _mm_andnot_si128(_mm_srai_epi32(a, 31), a); }
  static R Madd16(R a, R b) { return _mm_madd_epi16(a, b); }
  template <int kImm>
  static R Shuffle16(R a) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, kImm), kImm);
  }
  template <int kImm>
  static R Shuffle32(R a) {
    return _mm_shuffle_epi32(a, kImm);
  }
  static R UnpackLo64(R a, R b) { return _mm_unpacklo_epi64(a, b); }
  static R UnpackHi64(R a, R b) { return _mm_unpackhi_epi64(a, b); }
  static R AndNot(R a, R b) { return _mm_andnot_si128(a, b); }
  // Four registers of 32-bit lanes (each 0..255) as 16 bytes in order.
  static R Pack32To8(R a, R b, R c, R d) { return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)); }
  // Eight bytes as eight 16-bit lanes; two such registers back to bytes.
  static R Widen16(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
  }
  static R PackOrdered(R a, R b) { return _mm_packus_epi16(a, b); }
  // Four registers stored one after the other: for every 128-bit lane k,
  // lane k of a, b, c and d (wider registers interleave their lanes so).
  static void StoreByLane(uint8_t* p, R a, R b, R c, R d) {
    Store(p, a);
    Store(p + 16, b);
    Store(p + 32, c);
    Store(p + 48, d);
  }
  // A shift count for SrlBy16, made once outside a loop.
  using Count = __m128i;
  static Count ShiftCount(int n) { return _mm_cvtsi32_si128(n); }
  static R SrlBy16(R a, Count count) { return _mm_srl_epi16(a, count); }
  // Running totals over the register's two pixels; the last one everywhere.
  static R PrefixPixels(R a) { return _mm_add_epi16(a, _mm_slli_si128(a, 8)); }
  static R LastPixel(R a) { return _mm_shuffle_epi32(a, 0xEE); }
  static F ToFloat(R a) { return _mm_cvtepi32_ps(a); }
  static R Truncate(F a) { return _mm_cvttps_epi32(a); }
  static F AddF(F a, F b) { return _mm_add_ps(a, b); }
  static F MulF(F a, F b) { return _mm_mul_ps(a, b); }
  // A 32-bit word in lane 0, the rest zero; lane 0 as a word.
  static R FromWord(int32_t v) { return _mm_cvtsi32_si128(v); }
  static int32_t ToWord(R a) { return _mm_cvtsi128_si32(a); }
};

}  // namespace
}  // namespace korvas
#endif
