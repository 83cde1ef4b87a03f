// The vector blend rows, written once over a small register interface `V`
// (128-bit SSE2, 256-bit AVX2 or 512-bit AVX-512) and included by
// blend_sse2.cpp, blend_avx2.cpp and blend_avx512.cpp, each compiled for its
// own instruction set. Every row runs whole vectors and hands the pixels
// that are left (an even number has been consumed) on: to the rows of the
// next narrower register where `V::Narrow` names one (AVX-512 hands fewer
// than 16 pixels to AVX2), else to the scalar row of the same key, which
// also gives the last pixel of an odd row its scalar formula.
//
// Pixels unpack to 16-bit lanes within each 128-bit lane: the low unpack of
// a register holds pixels 0, 1 (and 4, 5, 8, 9, ... in wider registers), the
// high one 2, 3 (and 6, 7, ...); `V::Gather64` builds per-pixel weights in
// that order.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "graphics/blend_kernels.h"

namespace korvas::simd {

template <class V>
struct NarrowOf {
  using Type = void;
};
template <class V>
  requires requires { typename V::Narrow; }
struct NarrowOf<V> {
  using Type = typename V::Narrow;
};

// The rows of byte-wise operations: the vector result is the formula.
enum class ByteOpKind { kSubtract, kLighten, kDarken, kLinearBurn, kLinearLight };

// Hands the pixels from x on to the next narrower rows, or the scalar row.
#define KORVAS_SIMD_TAIL(NAME, ...) \
  do {                              \
    if constexpr (kHasNarrow) {     \
      Narrow::NAME(__VA_ARGS__);    \
    } else {                        \
      scalar::NAME(__VA_ARGS__);    \
    }                               \
  } while (false)

template <class V>
struct Rows {
  using R = typename V::R;
  static constexpr int kPixels = V::kBytes / 4;
  static constexpr int kHalf = kPixels / 2;
  static constexpr bool kHasNarrow = !std::is_void_v<typename NarrowOf<V>::Type>;
  using Narrow = Rows<typename NarrowOf<V>::Type>;

  // The high byte of every 16-bit lane; the alpha lane of each pixel in
  // all four of its lanes.
  static R Srl8(R a) { return V::Srli16(a, 8); }
  static R Alpha16(R a) { return V::template Shuffle16<0xFF>(a); }

  static void NormalOpacity(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
    const int a = p.opacity;
    int x = 0;
    if (a == 128) {
      for (; x + kPixels <= width; x += kPixels) {
        V::Store(dst + 4 * x, V::Avg8(V::Load(dst + 4 * x), V::Load(src + 4 * x)));
      }
    } else {
      const R z = V::Zero(), va = V::Set16(a), vna = V::Set16(256 - a);
      for (; x + kPixels <= width; x += kPixels) {
        R d = V::Load(dst + 4 * x), s = V::Load(src + 4 * x);
        R lo = Srl8(V::Add16(V::Mul16(V::Lo8(d, z), vna), V::Mul16(V::Lo8(s, z), va)));
        R hi = Srl8(V::Add16(V::Mul16(V::Hi8(d, z), vna), V::Mul16(V::Hi8(s, z), va)));
        V::Store(dst + 4 * x, V::Pack(lo, hi));
      }
    }
    KORVAS_SIMD_TAIL(NormalOpacity, dst + 4 * x, src + 4 * x, nullptr, width - x, p);
  }

  // d′ = min(255, ((s·(w + 1)) >> 8) + ((d·(256 − w)) >> 8)) on all four bytes.
  static R AlphaHalf(R s16, R d16, R w) {
    const R one = V::Set16(1), v256 = V::Set16(256);
    return V::Add16(Srl8(V::Mul16(s16, V::Add16(w, one))), Srl8(V::Mul16(d16, V::Sub16(v256, w))));
  }

