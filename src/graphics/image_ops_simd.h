// The vector rows of the image operations, written once over a small
// register interface `V` (128-bit SSE2 or NEON, 256-bit AVX2) and included
// by image_ops_sse2.cpp, image_ops_neon.cpp and image_ops_avx2.cpp, each
// compiled for its own instruction set. A row runs whole vectors and hands what is left to the
// scalar row of the same kernel, so every byte is the scalar row's byte.
//
// Bytes widen to 16-bit lanes within each 128-bit half (`V::Lo8` holds
// pixels 0, 1 and, for AVX2, 4, 5); `V::Widen` and `V::Narrow` move between
// bytes and 32-bit lanes in memory order.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/image_ops.h"

namespace korvas {

// The scalar rows (image_ops_scalar.cpp), which the vector rows finish with.
namespace image_scalar {
void Saturation(uint8_t* row, int width, int value);
void ColourBalance(uint8_t* row, int width, int value);
void Sepia(uint8_t* row, int width, int value);
void Brightness(uint8_t* row, int width, int value);
void Threshold(uint8_t* row, int width, int value);
void Negative(uint8_t* row, int width, int value);
void BlurRow(const uint8_t* in, uint8_t* out, int width, int radius, uint32_t keep);
void BlurColumns(uint32_t* sums, const uint8_t* add, const uint8_t* sub, int width, int count, uint8_t* out,
                 const uint8_t* keepFrom, uint32_t keep);
void BlurColumns16(uint16_t* sums, const uint8_t* add, const uint8_t* sub, int width, int count, uint8_t* out,
                   const uint8_t* keepFrom, uint32_t keep);
void Accumulate(uint32_t* acc, const uint8_t* row, int bytes);
void PasteOver(uint8_t* dst, const uint8_t* src, int width, int opacity, const uint16_t* div);
void KeepDifferences(uint8_t* dst, const uint8_t* src, int width);
void KeepMatches(uint8_t* dst, const uint8_t* src, int width);
void Yuv420(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* out0, uint8_t* out1,
            int width);
}  // namespace image_scalar

// A movie picture's colours (BT.601, studio range) in 16-bit lanes with 5
// fraction bits. With Y, U, V the bytes and hi(a, k) = (a · k) >> 16:
//
//   Y′ = hi(257·Y, kLuma)                              1.164·32·Y
//   B  = (Y′ + hi(256·U, kBlueU) + kBlue) >> 5         + 2.018·32·(U − 128)
//   G  = (Y′ + kGreen − hi(256·U, kGreenU) − hi(256·V, kGreenV)) >> 5
//   R  = (Y′ + hi(256·V, kRedV) + kRed) >> 5           + 1.596·32·(V − 128)
//
// each clamped to 0..255. The constants take in the offsets (Y − 16,
// chroma − 128), the rounding and the truncated products; every sum stays
// within −8842..17120, so no lane overflows.
namespace yuv601 {
inline constexpr int kLuma = 9502;
inline constexpr int kBlueU = 16525, kGreenU = 3209, kGreenV = 6660, kRedV = 13075;
inline constexpr int kBlue = -8842, kGreen = 4354, kRed = -7117;
}  // namespace yuv601

}  // namespace korvas

#if defined(__x86_64__) || defined(__aarch64__)
#include "graphics/simd_v128.h"

namespace korvas::image_simd {

// 43691 / 2^17 is 1/3 closely enough that (s · 43691) >> 17 = trunc(s / 3)
// for every sum of three bytes.
inline constexpr int kThirdMultiplier = 43691;

template <class V>
struct Rows {
  using R = typename V::R;
  static constexpr int kPixels = V::kBytes / 4;

  // --- colour operations ------------------------------------------------------

  // Every lane of a pixel (16-bit lanes B, G, R, A) gets B + G + R.
  static R ChannelSum(R h) {
    return V::Add16(h, V::Add16(V::template Shuffle16<0xC9>(h), V::template Shuffle16<0xD2>(h)));
  }

  // trunc((B + G + R) / 3) in every lane of a pixel.
  static R Grey(R h) { return V::Srli16(V::MulHi16(ChannelSum(h), V::Set16(kThirdMultiplier)), 1); }

