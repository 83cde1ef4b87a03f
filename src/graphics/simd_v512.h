// The 512-bit register interface of the vector rows (the AVX-512 BW and VL
// subsets), for the files compiled for them: the blend rows' and the image
// operations'. Rows hand the pixels left over, fewer than a register holds,
// to the 256-bit rows (`Narrow`). Defined in an unnamed namespace, like the
// narrower interfaces, so every file that includes it has its own copy.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "base/gcc_warnings.h"
#include "graphics/simd_v256.h"

namespace korvas {
namespace {

struct V512 {
  using R = __m512i;
  using F = __m512;  // named by the image rows' declarations; no float rows use it
  using Narrow = V256;
  static constexpr int kBytes = 64;
  static R Load(const void* p) { return _mm512_loadu_si512(p); }
  static void Store(void* p, R v) { _mm512_storeu_si512(p, v); }
  static R Zero() { return _mm512_setzero_si512(); }
  static R Set16(int v) { return _mm512_set1_epi16(static_cast<short>(v)); }
  static R Set32(int v) { return _mm512_set1_epi32(v); }
  static R Set64(long long v) { return _mm512_set1_epi64(v); }
  static R Lo8(R a, R b) { return _mm512_unpacklo_epi8(a, b); }
  static R Hi8(R a, R b) { return _mm512_unpackhi_epi8(a, b); }
  static R Pack(R a, R b) { return _mm512_packus_epi16(a, b); }
  static R Mul16(R a, R b) { return _mm512_mullo_epi16(a, b); }
  static R MulHi16(R a, R b) { return _mm512_mulhi_epu16(a, b); }
  static R Add16(R a, R b) { return _mm512_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm512_sub_epi16(a, b); }
  static R SubS16(R a, R b) { return _mm512_subs_epu16(a, b); }
  static R Srli16(R a, int n) { return _mm512_srli_epi16(a, static_cast<unsigned>(n)); }
  static R Avg8(R a, R b) { return _mm512_avg_epu8(a, b); }
  static R AddS8(R a, R b) { return _mm512_adds_epu8(a, b); }
  static R SubS8(R a, R b) { return _mm512_subs_epu8(a, b); }
  static R Sub8(R a, R b) { return _mm512_sub_epi8(a, b); }
  static R Max8(R a, R b) { return _mm512_max_epu8(a, b); }
  static R Min8(R a, R b) { return _mm512_min_epu8(a, b); }
  static R And(R a, R b) { return _mm512_and_si512(a, b); }
  static R Or(R a, R b) { return _mm512_or_si512(a, b); }
  static R Xor(R a, R b) { return _mm512_xor_si512(a, b); }
  // Comparisons give masks; the rows want lanes of all ones or zeros.
  static R Eq8(R a, R b) { return _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(a, b)); }
  static R Eq16(R a, R b) { return _mm512_movm_epi16(_mm512_cmpeq_epi16_mask(a, b)); }
  static bool All(R m) { return _mm512_movepi8_mask(m) == ~__mmask64{0}; }
  static bool None(R m) { return _mm512_movepi8_mask(m) == 0; }
  // Whether a > b in any 32-bit lane; in every one. The tests read the
  // compare's mask, with no round trip through a register.
  static bool AnyGt32(R a, R b) { return _mm512_cmpgt_epi32_mask(a, b) != 0; }
  static bool AllGt32(R a, R b) { return _mm512_cmpgt_epi32_mask(a, b) == 0xFFFF; }
  // Whether every bit of `mask` is set in `v`; whether none is.
  static bool AllSet(R v, R mask) { return _mm512_cmpneq_epi32_mask(_mm512_and_si512(v, mask), mask) == 0; }
  static bool NoneSet(R v, R mask) { return _mm512_test_epi32_mask(v, mask) == 0; }
  // The lane-table entries of pixels first, first + 1, first + 4,
  // first + 5, ... (two from each 128-bit lane).
  template <int kStride>
  static R Gather64(const uint64_t* t, const uint8_t* rule, int first) {
    const uint8_t* r = rule + kStride * first;
    auto at = [&](int pixel) { return static_cast<long long>(t[r[pixel * kStride]]); };
    return _mm512_set_epi64(at(13), at(12), at(9), at(8), at(5), at(4), at(1), at(0));
  }
  // Sixteen bytes, each widened to a 32-bit lane (the zero-masking form:
  // the plain one trips the compiler's uninitialised-value warning).
  static R Widen8To32(const uint8_t* p) {
    return _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  template <int kImm>
  static R Shuffle16(R a) {
    return _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(a, kImm), kImm);
  }
  static R Srai16(R a, int n) { return _mm512_srai_epi16(a, static_cast<unsigned>(n)); }
  static R Slli16(R a, int n) { return _mm512_slli_epi16(a, static_cast<unsigned>(n)); }
  static R Lo16(R a, R b) { return _mm512_unpacklo_epi16(a, b); }
  static R Hi16(R a, R b) { return _mm512_unpackhi_epi16(a, b); }
  // Thirty-two bytes as thirty-two 16-bit lanes in order.
  static R Widen16(const uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  // Four registers stored as lane 0 of a, b, c and d, then lane 1 of each,
  // and so on.
  // GCC 12 takes the undefined register its shuffle intrinsic passes through for a used one.
  KORVAS_GCC_IGNORE("-Wmaybe-uninitialized")
  static void StoreByLane(uint8_t* p, R a, R b, R c, R d) {
    const R ab01 = _mm512_shuffle_i64x2(a, b, 0x44), cd01 = _mm512_shuffle_i64x2(c, d, 0x44);
    const R ab23 = _mm512_shuffle_i64x2(a, b, 0xEE), cd23 = _mm512_shuffle_i64x2(c, d, 0xEE);
    Store(p, _mm512_shuffle_i64x2(ab01, cd01, 0x88));
    Store(p + 64, _mm512_shuffle_i64x2(ab01, cd01, 0xDD));
    Store(p + 128, _mm512_shuffle_i64x2(ab23, cd23, 0x88));
    Store(p + 192, _mm512_shuffle_i64x2(ab23, cd23, 0xDD));
  }
  KORVAS_GCC_IGNORE_END
};

}  // namespace
}  // namespace korvas