  // One block of the normal alpha row: opaque pixels are copied, transparent
  // ones left, others blended.
  static void NormalAlphaBlock(uint8_t* dst, R s) {
    const R z = V::Zero(), amask = V::Set32(static_cast<int>(0xFF000000u));
    if (V::AllSet(s, amask)) {
      V::Store(dst, s);
      return;
    }
    if (V::NoneSet(s, amask)) return;
    R d = V::Load(dst);
    R sl = V::Lo8(s, z), sh = V::Hi8(s, z);
    R lo = AlphaHalf(sl, V::Lo8(d, z), Alpha16(sl));
    R hi = AlphaHalf(sh, V::Hi8(d, z), Alpha16(sh));
    V::Store(dst, V::Pack(lo, hi));
  }

  static void ClassifyAlphaGroups(const uint8_t* src, int groups, AlphaGroup* out) {
    static_assert(kPixels == 4 || kPixels == 8);
    const R amask = V::Set32(static_cast<int>(0xFF000000u));
    for (int i = 0; i < groups; ++i) {
      const uint8_t* p = src + 32 * i;
      R all = V::Load(p), any = all;
      if constexpr (kPixels == 4) {
        const R second = V::Load(p + 16);
        all = V::And(all, second);
        any = V::Or(any, second);
      }
      out[i] = V::AllSet(all, amask) ? AlphaGroup::kOpaque : V::NoneSet(any, amask) ? AlphaGroup::kClear : AlphaGroup::kMixed;
    }
  }

  // Two blocks at a time, so that the opaque and transparent runs of a
  // sprite cost one test per pair.
  static void NormalAlpha(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
    const R amask = V::Set32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 2 * kPixels <= width; x += 2 * kPixels) {
      const R s0 = V::Load(src + 4 * x), s1 = V::Load(src + 4 * x + V::kBytes);
      if (V::AllSet(V::And(s0, s1), amask)) {
        V::Store(dst + 4 * x, s0);
        V::Store(dst + 4 * x + V::kBytes, s1);
        continue;
      }
      if (V::NoneSet(V::Or(s0, s1), amask)) continue;
      NormalAlphaBlock(dst + 4 * x, s0);
      NormalAlphaBlock(dst + 4 * x + V::kBytes, s1);
    }
    for (; x + kPixels <= width; x += kPixels) NormalAlphaBlock(dst + 4 * x, V::Load(src + 4 * x));
    KORVAS_SIMD_TAIL(NormalAlpha, dst + 4 * x, src + 4 * x, nullptr, width - x, p);
  }