  // Colours toward grey: c + (((g − c)·k) >> 7), k = 128 − V (alpha lane 0).
  static void SaturationLow(uint8_t* row, int width, int value) {
    const R z = V::Zero();
    const uint64_t pull = static_cast<uint64_t>(128 - value);
    const R k = V::Set64(static_cast<long long>(pull | pull << 16 | pull << 32));
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      R p = V::Load(row + 4 * x);
      R lo = V::Lo8(p, z), hi = V::Hi8(p, z);
      lo = V::Add16(lo, V::Srai16(V::Mul16(V::Sub16(Grey(lo), lo), k), 7));
      hi = V::Add16(hi, V::Srai16(V::Mul16(V::Sub16(Grey(hi), hi), k), 7));
      V::Store(row + 4 * x, V::Pack(lo, hi));
    }
    image_scalar::Saturation(row + 4 * x, width - x, value);
  }

  // Colours away from grey by f = V − 128 where no channel leaves a byte;
  // a block where some pixel needs a lower f goes to the scalar row.
  static void SaturationHigh(uint8_t* row, int width, int value) {
    const R z = V::Zero();
    const uint64_t f = static_cast<uint64_t>(value - 128);
    const R vf = V::Set64(static_cast<long long>(f | f << 16 | f << 32));
    const R top = V::Set16(255);
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      R p = V::Load(row + 4 * x);
      R lo = V::Lo8(p, z), hi = V::Hi8(p, z);
      lo = V::Add16(lo, V::Srai16(V::Mul16(V::Sub16(lo, Grey(lo)), vf), 7));
      hi = V::Add16(hi, V::Srai16(V::Mul16(V::Sub16(hi, Grey(hi)), vf), 7));
      const R out = V::Or(V::Or(V::Gt16(lo, top), V::Gt16(z, lo)), V::Or(V::Gt16(hi, top), V::Gt16(z, hi)));
      if (V::None(out)) {
        V::Store(row + 4 * x, V::Pack(lo, hi));
      } else {
        image_scalar::Saturation(row + 4 * x, kPixels, value);
      }
    }
    image_scalar::Saturation(row + 4 * x, width - x, value);
  }

  static void Saturation(uint8_t* row, int width, int value) {
    if (value < 128) {
      SaturationLow(row, width, value);
    } else {
      SaturationHigh(row, width, value);
    }
  }

  static void ColourBalance(uint8_t* row, int width, int value) {
    uint64_t lift = 0, drop = 0;
    for (int c = 0; c < 3; ++c) {
      const int v = (value >> (8 * c)) & 0xFF;
      lift |= static_cast<uint64_t>(v > 128 ? v - 128 : 0) << (16 * c);
      drop |= static_cast<uint64_t>(v < 128 ? 128 - v : 0) << (16 * c);
    }
    const R z = V::Zero(), vl = V::Set64(static_cast<long long>(lift)), vd = V::Set64(static_cast<long long>(drop));
    const R full = V::Set16(255);
    auto half = [&](R h) {
      R up = V::Srli16(V::Mul16(V::Sub16(full, h), vl), 7);
      R down = V::Srli16(V::Mul16(h, vd), 7);
      return V::Sub16(V::Add16(h, up), down);
    };
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      R p = V::Load(row + 4 * x);
      V::Store(row + 4 * x, V::Pack(half(V::Lo8(p, z)), half(V::Hi8(p, z))));
    }
    image_scalar::ColourBalance(row + 4 * x, width - x, value);
  }

  // L = 1024·(117·B + 601·G + 306·R) per pixel, from 16-bit lanes.
  static R SepiaHalf(R h) {
    const R weights = V::Set64(static_cast<long long>(117ull | 601ull << 16 | 306ull << 32));
    R pairs = V::Madd16(h, weights);                       // [117B + 601G, 306R] per pixel
    R l = V::Slli32(V::Add32(pairs, V::Srli64(pairs, 32)), 10);  // low dword of each pixel's qword
    R b = V::Srli32(V::MaxZero32(V::Sub32(l, V::Set32(46347025))), 20);
    R g = V::Srli32(V::MaxZero32(V::Sub32(l, V::Set32(287585))), 20);
    R r = V::Srli32(V::Add32(l, V::Set32(18748416)), 20);
    const R limit = V::Set32(255);
    const R over = V::Gt32(r, limit);
    r = V::Or(V::AndNot(over, r), V::And(over, limit));
    R word = V::Or(b, V::Or(V::Slli32(g, 8), V::Slli32(r, 16)));
    return V::template Shuffle32<0x08>(word);  // pixels in the low qword
  }

  static void Sepia(uint8_t* row, int width, int value) {
    const R z = V::Zero(), alpha = V::Set32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      R p = V::Load(row + 4 * x);
      R colours = V::UnpackLo64(SepiaHalf(V::Lo8(p, z)), SepiaHalf(V::Hi8(p, z)));
      V::Store(row + 4 * x, V::Or(colours, V::And(p, alpha)));
    }
    image_scalar::Sepia(row + 4 * x, width - x, value);
  }

  static void Brightness(uint8_t* row, int width, int value) {
    const int shift = value - 128;
    const uint32_t step = static_cast<uint32_t>(shift < 0 ? -shift : shift) * 0x010101u;
    const R vs = V::Set32(static_cast<int>(step));
    int x = 0;
    if (shift >= 0) {
      for (; x + kPixels <= width; x += kPixels) V::Store(row + 4 * x, V::AddS8(V::Load(row + 4 * x), vs));
    } else {
      for (; x + kPixels <= width; x += kPixels) V::Store(row + 4 * x, V::SubS8(V::Load(row + 4 * x), vs));
    }
    image_scalar::Brightness(row + 4 * x, width - x, value);
  }

  static void Threshold(uint8_t* row, int width, int value) {
    const R byte = V::Set32(0xFF), colour = V::Set32(0x00FFFFFF), alpha = V::Set32(static_cast<int>(0xFF000000u));
    const R below = V::Set32(3 * value - 1);
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      R p = V::Load(row + 4 * x);
      R sum = V::Add32(V::And(p, byte), V::Add32(V::And(V::Srli32(p, 8), byte), V::And(V::Srli32(p, 16), byte)));
      V::Store(row + 4 * x, V::Or(V::And(p, alpha), V::And(V::Gt32(sum, below), colour)));
    }
    image_scalar::Threshold(row + 4 * x, width - x, value);
  }

  static void Negative(uint8_t* row, int width, int value) {
    const R colour = V::Set32(0x00FFFFFF);
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) V::Store(row + 4 * x, V::Xor(V::Load(row + 4 * x), colour));
    image_scalar::Negative(row + 4 * x, width - x, value);
  }

  // --- box blur ---------------------------------------------------------------

  // trunc(sum / count) as (sum + 0.5) times the reciprocal, exact below 2^17.
  static R Mean(R sum, typename V::F half, typename V::F inverse) {
    return V::Truncate(V::MulF(V::AddF(V::ToFloat(sum), half), inverse));
  }

  static constexpr int kStep = V::kBytes / 8;  // pixels per register of 16-bit lanes

  // The horizontal pass. Up to radius 127 every window sum fits 16 bits:
  // the row's running totals P (wrapping at 2^16) give each window as the
  // difference of two totals, and the division is a multiply. Wider
  // windows take the 32-bit row below.
  static void BlurRow(const uint8_t* in, uint8_t* out, int width, int radius, uint32_t keep) {
    uint16_t m;
    int shift;
    if (radius > 127 || width < 2 * radius + 1 + kPixels || !ByteSumDivisor(2 * radius + 1, m, shift)) {
      BlurRow32(in, out, width, radius, keep);
      return;
    }
    thread_local std::vector<uint16_t> totals;
    totals.resize(static_cast<size_t>(width + 1) * 4 + 16);
    uint16_t* p = totals.data();
    std::memset(p, 0, 8);
    // Two registers a step; the running total carried from step to step
    // is the only chain between them.
    R carry = V::Zero();
    int x = 0;
    for (; x + 2 * kStep <= width; x += 2 * kStep) {
      const R first = V::PrefixPixels(V::Widen16(in + 4 * x));
      const R second = V::Add16(V::PrefixPixels(V::Widen16(in + 4 * (x + kStep))), V::LastPixel(first));
      V::Store(p + 4 * (x + 1), V::Add16(first, carry));
      V::Store(p + 4 * (x + kStep + 1), V::Add16(second, carry));
      carry = V::Add16(carry, V::LastPixel(second));
    }
    for (; x < width; ++x) {
      for (int c = 0; c < 4; ++c) p[4 * (x + 1) + c] = static_cast<uint16_t>(p[4 * x + c] + in[4 * x + c]);
    }
    auto one = [&](int at) {
      const int first = at - radius > 0 ? at - radius : 0, last = at + radius < width ? at + radius : width - 1;
      const int count = last - first + 1;
      uint8_t mean[4];
      for (int c = 0; c < 4; ++c) {
        mean[c] = static_cast<uint8_t>(static_cast<uint16_t>(p[4 * (last + 1) + c] - p[4 * first + c]) / count);
      }
      uint32_t word, source;
      std::memcpy(&word, mean, 4);
      std::memcpy(&source, in + 4 * at, 4);
      word = (word & ~keep) | (source & keep);
      std::memcpy(out + 4 * at, &word, 4);
    };
    for (x = 0; x < radius; ++x) one(x);
    const R vm = V::Set16(m), keepV = V::Set32(static_cast<int>(keep));
    const typename V::Count count = V::ShiftCount(shift);
    for (; x + kPixels <= width - radius; x += kPixels) {
      R a = V::Sub16(V::Load(p + 4 * (x + radius + 1)), V::Load(p + 4 * (x - radius)));
      R b = V::Sub16(V::Load(p + 4 * (x + kStep + radius + 1)), V::Load(p + 4 * (x + kStep - radius)));
      R q = V::PackOrdered(V::SrlBy16(V::MulHi16(a, vm), count), V::SrlBy16(V::MulHi16(b, vm), count));
      if (keep) q = V::Or(V::AndNot(keepV, q), V::And(keepV, V::Load(in + 4 * x)));
      V::Store(out + 4 * x, q);
    }
    for (; x < width; ++x) one(x);
  }

  // The vertical pass with 16-bit sums (counts up to 255).
  static void BlurColumns16(uint16_t* sums, const uint8_t* add, const uint8_t* sub, int width, int count,
                            uint8_t* out, const uint8_t* keepFrom, uint32_t keep) {
    uint16_t m = 0;
    int shift = 0;
    if (out && !ByteSumDivisor(count, m, shift)) {
      image_scalar::BlurColumns16(sums, add, sub, width, count, out, keepFrom, keep);
      return;
    }
    constexpr int kHalf = V::kBytes / 2;
    const int bytes = width * 4;
    const R vm = V::Set16(m), keepV = V::Set32(static_cast<int>(keep));
    const typename V::Count by = V::ShiftCount(shift);
    int i = 0;
    for (; i + V::kBytes <= bytes; i += V::kBytes) {
      R s0 = V::Load(sums + i), s1 = V::Load(sums + i + kHalf);
      if (add) {
        s0 = V::Add16(s0, V::Widen16(add + i));
        s1 = V::Add16(s1, V::Widen16(add + i + kHalf));
      }
      if (sub) {
        s0 = V::Sub16(s0, V::Widen16(sub + i));
        s1 = V::Sub16(s1, V::Widen16(sub + i + kHalf));
      }
      V::Store(sums + i, s0);
      V::Store(sums + i + kHalf, s1);
      if (!out) continue;
      R q = V::PackOrdered(V::SrlBy16(V::MulHi16(s0, vm), by), V::SrlBy16(V::MulHi16(s1, vm), by));
      if (keep) q = V::Or(V::AndNot(keepV, q), V::And(keepV, V::Load(keepFrom + i)));
      V::Store(out + i, q);
    }
    image_scalar::BlurColumns16(sums + i, add ? add + i : nullptr, sub ? sub + i : nullptr, (bytes - i) / 4, count,
                                out ? out + i : nullptr, keepFrom ? keepFrom + i : nullptr, keep);
  }

  // The horizontal pass with one pixel's four 32-bit sums in a 128-bit
  // register (any radius).
  static void BlurRow32(const uint8_t* in, uint8_t* out, int width, int radius, uint32_t keep) {
    using W = V128;
    const W::R z = W::Zero();
    W::R sum = z;
    for (int i = 0; i < radius && i < width; ++i) sum = W::Add32(sum, W::Widen8To32(in + 4 * i));
    const W::F half = W::SetF(0.5f);
    const W::F inner = W::SetF(1.0f / static_cast<float>(2 * radius + 1));
    const W::R keepV = W::FromWord(static_cast<int32_t>(keep));
    for (int x = 0; x < width; ++x) {
      const int add = x + radius, drop = x - radius - 1;
      if (add < width) sum = W::Add32(sum, W::Widen8To32(in + 4 * add));
      if (drop >= 0) sum = W::Sub32(sum, W::Widen8To32(in + 4 * drop));
      W::F inverse = inner;
      if (add >= width || drop < 0) {
        const int count = (add < width ? add : width - 1) - (x - radius > 0 ? x - radius : 0) + 1;
        inverse = W::SetF(1.0f / static_cast<float>(count));
      }
      const W::R mean = W::Pack32To8(W::Truncate(W::MulF(W::AddF(W::ToFloat(sum), half), inverse)), z, z, z);
      int32_t source;
      std::memcpy(&source, in + 4 * x, 4);
      const int32_t result = W::ToWord(W::Or(W::AndNot(keepV, mean), W::And(keepV, W::FromWord(source))));
      std::memcpy(out + 4 * x, &result, 4);
    }
  }

  static void BlurColumns(uint32_t* sums, const uint8_t* add, const uint8_t* sub, int width, int count, uint8_t* out,
                          const uint8_t* keepFrom, uint32_t keep) {
    constexpr int kLanes = V::kBytes / 4;  // 32-bit lanes per register
    const int bytes = width * 4;
    const typename V::F half = V::SetF(0.5f), inverse = V::SetF(1.0f / static_cast<float>(count > 0 ? count : 1));
    const R keepV = V::Set32(static_cast<int>(keep));
    int i = 0;
    for (; i + V::kBytes <= bytes; i += V::kBytes) {
      R s[4];
      for (int k = 0; k < 4; ++k) {
        uint32_t* at = sums + i + k * kLanes;
        s[k] = V::Load(at);
        if (add) s[k] = V::Add32(s[k], V::Widen8To32(add + i + k * kLanes));
        if (sub) s[k] = V::Sub32(s[k], V::Widen8To32(sub + i + k * kLanes));
        V::Store(at, s[k]);
      }
      if (!out) continue;
      R mean = V::Pack32To8(Mean(s[0], half, inverse), Mean(s[1], half, inverse), Mean(s[2], half, inverse),
                         Mean(s[3], half, inverse));
      if (keep) mean = V::Or(V::AndNot(keepV, mean), V::And(keepV, V::Load(keepFrom + i)));
      V::Store(out + i, mean);
    }
    image_scalar::BlurColumns(sums + i, add ? add + i : nullptr, sub ? sub + i : nullptr, (bytes - i) / 4, count,
                              out ? out + i : nullptr, keepFrom ? keepFrom + i : nullptr, keep);
  }

  static void Accumulate(uint32_t* acc, const uint8_t* row, int bytes) {
    constexpr int kLanes = V::kBytes / 4;
    int i = 0;
    for (; i + kLanes <= bytes; i += kLanes) V::Store(acc + i, V::Add32(V::Load(acc + i), V::Widen8To32(row + i)));
    image_scalar::Accumulate(acc + i, row + i, bytes - i);
  }

  // --- layer onto layer -------------------------------------------------------

  // Blocks whose source pixels are all transparent leave the destination;
  // at full opacity, blocks of opaque source pixels are copied; others take
  // the scalar row.
  static void PasteOver(uint8_t* dst, const uint8_t* src, int width, int opacity, const uint16_t* div) {
    const R alpha = V::Set32(static_cast<int>(0xFF000000u)), z = V::Zero();
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      const R s = V::Load(src + 4 * x);
      const R a = V::And(s, alpha);
      if (V::None(V::Xor(V::Eq32(a, z), V::Set32(-1)))) continue;
      if (opacity == 256 && V::None(V::Xor(V::Eq32(a, alpha), V::Set32(-1)))) {
        V::Store(dst + 4 * x, s);
        continue;
      }
      image_scalar::PasteOver(dst + 4 * x, src + 4 * x, kPixels, opacity, div);
    }
    image_scalar::PasteOver(dst + 4 * x, src + 4 * x, width - x, opacity, div);
  }

  static void KeepDifferences(uint8_t* dst, const uint8_t* src, int width) {
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      const R s = V::Load(src + 4 * x), d = V::Load(dst + 4 * x);
      V::Store(dst + 4 * x, V::AndNot(V::Eq32(s, d), s));
    }
    image_scalar::KeepDifferences(dst + 4 * x, src + 4 * x, width - x);
  }

  static void KeepMatches(uint8_t* dst, const uint8_t* src, int width) {
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      const R s = V::Load(src + 4 * x), d = V::Load(dst + 4 * x);
      V::Store(dst + 4 * x, V::And(V::Eq32(s, d), d));
    }
    image_scalar::KeepMatches(dst + 4 * x, src + 4 * x, width - x);
  }

  // --- movie pictures ---------------------------------------------------------

  // One register of luma bytes with its chroma terms (per pixel pair,
  // doubled into the lanes of the pixels) to BGRA. The low and high unpacks
  // and the pack keep the pixels in order; the byte and word unpacks that
  // build the pixels leave each 128-bit lane's quarters for StoreByLane.
  static void Yuv420Luma(const uint8_t* y, uint8_t* out, const R (&terms)[6]) {
    const R yb = V::Load(y), luma = V::Set16(yuv601::kLuma), opaque = V::Set32(-1);
    const R lo = V::MulHi16(V::Lo8(yb, yb), luma), hi = V::MulHi16(V::Hi8(yb, yb), luma);
    auto channel = [&](R tl, R th) { return V::Pack(V::Srai16(V::Add16(lo, tl), 5), V::Srai16(V::Add16(hi, th), 5)); };
    const R b = channel(terms[0], terms[1]), g = channel(terms[2], terms[3]), r = channel(terms[4], terms[5]);
    const R bgLo = V::Lo8(b, g), bgHi = V::Hi8(b, g), raLo = V::Lo8(r, opaque), raHi = V::Hi8(r, opaque);
    V::StoreByLane(out, V::Lo16(bgLo, raLo), V::Hi16(bgLo, raLo), V::Lo16(bgHi, raHi), V::Hi16(bgHi, raHi));
  }

  // The chroma terms are worked out once for both rows.
  static void Yuv420(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* out0,
                     uint8_t* out1, int width) {
    using namespace yuv601;
    constexpr int kStep = V::kBytes;  // luma pixels per register
    const R blueU = V::Set16(kBlueU), greenU = V::Set16(kGreenU), greenV = V::Set16(kGreenV), redV = V::Set16(kRedV);
    const R blue = V::Set16(kBlue), green = V::Set16(kGreen), red = V::Set16(kRed);
    int x = 0;
    for (; x + kStep <= width; x += kStep) {
      const R cu = V::Slli16(V::Widen16(u + x / 2), 8), cv = V::Slli16(V::Widen16(v + x / 2), 8);
      const R b = V::Add16(V::MulHi16(cu, blueU), blue);
      const R g = V::Sub16(green, V::Add16(V::MulHi16(cu, greenU), V::MulHi16(cv, greenV)));
      const R r = V::Add16(V::MulHi16(cv, redV), red);
      const R terms[6] = {V::Lo16(b, b), V::Hi16(b, b), V::Lo16(g, g), V::Hi16(g, g), V::Lo16(r, r), V::Hi16(r, r)};
      Yuv420Luma(y0 + x, out0 + 4 * x, terms);
      if (y1) Yuv420Luma(y1 + x, out1 + 4 * x, terms);
    }
    const uint8_t* y1Rest = y1 ? y1 + x : nullptr;
    uint8_t* out1Rest = out1 ? out1 + 4 * x : nullptr;
    if constexpr (requires { typename V::Narrow; }) {
      Rows<typename V::Narrow>::Yuv420(y0 + x, y1Rest, u + x / 2, v + x / 2, out0 + 4 * x, out1Rest, width - x);
    } else {
      image_scalar::Yuv420(y0 + x, y1Rest, u + x / 2, v + x / 2, out0 + 4 * x, out1Rest, width - x);
    }
  }

  static void Fill(ImageOpRows& r, const char* name) {
    r.name = name;
#define KORVAS_VECTOR_ROW(field, type, kernel) r.field = kernel;
    KORVAS_IMAGE_OP_ROWS(KORVAS_VECTOR_ROW)
#undef KORVAS_VECTOR_ROW
  }
};

}  // namespace korvas::image_simd
#endif
