// The 128-bit register interface on 64-bit ARM (NEON, always present there),
// included by simd_v128.h in place of the SSE2 one. Each operation keeps the
// meaning of the SSE2 instruction it is named after, including saturation,
// shifts of 16 or more and which half of a register comes first, so the rows
// written over the interface give the scalar rows' bytes on both processors.
// A register is held as sixteen bytes and seen as wider lanes where an
// operation needs them.
#pragma once

#include <arm_neon.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace korvas {
namespace {

struct V128 {
  using R = uint8x16_t;
  using F = float32x4_t;
  static constexpr int kBytes = 16;

  static uint16x8_t U16(R a) { return vreinterpretq_u16_u8(a); }
  static int16x8_t S16(R a) { return vreinterpretq_s16_u8(a); }
  static uint32x4_t U32(R a) { return vreinterpretq_u32_u8(a); }
  static int32x4_t S32(R a) { return vreinterpretq_s32_u8(a); }
  static uint64x2_t U64(R a) { return vreinterpretq_u64_u8(a); }
  static R B(uint16x8_t a) { return vreinterpretq_u8_u16(a); }
  static R B(int16x8_t a) { return vreinterpretq_u8_s16(a); }
  static R B(uint32x4_t a) { return vreinterpretq_u8_u32(a); }
  static R B(int32x4_t a) { return vreinterpretq_u8_s32(a); }
  static R B(uint64x2_t a) { return vreinterpretq_u8_u64(a); }