  static void NormalAlphaOpacity(uint8_t* dst, const uint8_t* src, const uint8_t*, int width,
                                 const BlendRowParams& p) {
    const R z = V::Zero(), amask = V::Set32(static_cast<int>(0xFF000000u)), va = V::Set16(p.opacity);
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      R s = V::Load(src + 4 * x);
      if (V::NoneSet(s, amask)) continue;
      R d = V::Load(dst + 4 * x);
      R sl = V::Lo8(s, z), sh = V::Hi8(s, z);
      R lo = AlphaHalf(sl, V::Lo8(d, z), Srl8(V::Mul16(Alpha16(sl), va)));
      R hi = AlphaHalf(sh, V::Hi8(d, z), Srl8(V::Mul16(Alpha16(sh), va)));
      V::Store(dst + 4 * x, V::Pack(lo, hi));
    }
    KORVAS_SIMD_TAIL(NormalAlphaOpacity, dst + 4 * x, src + 4 * x, nullptr, width - x, p);
  }

  // Transition weights of kPixels pixels in lane order, from the lane
  // table (w ≤ 1 is 0 there, and so is the alpha lane, so the alpha byte
  // stays). False when all are 0. The rule bytes are kStride apart: 4 in a
  // rule image's row, 1 in its blue bytes.
  template <int kStride = 4>
  static bool RuleWeights(const uint8_t* rule, const RuleLanes* lanes, R& lo, R& hi) {
    lo = V::template Gather64<kStride>(lanes->lanes, rule, 0);
    hi = V::template Gather64<kStride>(lanes->lanes, rule, 2);
    return !V::NoneSet(V::Or(lo, hi), V::Set32(-1));
  }

  enum class Block { kHidden, kShown, kMixed };
  // Where the rule bytes of a block fall: all hidden (every blue byte below
  // hiddenBelow), all fully shown (every one at or above shownFrom), or
  // anything else. The limits come as 32-bit lanes holding the limit less 1,
  // so that one signed compare per pixel answers each question.
  template <int kStride = 4>
  static Block ClassifyRule(const uint8_t* rule, R hiddenLimit, R shownLimit) {
    R blue;
    if constexpr (kStride == 4) {
      blue = V::And(V::Load(rule), V::Set32(0xFF));
    } else {
      blue = V::Widen8To32(rule);
    }
    if (!V::AnyGt32(blue, hiddenLimit)) return Block::kHidden;
    if (V::AllGt32(blue, shownLimit)) return Block::kShown;
    return Block::kMixed;
  }
  static R HiddenLimit(const RuleLanes* lanes) { return V::Set32(lanes->hiddenBelow - 1); }
  static R ShownLimit(const RuleLanes* lanes) { return V::Set32(lanes->shownFrom - 1); }

  // (d·(256 − w) + s·w) >> 8, which equals d + (((s − d)·w) >> 8). With
  // kOver the canvas pixels d are read from `base` and every block is
  // written, hidden ones as a copy of base: the row of a copy of base into
  // dst followed by the rule row, in one pass; the rule comes as its blue
  // bytes then. With kOpaqueBase base's alpha bytes are all 255, so a block
  // shown fully does not read base.
  template <bool kOver, bool kOpaqueBase = false>
  static void NormalRuleRow(uint8_t* dst, const uint8_t* base, const uint8_t* src, const uint8_t* rule, int width,
                            const BlendRowParams& p) {
    constexpr int kStride = kOver ? 1 : 4;
    const R z = V::Zero(), v256 = V::Set16(256);
    const R alpha = V::Set32(static_cast<int>(0xFF000000u)), rgb = V::Set32(0x00FFFFFF);
    const R hiddenLimit = HiddenLimit(p.ruleLanes), shownLimit = ShownLimit(p.ruleLanes);
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      const Block block = ClassifyRule<kStride>(rule + kStride * x, hiddenLimit, shownLimit);
      if (block == Block::kHidden) {
        if constexpr (kOver) V::Store(dst + 4 * x, V::Load(base + 4 * x));
        continue;
      }
      if constexpr (kOpaqueBase) {
        if (block == Block::kShown) {  // colours of s, alpha of base: 255
          V::Store(dst + 4 * x, V::Or(V::Load(src + 4 * x), alpha));
          continue;
        }
      }
      R d = V::Load(base + 4 * x), s = V::Load(src + 4 * x);
      if (block == Block::kShown) {  // colours of s, alpha of d
        V::Store(dst + 4 * x, V::Or(V::And(s, rgb), V::And(d, alpha)));
        continue;
      }
      R wl, wh;
      RuleWeights<kStride>(rule + kStride * x, p.ruleLanes, wl, wh);
      R lo = Srl8(V::Add16(V::Mul16(V::Lo8(d, z), V::Sub16(v256, wl)), V::Mul16(V::Lo8(s, z), wl)));
      R hi = Srl8(V::Add16(V::Mul16(V::Hi8(d, z), V::Sub16(v256, wh)), V::Mul16(V::Hi8(s, z), wh)));
      V::Store(dst + 4 * x, V::Pack(lo, hi));
    }
    if constexpr (kHasNarrow) {
      Narrow::template NormalRuleRow<kOver, kOpaqueBase>(dst + 4 * x, base + 4 * x, src + 4 * x,
                                                         rule + kStride * x, width - x, p);
    } else if constexpr (kOver) {
      scalar::NormalRuleOver(dst + 4 * x, base + 4 * x, src + 4 * x, rule + x, width - x, p);
    } else {
      scalar::NormalRule(dst + 4 * x, src + 4 * x, rule + 4 * x, width - x, p);
    }
  }
  static void NormalRule(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p) {
    NormalRuleRow<false>(dst, dst, src, rule, width, p);
  }
  static void NormalRuleOver(uint8_t* dst, const uint8_t* base, const uint8_t* src, const uint8_t* rule, int width,
                             const BlendRowParams& p) {
    NormalRuleRow<true>(dst, base, src, rule, width, p);
  }
  static void NormalRuleOverOpaque(uint8_t* dst, const uint8_t* base, const uint8_t* src, const uint8_t* rule,
                                   int width, const BlendRowParams& p) {
    NormalRuleRow<true, true>(dst, base, src, rule, width, p);
  }

  // d + floor((s − d)·q / 65536) with q = w·sA, from the full 32-bit
  // product of |s − d| and q: floor for s ≥ d, minus the ceiling for s < d.
  static R RuleAlphaHalf(R d16, R diff16, R neg16, R q) {
    const R z = V::Zero();
    R hi = V::MulHi16(diff16, q);
    R lo = V::Mul16(diff16, q);
    R loNonZero = V::Xor(V::Eq16(lo, z), V::Set16(-1));
    R signedHi = V::Sub16(V::Xor(hi, neg16), neg16);
    return V::Add16(V::Add16(d16, signedHi), V::And(loNonZero, neg16));
  }

  static void NormalRuleAlpha(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width,
                              const BlendRowParams& p) {
    const R z = V::Zero();
    const R hiddenLimit = HiddenLimit(p.ruleLanes), shownLimit = ShownLimit(p.ruleLanes);
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      if (ClassifyRule(rule + 4 * x, hiddenLimit, shownLimit) == Block::kHidden) continue;
      R wl, wh;
      if (!RuleWeights(rule + 4 * x, p.ruleLanes, wl, wh)) continue;
      R d = V::Load(dst + 4 * x), s = V::Load(src + 4 * x);
      R up = V::SubS8(s, d), down = V::SubS8(d, s);
      R diff = V::Or(up, down);
      R neg = V::Xor(V::Eq8(down, z), V::Set16(-1));  // 0xFF where s < d
      R sl = V::Lo8(s, z), sh = V::Hi8(s, z);
      R lo = RuleAlphaHalf(V::Lo8(d, z), V::Lo8(diff, z), V::Lo8(neg, neg), V::Mul16(wl, Alpha16(sl)));
      R hi = RuleAlphaHalf(V::Hi8(d, z), V::Hi8(diff, z), V::Hi8(neg, neg), V::Mul16(wh, Alpha16(sh)));
      V::Store(dst + 4 * x, V::Pack(lo, hi));
    }
    KORVAS_SIMD_TAIL(NormalRuleAlpha, dst + 4 * x, src + 4 * x, rule + 4 * x, width - x, p);
  }

  static void AddFull(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      V::Store(dst + 4 * x, V::AddS8(V::Load(dst + 4 * x), V::Load(src + 4 * x)));
    }
    KORVAS_SIMD_TAIL(AddFull, dst + 4 * x, src + 4 * x, nullptr, width - x, p);
  }

  static void AddOpacity(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
    const R z = V::Zero(), va = V::Set16(p.opacity);
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      R s = V::Load(src + 4 * x);
      R scaled = V::Pack(Srl8(V::Mul16(V::Lo8(s, z), va)), Srl8(V::Mul16(V::Hi8(s, z), va)));
      V::Store(dst + 4 * x, V::AddS8(V::Load(dst + 4 * x), scaled));
    }
    KORVAS_SIMD_TAIL(AddOpacity, dst + 4 * x, src + 4 * x, nullptr, width - x, p);
  }

  // d + (((min(d + s, 255) − d)·w) >> 8) on blue, green and red.
  template <bool kFull>
  static void AddAlphaRow(uint8_t* dst, const uint8_t* src, int width, const BlendRowParams& p) {
    const R z = V::Zero(), one = V::Set16(1), va = V::Set16(p.opacity);
    const R rgb = V::Set64(0x0000FFFFFFFFFFFFll);
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      R d = V::Load(dst + 4 * x), s = V::Load(src + 4 * x);
      R diff = V::Sub8(V::AddS8(d, s), d);
      R sl = V::Lo8(s, z), sh = V::Hi8(s, z);
      R wl = V::Add16(Alpha16(sl), one), wh = V::Add16(Alpha16(sh), one);
      if constexpr (!kFull) {
        wl = Srl8(V::Mul16(wl, va));
        wh = Srl8(V::Mul16(wh, va));
      }
      wl = V::And(wl, rgb);
      wh = V::And(wh, rgb);
      R lo = V::Add16(V::Lo8(d, z), Srl8(V::Mul16(V::Lo8(diff, z), wl)));
      R hi = V::Add16(V::Hi8(d, z), Srl8(V::Mul16(V::Hi8(diff, z), wh)));
      V::Store(dst + 4 * x, V::Pack(lo, hi));
    }
    if constexpr (kFull) {
      KORVAS_SIMD_TAIL(AddAlpha, dst + 4 * x, src + 4 * x, nullptr, width - x, p);
    } else {
      KORVAS_SIMD_TAIL(AddAlphaOpacity, dst + 4 * x, src + 4 * x, nullptr, width - x, p);
    }
  }
  static void AddAlpha(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
    AddAlphaRow<true>(dst, src, width, p);
  }
  static void AddAlphaOpacity(uint8_t* dst, const uint8_t* src, const uint8_t*, int width,
                              const BlendRowParams& p) {
    AddAlphaRow<false>(dst, src, width, p);
  }

  // Rows that need no tail formula of their own: the vector result is the
  // mode's table.
  template <ByteOpKind kOp>
  static void ByteOp(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      V::Store(dst + 4 * x, Apply<kOp>(V::Load(dst + 4 * x), V::Load(src + 4 * x)));
    }
    if constexpr (kHasNarrow) {
      Narrow::template ByteOp<kOp>(dst + 4 * x, src + 4 * x, nullptr, width - x, p);
    } else {
      scalar::TableFull(dst + 4 * x, src + 4 * x, nullptr, width - x, p);
    }
  }
  template <ByteOpKind kOp>
  static R Apply(R d, R s) {
    if constexpr (kOp == ByteOpKind::kSubtract) {
      return V::SubS8(s, d);
    } else if constexpr (kOp == ByteOpKind::kLighten) {
      return V::Max8(d, s);
    } else if constexpr (kOp == ByteOpKind::kDarken) {
      return V::Min8(d, s);
    } else if constexpr (kOp == ByteOpKind::kLinearBurn) {
      return V::SubS8(d, V::Xor(s, V::Set16(-1)));
    } else {
      const R z = V::Zero(), v256 = V::Set16(256);
      R sl = V::Lo8(s, z), sh = V::Hi8(s, z);
      R lo = V::SubS16(V::Add16(V::Lo8(d, z), V::Add16(sl, sl)), v256);
      R hi = V::SubS16(V::Add16(V::Hi8(d, z), V::Add16(sh, sh)), v256);
      return V::Pack(lo, hi);
    }
  }

  static void Multiply(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
    const R z = V::Zero(), one = V::Set16(1);
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      R d = V::Load(dst + 4 * x), s = V::Load(src + 4 * x);
      R lo = Srl8(V::Mul16(V::Add16(V::Lo8(s, z), one), V::Lo8(d, z)));
      R hi = Srl8(V::Mul16(V::Add16(V::Hi8(s, z), one), V::Hi8(d, z)));
      V::Store(dst + 4 * x, V::Pack(lo, hi));
    }
    KORVAS_SIMD_TAIL(Multiply, dst + 4 * x, src + 4 * x, nullptr, width - x, p);
  }

  static void Screen(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
    const R z = V::Zero(), one = V::Set16(1);
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
      R d = V::Load(dst + 4 * x), s = V::Load(src + 4 * x);
      R dl = V::Lo8(d, z), dh = V::Hi8(d, z), sl = V::Lo8(s, z), sh = V::Hi8(s, z);
      R lo = V::Sub16(V::Add16(dl, sl), Srl8(V::Mul16(V::Add16(sl, one), dl)));
      R hi = V::Sub16(V::Add16(dh, sh), Srl8(V::Mul16(V::Add16(sh, one), dh)));
      V::Store(dst + 4 * x, V::Pack(lo, hi));
    }
    KORVAS_SIMD_TAIL(Screen, dst + 4 * x, src + 4 * x, nullptr, width - x, p);
  }
};

