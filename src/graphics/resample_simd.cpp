// The 128-bit (SSE2 or NEON) and AVX2 rows of the bilinear resampler. Each produces the bytes of
// the scalar rows in resample.cpp: 16-bit products of 8-bit channels and
// weights that sum to 256 never exceed 65280, so plain 16-bit lanes hold
// them exactly.
#include "graphics/resample_simd.h"

#if defined(__x86_64__)
#include <immintrin.h>
// Set on x86-64 only, where the AVX2 rows are built beside the 128-bit ones.
#define KORVAS_X86 1
#endif
#if defined(__x86_64__) || defined(__aarch64__)
#include "graphics/simd_v128.h"
// Both listed architectures use the 128-bit register interface; elsewhere only the empty listing
// at the end is compiled.
#define KORVAS_V128 1
#endif

namespace korvas {

#if KORVAS_V128
namespace {

// Finishes the columns left after the vector loop with the scalar formula, so any count gives the
// scalar bytes.
inline void HorizontalTail(const uint8_t* row, const int32_t* offsets, const uint16_t* weights, int k, int count,
                           uint16_t* out) {
  for (; k < count; ++k) {
    const uint8_t* p = row + offsets[k];
    const uint16_t* w = weights + 8 * k;
    for (int c = 0; c < 4; ++c) out[4 * k + c] = static_cast<uint16_t>((p[c] * w[c] + p[4 + c] * w[4 + c]) >> 8);
  }
}

inline void VerticalTail(const uint16_t* top, const uint16_t* bottom, int sy, int i, int end, uint8_t* out) {
  for (; i < end; ++i) out[i] = static_cast<uint8_t>((top[i] * (256 - sy) + bottom[i] * sy) >> 8);
}

// The 128-bit rows, written once over the register interface (SSE2 on
// x86-64, NEON on ARM).
void HorizontalRow_V128(const uint8_t* row, const int32_t* offsets, const uint16_t* weights, int count,
                        uint16_t* out) {
  int k = 0;
  // Two columns per step: each product vector holds one column's left-pixel products in its low
  // half and its right-pixel products in its high half, so pairing low halves with high halves and
  // adding gives both columns' four channels.
  for (; k + 2 <= count; k += 2) {
    const V128::R a = V128::Mul16(V128::Widen16(row + offsets[k]), V128::Load(weights + 8 * k));
    const V128::R b = V128::Mul16(V128::Widen16(row + offsets[k + 1]), V128::Load(weights + 8 * k + 8));
    const V128::R sum = V128::Add16(V128::UnpackLo64(a, b), V128::UnpackHi64(a, b));
    V128::Store(out + 4 * k, V128::Srli16(sum, 8));
  }
  HorizontalTail(row, offsets, weights, k, count, out);
}

void VerticalRow_V128(const uint16_t* top, const uint16_t* bottom, int sy, int count, uint8_t* out) {
  // Both weights are broadcast once; sy is at most 255 and 256 − sy at most 256, so both fit
  // 16-bit lanes.
  const V128::R wt = V128::Set16(256 - sy), wb = V128::Set16(sy);
  const int end = count * 4;
  int i = 0;
  // Each step blends 16 channels (four pixels) from two loads of eight lanes each into 16 output
  // bytes.
  for (; i + 16 <= end; i += 16) {
    const V128::R r0 =
        V128::Srli16(V128::Add16(V128::Mul16(V128::Load(top + i), wt), V128::Mul16(V128::Load(bottom + i), wb)), 8);
    const V128::R r1 = V128::Srli16(
        V128::Add16(V128::Mul16(V128::Load(top + i + 8), wt), V128::Mul16(V128::Load(bottom + i + 8), wb)), 8);
    V128::Store(out + i, V128::Pack(r0, r1));
  }
  VerticalTail(top, bottom, sy, i, end, out);
}

#if KORVAS_X86
// The target attribute lets these two functions use AVX2 while the rest of the file does not; they
// are listed only after the processor reports AVX2.
__attribute__((target("avx2"))) void HorizontalRow_Avx2(const uint8_t* row, const int32_t* offsets,
                                                         const uint16_t* weights, int count, uint16_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    // Lane 0 holds the pairs of columns k and k+2, lane 1 those of k+1 and
    // k+3, so that the byte unpacks line up with the weights as stored.
    __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[k]));
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[k + 1]));
    __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[k + 2]));
    __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[k + 3]));
    __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(a, c)), _mm_unpacklo_epi64(b, d), 1);
    // The low byte unpack gives column k in lane 0 and k+1 in lane 1, and the high one gives k+2
    // and k+3, each facing its 16 stored weights.
    __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(v, zero),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 8 * k)));
    __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(v, zero),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 8 * k + 16)));
    __m256i sum = _mm256_add_epi16(_mm256_unpacklo_epi64(lo, hi), _mm256_unpackhi_epi64(lo, hi));
    // After the add, the 64-bit quarters hold columns k, k+2, k+1 and k+3; the 0xD8 permute,
    // taking quarters 0, 2, 1, 3, restores column order.
    sum = _mm256_permute4x64_epi64(_mm256_srli_epi16(sum, 8), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * k), sum);
  }
  HorizontalTail(row, offsets, weights, k, count, out);
}

__attribute__((target("avx2"))) void VerticalRow_Avx2(const uint16_t* top, const uint16_t* bottom, int sy,
                                                       int count, uint8_t* out) {
  const __m256i wt = _mm256_set1_epi16(static_cast<short>(256 - sy));
  const __m256i wb = _mm256_set1_epi16(static_cast<short>(sy));
  const int end = count * 4;
  int i = 0;
  for (; i + 32 <= end; i += 32) {
    __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i));
    __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i + 16));
    __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + i));
    __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + i + 16));
    __m256i r0 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(t0, wt), _mm256_mullo_epi16(b0, wb)), 8);
    __m256i r1 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(t1, wt), _mm256_mullo_epi16(b1, wb)), 8);
    // packus works within each lane, leaving the quarters as r0 low, r1 low, r0 high, r1 high, and
    // the same 0xD8 permute puts the 32 bytes in order. Blended values are at most 255, so the
    // saturation never applies.
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(r0, r1), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
  }
  VerticalTail(top, bottom, sy, i, end, out);
}

#endif  // KORVAS_X86

}  // namespace

int SimdResampleKernels(ResampleKernels* out, int capacity) {
  int n = 0;
#if KORVAS_X86
  // Initialises the processor feature data that __builtin_cpu_supports reads.
  __builtin_cpu_init();
  // SSE2 is listed before AVX2, so the selector, which takes the last entry, prefers AVX2.
  if (n < capacity && __builtin_cpu_supports("sse2")) out[n++] = {"sse2", HorizontalRow_V128, VerticalRow_V128};
  if (n < capacity && __builtin_cpu_supports("avx2")) out[n++] = {"avx2", HorizontalRow_Avx2, VerticalRow_Avx2};
#else
  // NEON is part of every 64-bit ARM processor.
  if (n < capacity) out[n++] = {"neon", HorizontalRow_V128, VerticalRow_V128};
#endif
  return n;
}

#else

// On other architectures no SIMD set is added, and only the scalar rows remain.
int SimdResampleKernels(ResampleKernels* out, int capacity) { return 0; }

#endif

}  // namespace korvas