  static R Load(const void* p) { return vld1q_u8(static_cast<const uint8_t*>(p)); }
  static void Store(void* p, R v) { vst1q_u8(static_cast<uint8_t*>(p), v); }
  static R Zero() { return vdupq_n_u8(0); }
  static R Set16(int v) { return B(vdupq_n_s16(static_cast<int16_t>(v))); }
  static R Set32(int v) { return B(vdupq_n_s32(v)); }
  static R Set64(long long v) { return B(vreinterpretq_u64_s64(vdupq_n_s64(v))); }
  static R Lo8(R a, R b) { return vzip1q_u8(a, b); }
  static R Hi8(R a, R b) { return vzip2q_u8(a, b); }
  // Signed 16-bit lanes to bytes, clamped to 0..255.
  static R Pack(R a, R b) { return vcombine_u8(vqmovun_s16(S16(a)), vqmovun_s16(S16(b))); }
  static R Mul16(R a, R b) { return B(vmulq_u16(U16(a), U16(b))); }
  // The high halves of the unsigned 32-bit products.
  static R MulHi16(R a, R b) {
    const uint32x4_t lo = vmull_u16(vget_low_u16(U16(a)), vget_low_u16(U16(b)));
    const uint32x4_t hi = vmull_high_u16(U16(a), U16(b));
    return B(vuzp2q_u16(vreinterpretq_u16_u32(lo), vreinterpretq_u16_u32(hi)));
  }
  static R Add16(R a, R b) { return B(vaddq_u16(U16(a), U16(b))); }
  static R Sub16(R a, R b) { return B(vsubq_u16(U16(a), U16(b))); }
  static R SubS16(R a, R b) { return B(vqsubq_u16(U16(a), U16(b))); }
  static R Avg8(R a, R b) { return vrhaddq_u8(a, b); }
  static R AddS8(R a, R b) { return vqaddq_u8(a, b); }
  static R SubS8(R a, R b) { return vqsubq_u8(a, b); }
  static R Sub8(R a, R b) { return vsubq_u8(a, b); }
  static R Max8(R a, R b) { return vmaxq_u8(a, b); }
  static R Min8(R a, R b) { return vminq_u8(a, b); }
  static R And(R a, R b) { return vandq_u8(a, b); }
  static R Or(R a, R b) { return vorrq_u8(a, b); }
  static R Xor(R a, R b) { return veorq_u8(a, b); }
  static R Eq8(R a, R b) { return vceqq_u8(a, b); }
  static R Eq16(R a, R b) { return B(vceqq_u16(U16(a), U16(b))); }
  static R Gt32(R a, R b) { return B(vcgtq_s32(S32(a), S32(b))); }
  // Every byte's top bit set; none.
  static bool All(R m) { return vminvq_u8(m) >= 0x80; }
  static bool None(R m) { return vmaxvq_u8(m) < 0x80; }
  static bool AnyGt32(R a, R b) { return !None(Gt32(a, b)); }
  static bool AllGt32(R a, R b) { return All(Gt32(a, b)); }
  static bool AllSet(R v, R mask) { return All(Eq8(And(v, mask), mask)); }
  static bool NoneSet(R v, R mask) { return All(Eq8(And(v, mask), Zero())); }
  template <int kStride>
  static R Gather64(const uint64_t* t, const uint8_t* rule, int first) {
    const uint8_t* r = rule + kStride * first;
    return B(vcombine_u64(vcreate_u64(t[r[0]]), vcreate_u64(t[r[kStride]])));
  }
  static R Widen8To32(const uint8_t* p) {
    uint32_t four;
    std::memcpy(&four, p, 4);
    const uint8x8_t bytes = vreinterpret_u8_u32(vdup_n_u32(four));
    return B(vmovl_u16(vget_low_u16(vmovl_u8(bytes))));
  }
  static F SetF(float v) { return vdupq_n_f32(v); }
  // Shifts by a count that may reach the lane width: SSE2 then gives 0, or
  // the sign everywhere for the arithmetic shift, as NEON's shifts by a
  // register do.
  static R Srai16(R a, int n) { return B(vshlq_s16(S16(a), vdupq_n_s16(static_cast<int16_t>(-n)))); }
  static R Srli16(R a, int n) { return B(vshlq_u16(U16(a), vdupq_n_s16(static_cast<int16_t>(-n)))); }
  static R Slli16(R a, int n) { return B(vshlq_u16(U16(a), vdupq_n_s16(static_cast<int16_t>(n)))); }
  static R Lo16(R a, R b) { return B(vzip1q_u16(U16(a), U16(b))); }
  static R Hi16(R a, R b) { return B(vzip2q_u16(U16(a), U16(b))); }
  static R Gt16(R a, R b) { return B(vcgtq_s16(S16(a), S16(b))); }
  static R Add32(R a, R b) { return B(vaddq_u32(U32(a), U32(b))); }
  static R Sub32(R a, R b) { return B(vsubq_u32(U32(a), U32(b))); }
  static R Slli32(R a, int n) { return B(vshlq_u32(U32(a), vdupq_n_s32(n))); }
  static R Srli32(R a, int n) { return B(vshlq_u32(U32(a), vdupq_n_s32(-n))); }
  static R Srli64(R a, int n) { return B(vshlq_u64(U64(a), vdupq_n_s64(-n))); }
  static R Eq32(R a, R b) { return B(vceqq_u32(U32(a), U32(b))); }
  static R MaxZero32(R a) { return B(vmaxq_s32(S32(a), vdupq_n_s32(0))); }
  // Signed products of 16-bit lanes, each neighbouring pair summed.
  static R Madd16(R a, R b) {
    const int32x4_t lo = vmull_s16(vget_low_s16(S16(a)), vget_low_s16(S16(b)));
    const int32x4_t hi = vmull_high_s16(S16(a), S16(b));
    return B(vpaddq_s32(lo, hi));
  }
  // Lane i of each group of four takes lane (kImm >> 2i) & 3 of its group:
  // 16-bit lanes in each half, or the four 32-bit lanes.
  template <int kImm>
  static R Shuffle16(R a) {
    static constexpr std::array<uint8_t, 16> kTable = ShuffleTable(kImm, 2);
    return vqtbl1q_u8(a, vld1q_u8(kTable.data()));
  }
  template <int kImm>
  static R Shuffle32(R a) {
    static constexpr std::array<uint8_t, 16> kTable = ShuffleTable(kImm, 4);
    return vqtbl1q_u8(a, vld1q_u8(kTable.data()));
  }
  static R UnpackLo64(R a, R b) { return B(vzip1q_u64(U64(a), U64(b))); }
  static R UnpackHi64(R a, R b) { return B(vzip2q_u64(U64(a), U64(b))); }
  static R AndNot(R a, R b) { return vbicq_u8(b, a); }
  // Four registers of 32-bit lanes: signed saturation to 16 bits, then to
  // bytes clamped to 0..255.
  static R Pack32To8(R a, R b, R c, R d) {
    const int16x8_t ab = vcombine_s16(vqmovn_s32(S32(a)), vqmovn_s32(S32(b)));
    const int16x8_t cd = vcombine_s16(vqmovn_s32(S32(c)), vqmovn_s32(S32(d)));
    return vcombine_u8(vqmovun_s16(ab), vqmovun_s16(cd));
  }
  static R Widen16(const uint8_t* p) { return B(vmovl_u8(vld1_u8(p))); }
  static R PackOrdered(R a, R b) { return Pack(a, b); }
  static void StoreByLane(uint8_t* p, R a, R b, R c, R d) {
    Store(p, a);
    Store(p + 16, b);
    Store(p + 32, c);
    Store(p + 48, d);
  }
  using Count = int16x8_t;
  static Count ShiftCount(int n) { return vdupq_n_s16(static_cast<int16_t>(-n)); }
  static R SrlBy16(R a, Count count) { return B(vshlq_u16(U16(a), count)); }
  // The register shifted up by one pixel (eight bytes) and added.
  static R PrefixPixels(R a) { return Add16(a, vextq_u8(Zero(), a, 8)); }
  static R LastPixel(R a) { return B(vdupq_laneq_u64(U64(a), 1)); }
  static F ToFloat(R a) { return vcvtq_f32_s32(S32(a)); }
  static R Truncate(F a) { return B(vcvtq_s32_f32(a)); }
  static F AddF(F a, F b) { return vaddq_f32(a, b); }
  static F MulF(F a, F b) { return vmulq_f32(a, b); }
  static R FromWord(int32_t v) { return B(vsetq_lane_s32(v, vdupq_n_s32(0), 0)); }
  static int32_t ToWord(R a) { return vgetq_lane_s32(S32(a), 0); }

 private:
  // The byte indexes of a shuffle of lanes `laneBytes` wide in groups of
  // four lanes.
  static constexpr std::array<uint8_t, 16> ShuffleTable(int imm, int laneBytes) {
    std::array<uint8_t, 16> table{};
    const int groupBytes = 4 * laneBytes;
    for (int i = 0; i < 16; ++i) {
      const int lane = i % groupBytes / laneBytes;
      table[i] = static_cast<uint8_t>(i / groupBytes * groupBytes + laneBytes * ((imm >> (2 * lane)) & 3) + i % laneBytes);
    }
    return table;
  }
};

}  // namespace
}  // namespace korvas