#undef KORVAS_SIMD_TAIL

}  // namespace korvas::simd

// Defines the row table of one instruction set: KORVAS_SIMD_ROWS(V, Isa, "Suffix").
#define KORVAS_SIMD_ROWS(V, ISA, SUFFIX)                                                                    \
  using Impl = ::korvas::simd::Rows<V>;                                                                      \
  using F = ::korvas::BlendFamily;                                                                           \
  using O = ::korvas::OpacityForm;                                                                           \
  using L = ::korvas::LevelUse;                                                                              \
  using K = ::korvas::simd::ByteOpKind;                                                                      \
  constexpr ::korvas::BlendKernelRow kRows[] = {                                                             \
      {0, F::kOpaque, O::kPartial, L::kSseOnly, ISA, Impl::NormalOpacity, "BlendNormalOpacity_" SUFFIX},      \
      {0, F::kAlpha, O::kFull, L::kSseOnly, ISA, Impl::NormalAlpha, "BlendNormalAlpha_" SUFFIX},              \
      {0, F::kAlpha, O::kPartial, L::kSseOnly, ISA, Impl::NormalAlphaOpacity,                                \
       "BlendNormalAlphaOpacity_" SUFFIX},                                                                   \
      {0, F::kRule, O::kFull, L::kBoth, ISA, Impl::NormalRule, "BlendNormalRule_" SUFFIX},                    \
      {0, F::kRule, O::kPartial, L::kBoth, ISA, Impl::NormalRule, "BlendNormalRule_" SUFFIX},                 \
      {0, F::kRuleAlpha, O::kFull, L::kBoth, ISA, Impl::NormalRuleAlpha, "BlendNormalRuleAlpha_" SUFFIX},     \
      {0, F::kRuleAlpha, O::kPartial, L::kBoth, ISA, Impl::NormalRuleAlpha, "BlendNormalRuleAlpha_" SUFFIX},  \
      {1, F::kOpaque, O::kFull, L::kBoth, ISA, Impl::AddFull, "BlendAdd_" SUFFIX},                            \
      {1, F::kOpaque, O::kPartial, L::kBoth, ISA, Impl::AddOpacity, "BlendAddOpacity_" SUFFIX},               \
      {1, F::kAlpha, O::kFull, L::kBoth, ISA, Impl::AddAlpha, "BlendAddAlpha_" SUFFIX},                       \
      {1, F::kAlpha, O::kPartial, L::kBoth, ISA, Impl::AddAlphaOpacity, "BlendAddAlphaOpacity_" SUFFIX},      \
      {2, F::kOpaque, O::kFull, L::kBoth, ISA, Impl::ByteOp<K::kSubtract>, "BlendSubtract_" SUFFIX},      \
      {3, F::kOpaque, O::kFull, L::kBoth, ISA, Impl::Multiply, "BlendMultiply_" SUFFIX},                      \
      {5, F::kOpaque, O::kFull, L::kBoth, ISA, Impl::Screen, "BlendScreen_" SUFFIX},                          \
      {6, F::kOpaque, O::kFull, L::kBoth, ISA, Impl::ByteOp<K::kLighten>, "BlendLighten_" SUFFIX},        \
      {7, F::kOpaque, O::kFull, L::kBoth, ISA, Impl::ByteOp<K::kDarken>, "BlendDarken_" SUFFIX},          \
      {13, F::kOpaque, O::kFull, L::kBoth, ISA, Impl::ByteOp<K::kLinearBurn>, "BlendLinearBurn_" SUFFIX}, \
      {17, F::kOpaque, O::kFull, L::kBoth, ISA, Impl::ByteOp<K::kLinearLight>,                           \
       "BlendLinearLight_" SUFFIX},                                                                          \
  }
