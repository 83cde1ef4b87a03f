// The scalar blend rows: one for every (mode, family, opacity form), and the
// start-up selection that puts the vector rows in front of them.
#include <cstdlib>
#include <cstring>
#include <span>

#include "graphics/blend_kernels.h"
#include "graphics/blend_reference.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace korvas {

// Builds each mode table as 65536 bytes indexed by d + 256 * s. It also fills two weight tables of
// 257 rows by 512 entries, holding r * (k - 255) divided by 255 or by 256 with truncation toward
// zero, so k = 255 gives 0. Finally it fills a reciprocal table of 255 rows for a = 1..255,
// holding 256 * k / a in row a - 1. For a = 128 and k = 64 that entry is 128; there is no row for
// a = 0.
void BuildBlendTables(BlendTables& t) {
  t.modes.assign(static_cast<size_t>(kBlendModeCount) * 65536, 0);
  for (int mode = 0; mode < kBlendModeCount; ++mode) {
    uint8_t* table = t.modes.data() + static_cast<size_t>(mode) * 65536;
    for (int s = 0; s < 256; ++s) {
      for (int d = 0; d < 256; ++d) table[d + 256 * s] = static_cast<uint8_t>(BlendFormula(mode, d, s));
    }
  }
  t.w.assign(257 * 512, 0);
  t.w256.assign(257 * 512, 0);
  for (int r = 0; r <= 256; ++r) {
    for (int k = 0; k < 512; ++k) {
      t.w[static_cast<size_t>(r) * 512 + static_cast<size_t>(k)] = static_cast<int16_t>(r * (k - 255) / 255);
      t.w256[static_cast<size_t>(r) * 512 + static_cast<size_t>(k)] = static_cast<int16_t>(r * (k - 255) / 256);
    }
  }
  t.div.assign(255 * 256, 0);
  for (int a = 1; a <= 255; ++a) {
    for (int k = 0; k < 256; ++k) {
      t.div[static_cast<size_t>(a - 1) * 256 + static_cast<size_t>(k)] = static_cast<uint16_t>(256 * k / a);
    }
  }
}

// Packs each weight of the 256-entry tt table three times, at 16-bit steps, one per colour lane.
// Weights of 1 or less become 0, the same as the skip in the rule rows. hiddenBelow counts the
// leading values at or below 1, and shownFrom is the start of the trailing run of 256. If no value
// is 256, shownFrom stays 256; if all values are at most 1, hiddenBelow is 256.
void BuildRuleLanes(const int32_t* tt, RuleLanes& r) {
  for (int v = 0; v < 256; ++v) {
    const uint64_t w = tt[v] > 1 ? static_cast<uint64_t>(tt[v]) : 0;
    r.lanes[v] = w | w << 16 | w << 32;
  }
  r.hiddenBelow = 0;
  while (r.hiddenBelow < 256 && tt[r.hiddenBelow] <= 1) ++r.hiddenBelow;
  r.shownFrom = 256;
  while (r.shownFrom > 0 && tt[r.shownFrom - 1] == 256) --r.shownFrom;
}

namespace scalar {
namespace {

inline uint8_t U8(int v) { return static_cast<uint8_t>(v); }

// Pixels handled with the paired formulas: all but an odd last one.
inline int PairedWidth(int width) { return width & ~1; }

// A full-opacity normal blend is a copy of all four bytes, alpha included.
void Copy(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams&) {
  std::memcpy(dst, src, static_cast<size_t>(width) * 4);
}

// Processes all four bytes, alpha included, with the same round-toward-f step as the reference
// opaque path. p.table is indexed d + 256 * s, the layout that BuildBlendTables writes.
void TableOpacity(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
  const int a = p.opacity;
  for (int i = 0; i < width * 4; ++i) {
    int d = dst[i];
    int f = p.table[d + 256 * src[i]];
    dst[i] = U8(d - ((a * (d - f) + 255) >> 8));
  }
}

// The / 256 truncates toward zero rather than flooring, which matches the reference rule for mode
// 8.
void DifferenceOpacity(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
  const int a = p.opacity;
  for (int i = 0; i < width * 4; ++i) {
    int d = dst[i];
    int f = p.table[d + 256 * src[i]];
    dst[i] = U8(d + (a * (f - d)) / 256);
  }
}

// The weight is the source alpha plus 1, so it is 1..256 and alpha 255 reaches f exactly. The
// destination alpha byte is left unchanged.
void TableAlpha(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
  for (int x = 0; x < width; ++x, dst += 4, src += 4) {
    int w = src[3] + 1;
    for (int c = 0; c < 3; ++c) {
      int d = dst[c];
      dst[c] = U8(d + (((p.table[d + 256 * src[c]] - d) * w) >> 8));
    }
  }
}

// (a * sA + a) >> 8 folds opacity into the alpha weight. For a = 64 and sA = 255: (16320 + 64) >>
// 8 = 64.
void TableAlphaOpacity(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
  const int a = p.opacity;
  for (int x = 0; x < width; ++x, dst += 4, src += 4) {
    int w = (a * src[3] + a) >> 8;
    for (int c = 0; c < 3; ++c) {
      int d = dst[c];
      dst[c] = U8(d + (((p.table[d + 256 * src[c]] - d) * w) >> 8));
    }
  }
}

// Each pixel reads the first byte of its 4-byte rule pixel through tt. Weights of 1 or less skip
// the pixel; opacity is not used.
void TableRule(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p) {
  for (int x = 0; x < width; ++x, dst += 4, src += 4, rule += 4) {
    int w = p.tt[rule[0]];
    if (w <= 1) continue;
    for (int c = 0; c < 3; ++c) {
      int d = dst[c];
      dst[c] = U8(d + (((p.table[d + 256 * src[c]] - d) * w) >> 8));
    }
  }
}

// The rule weight times (alpha + 1) reaches at most 256 * 256, so the shift of 16 brings it back
// to a byte step.
void TableRuleAlpha(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p) {
  for (int x = 0; x < width; ++x, dst += 4, src += 4, rule += 4) {
    int w = p.tt[rule[0]];
    if (w <= 1) continue;
    int weight = w * (src[3] + 1);
    for (int c = 0; c < 3; ++c) {
      int d = dst[c];
      dst[c] = U8(d + (((p.table[d + 256 * src[c]] - d) * weight) >> 16));
    }
  }
}

// Opaque rows whose paired pixels use the plain formula as well.
void OpaqueTail(uint8_t* dst, const uint8_t* src, int a) {
  // Because F = s for normal, this is the same rounding as the partial-opacity table row and the
  // reference's opaque scalar path.
  for (int c = 0; c < 4; ++c) dst[c] = U8(dst[c] - ((a * (dst[c] - src[c]) + 255) >> 8));
}

// Even-indexed pairs use the level's vector rounding, and an odd last pixel uses OpaqueTail,
// mirroring PairedPixel and ScalarPixel. For a = 128, d = 1, s = 2: the SSE level gives 2 and the
// baseline gives 1.
template <BlendLevel kLevel>
void NormalOpacityAt(uint8_t* dst, const uint8_t* src, int width, int a) {
  const int paired = PairedWidth(width);
  for (int i = 0; i < paired * 4; ++i) {
    int d = dst[i], s = src[i];
    if (a == 128) {
      dst[i] = U8(kLevel == BlendLevel::kSse ? (d + s + 1) >> 1 : (d >> 1) + (s >> 1));
    } else {
      dst[i] = U8(d + (((s - d) * a) >> 8));
    }
  }
  if (paired < width) OpaqueTail(dst + paired * 4, src + paired * 4, a);
}

// The paired loop writes all four bytes, alpha included, and advances dst and src, so the tail
// code below indexes the last pixel directly. The odd tail writes only the colour bytes. An a of
// 256 means full opacity.
template <BlendLevel kLevel>
void NormalAlphaAt(uint8_t* dst, const uint8_t* src, int width, int a) {
  const int paired = PairedWidth(width);
  for (int x = 0; x < paired; ++x, dst += 4, src += 4) {
    int w = a == 256 ? src[3] : (a * src[3]) >> 8;
    for (int c = 0; c < 4; ++c) {
      int d = dst[c], s = src[c];
      int v = kLevel == BlendLevel::kSse ? ((s * (w + 1)) >> 8) + ((d * (256 - w)) >> 8)
                                         : (s * (w + 1) + d * (256 - w)) >> 8;
      dst[c] = U8(v > 255 ? 255 : v);
    }
  }
  if (paired == width) return;
  const int sA = src[3];
  for (int c = 0; c < 3; ++c) {
    int d = dst[c], s = src[c];
    if (a == 256) {
      dst[c] = U8(d + (((s - d) * (sA + 1)) >> 8));
    } else {
      int w = (a * sA) >> 8;
      dst[c] = U8(((d * (256 - w)) >> 8) + (((w + 1) * s) >> 8));
    }
  }
}

// The full-opacity rows pass 256 and ignore p.
void NormalAlphaBaseline(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
  NormalAlphaAt<BlendLevel::kBaseline>(dst, src, width, 256);
}
void NormalAlphaOpacityBaseline(uint8_t* dst, const uint8_t* src, const uint8_t*, int width,
                                const BlendRowParams& p) {
  NormalAlphaAt<BlendLevel::kBaseline>(dst, src, width, p.opacity);
}

}  // namespace

// The exported rows without the Baseline suffix run at the SSE level's rounding.
void NormalOpacity(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
  NormalOpacityAt<BlendLevel::kSse>(dst, src, width, p.opacity);
}
void NormalOpacityBaseline(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
  NormalOpacityAt<BlendLevel::kBaseline>(dst, src, width, p.opacity);
}
void NormalAlpha(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
  NormalAlphaAt<BlendLevel::kSse>(dst, src, width, 256);
}
void NormalAlphaOpacity(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
  NormalAlphaAt<BlendLevel::kSse>(dst, src, width, p.opacity);
}

namespace {

// The rule bytes are kStride apart: 4 in a rule image's row, 1 in its blue
// bytes.
template <int kStride>
void NormalRuleAt(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p) {
  // dst and src step one pixel (4 bytes) while rule steps kStride bytes. With kStride 1, the rule
  // row must hold width bytes.
  for (int x = 0; x < width; ++x, dst += 4, src += 4, rule += kStride) {
    int w = p.tt[rule[0]];
    if (w <= 1) continue;
    for (int c = 0; c < 3; ++c) dst[c] = U8(dst[c] + (((src[c] - dst[c]) * w) >> 8));
  }
}

}  // namespace

// A stride of 4 reads the first byte of each rule pixel.
void NormalRule(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p) {
  NormalRuleAt<4>(dst, src, rule, width, p);
}

// Copies base into dst first, alpha and all, then blends the colour bytes of src over it wherever
// the 1-byte-stride rule weight exceeds 1.
void NormalRuleOver(uint8_t* dst, const uint8_t* base, const uint8_t* src, const uint8_t* rule, int width,
                    const BlendRowParams& p) {
  std::memcpy(dst, base, static_cast<size_t>(width) * 4);
  NormalRuleAt<1>(dst, src, rule, width, p);
}

// Each group is 8 pixels (32 bytes), and only the alpha bytes are tested. A group is opaque if all
// 8 alphas are 255, clear if all are 0, and mixed otherwise. Only 32 * groups bytes are read, so a
// remainder under 8 pixels is not classified.
void ClassifyAlphaGroups(const uint8_t* src, int groups, AlphaGroup* out) {
  for (int i = 0; i < groups; ++i) {
    const uint8_t* p = src + 32 * i;
    bool opaque = true, clear = true;
    for (int k = 0; k < 8; ++k) {
      opaque &= p[4 * k + 3] == 255;
      clear &= p[4 * k + 3] == 0;
    }
    out[i] = opaque ? AlphaGroup::kOpaque : clear ? AlphaGroup::kClear : AlphaGroup::kMixed;
  }
}

// This uses src alpha rather than alpha + 1. With w = 256 and alpha 255, d = 0 and s = 255 give
// (255 * 65280) >> 16 = 254, not 255.
void NormalRuleAlpha(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p) {
  for (int x = 0; x < width; ++x, dst += 4, src += 4, rule += 4) {
    int w = p.tt[rule[0]];
    if (w <= 1) continue;
    int weight = w * src[3];
    for (int c = 0; c < 3; ++c) dst[c] = U8(dst[c] + (((src[c] - dst[c]) * weight) >> 16));
  }
}

// A saturating add on all four bytes, alpha included.
void AddFull(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams&) {
  for (int i = 0; i < width * 4; ++i) {
    int v = dst[i] + src[i];
    dst[i] = U8(v > 255 ? 255 : v);
  }
}

// Paired pixels scale the source and add, while an odd last pixel moves toward the clamped sum.
// For a = 128, d = 200, s = 100 the first gives 250 and the second gives 200 - ((-6785) >> 8) =
// 227.
void AddOpacity(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
  const int a = p.opacity;
  const int paired = PairedWidth(width);
  for (int i = 0; i < paired * 4; ++i) {
    int v = dst[i] + ((a * src[i]) >> 8);
    dst[i] = U8(v > 255 ? 255 : v);
  }
  for (int i = paired * 4; i < width * 4; ++i) {
    int d = dst[i];
    int f = d + src[i] > 255 ? 255 : d + src[i];
    dst[i] = U8(d - ((a * (d - f) + 255) >> 8));
  }
}

// Uses the same alpha + 1 weight as TableAlpha, computing the clamped sum inline instead of
// reading a table.
void AddAlpha(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams&) {
  for (int x = 0; x < width; ++x, dst += 4, src += 4) {
    int w = src[3] + 1;
    for (int c = 0; c < 3; ++c) {
      int d = dst[c];
      int f = d + src[c] > 255 ? 255 : d + src[c];
      dst[c] = U8(d + (((f - d) * w) >> 8));
    }
  }
}

void AddAlphaOpacity(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
  const int a = p.opacity;
  for (int x = 0; x < width; ++x, dst += 4, src += 4) {
    int w = (a * src[3] + a) >> 8;
    for (int c = 0; c < 3; ++c) {
      int d = dst[c];
      int f = d + src[c] > 255 ? 255 : d + src[c];
      dst[c] = U8(d + (((f - d) * w) >> 8));
    }
  }
}

// Full-opacity table row that maps all four bytes, alpha included, through the mode table.
void TableFull(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams& p) {
  for (int i = 0; i < width * 4; ++i) dst[i] = p.table[dst[i] + 256 * src[i]];
}

// Every pixel uses (s + 1) * d >> 8, with no tail, as in the reference. s = 0 gives 0 and d = s =
// 255 gives 255.
void Multiply(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams&) {
  for (int i = 0; i < width * 4; ++i) dst[i] = U8(((src[i] + 1) * dst[i]) >> 8);
}

// Paired pixels use the (s + 1) * d >> 8 product, and an odd last pixel uses the exact d * s /
// 255.
void Screen(uint8_t* dst, const uint8_t* src, const uint8_t*, int width, const BlendRowParams&) {
  const int paired = PairedWidth(width);
  for (int i = 0; i < paired * 4; ++i) {
    int d = dst[i], s = src[i];
    dst[i] = U8(d + s - (((s + 1) * d) >> 8));
  }
  for (int i = paired * 4; i < width * 4; ++i) {
    int d = dst[i], s = src[i];
    dst[i] = U8(d + s - d * s / 255);
  }
}

namespace {

using F = BlendFamily;
using O = OpacityForm;
using L = LevelUse;
// Every row built in this file is tagged as scalar.
constexpr KernelIsa S = KernelIsa::kScalar;

// Rows with their own code; every other key falls back to a table row below.
constexpr BlendKernelRow kSpecialRows[] = {
    {0, F::kOpaque, O::kFull, L::kBoth, S, Copy, "BlendCopy_Scalar"},
    {0, F::kOpaque, O::kPartial, L::kSseOnly, S, NormalOpacity, "BlendNormalOpacity_Scalar"},
    {0, F::kOpaque, O::kPartial, L::kBaselineOnly, S, NormalOpacityBaseline, "BlendNormalOpacityBaseline_Scalar"},
    {0, F::kAlpha, O::kFull, L::kSseOnly, S, NormalAlpha, "BlendNormalAlpha_Scalar"},
    {0, F::kAlpha, O::kFull, L::kBaselineOnly, S, NormalAlphaBaseline, "BlendNormalAlphaBaseline_Scalar"},
    {0, F::kAlpha, O::kPartial, L::kSseOnly, S, NormalAlphaOpacity, "BlendNormalAlphaOpacity_Scalar"},
    {0, F::kAlpha, O::kPartial, L::kBaselineOnly, S, NormalAlphaOpacityBaseline,
     "BlendNormalAlphaOpacityBaseline_Scalar"},
    {0, F::kRule, O::kFull, L::kBoth, S, NormalRule, "BlendNormalRule_Scalar"},
    {0, F::kRule, O::kPartial, L::kBoth, S, NormalRule, "BlendNormalRule_Scalar"},
    {0, F::kRuleAlpha, O::kFull, L::kBoth, S, NormalRuleAlpha, "BlendNormalRuleAlpha_Scalar"},
    {0, F::kRuleAlpha, O::kPartial, L::kBoth, S, NormalRuleAlpha, "BlendNormalRuleAlpha_Scalar"},
    {1, F::kOpaque, O::kFull, L::kBoth, S, AddFull, "BlendAdd_Scalar"},
    {1, F::kOpaque, O::kPartial, L::kBoth, S, AddOpacity, "BlendAddOpacity_Scalar"},
    {1, F::kAlpha, O::kFull, L::kBoth, S, AddAlpha, "BlendAddAlpha_Scalar"},
    {1, F::kAlpha, O::kPartial, L::kBoth, S, AddAlphaOpacity, "BlendAddAlphaOpacity_Scalar"},
    {3, F::kOpaque, O::kFull, L::kBoth, S, Multiply, "BlendMultiply_Scalar"},
    {5, F::kOpaque, O::kFull, L::kBoth, S, Screen, "BlendScreen_Scalar"},
};

// The table rows of one mode, in (family, form) order.
struct TableRows {
  // Eight rows per mode, one for each family and opacity form. The rule families use the same
  // function at both forms because they ignore opacity. Mode 8 at partial opaque opacity gets the
  // truncating DifferenceOpacity row.
  BlendKernelRow rows[kBlendModeCount * 8];
  constexpr TableRows() : rows{} {
    int n = 0;
    for (int mode = 0; mode < kBlendModeCount; ++mode) {
      rows[n++] = {static_cast<int8_t>(mode), F::kOpaque, O::kFull, L::kBoth, S, TableFull, "BlendTable_Scalar"};
      rows[n++] = {static_cast<int8_t>(mode), F::kOpaque, O::kPartial, L::kBoth, S,
                   mode == 8 ? DifferenceOpacity : TableOpacity,
                   mode == 8 ? "BlendDifferenceOpacity_Scalar" : "BlendTableOpacity_Scalar"};
      rows[n++] = {static_cast<int8_t>(mode), F::kAlpha, O::kFull, L::kBoth, S, TableAlpha, "BlendTableAlpha_Scalar"};
      rows[n++] = {static_cast<int8_t>(mode), F::kAlpha, O::kPartial, L::kBoth, S, TableAlphaOpacity,
                   "BlendTableAlphaOpacity_Scalar"};
      rows[n++] = {static_cast<int8_t>(mode), F::kRule, O::kFull, L::kBoth, S, TableRule, "BlendTableRule_Scalar"};
      rows[n++] = {static_cast<int8_t>(mode), F::kRule, O::kPartial, L::kBoth, S, TableRule, "BlendTableRule_Scalar"};
      rows[n++] = {static_cast<int8_t>(mode), F::kRuleAlpha, O::kFull, L::kBoth, S, TableRuleAlpha,
                   "BlendTableRuleAlpha_Scalar"};
      rows[n++] = {static_cast<int8_t>(mode), F::kRuleAlpha, O::kPartial, L::kBoth, S, TableRuleAlpha,
                   "BlendTableRuleAlpha_Scalar"};
    }
  }
};

constexpr TableRows kTableRows;

// Matches on mode, family and form only, not on level use. A key with separate SSE and baseline
// special rows therefore drops its table row for both levels.
constexpr bool HasSpecialRow(const BlendKernelRow& r) {
  for (const auto& s : kSpecialRows) {
    if (s.mode == r.mode && s.family == r.family && s.form == r.form) return true;
  }
  return false;
}

// Evaluated at compile time so that AllScalarRows is sized exactly: all the special rows plus each
// table row that no special row covers.
constexpr size_t CountScalarRows() {
  size_t n = std::size(kSpecialRows);
  for (const auto& r : kTableRows.rows) n += HasSpecialRow(r) ? 0 : 1;
  return n;
}

// One row per key (two for the keys whose levels differ): the special rows,
// then the table rows of every other key.
struct AllScalarRows {
  BlendKernelRow rows[CountScalarRows()];
  constexpr AllScalarRows() : rows{} {
    size_t n = 0;
    for (const auto& r : kSpecialRows) rows[n++] = r;
    for (const auto& r : kTableRows.rows) {
      if (!HasSpecialRow(r)) rows[n++] = r;
    }
  }
};

constexpr AllScalarRows kScalarRows;

}  // namespace
}  // namespace scalar

std::span<const BlendKernelRow> ScalarKernelRows() { return scalar::kScalarRows.rows; }

// Clears the set, then offers each instruction set's rows from most to least capable. A slot keeps
// the first row that serves the level (the !k.fn test), so vector rows shadow the scalar rows,
// which fill every remaining slot. For top = kSse2 only the SSE2 and scalar tables are offered;
// the NEON table is offered only when top is exactly kNeon.
void SelectKernels(BlendKernelSet& set, BlendLevel level, KernelIsa top) {
  set.level = level;
  set.rows = {};
  auto serves = [level](LevelUse use) {
    switch (use) {
      case LevelUse::kBoth: return true;
      case LevelUse::kBaselineOnly: return level == BlendLevel::kBaseline;
      case LevelUse::kSseOnly: return level == BlendLevel::kSse;
    }
    return false;
  };
  auto take = [&](std::span<const BlendKernelRow> rows) {
    for (const BlendKernelRow& r : rows) {
      if (!serves(r.use)) continue;
      SelectedKernel& k = set.rows[static_cast<size_t>(r.mode)][static_cast<size_t>(r.family)]
                                  [static_cast<size_t>(r.form)];
      if (!k.fn) k = {r.fn, r.name, r.isa};
    }
  };
  if (top >= KernelIsa::kAvx512) take(Avx512KernelRows());
  if (top >= KernelIsa::kAvx2) take(Avx2KernelRows());
  if (top >= KernelIsa::kAvx2 || top == KernelIsa::kSse2) take(Sse2KernelRows());
  if (top == KernelIsa::kNeon) take(NeonKernelRows());
  take(ScalarKernelRows());
  // The rule row over a copy comes from the instruction set of the rule row.
  const KernelIsa ruleIsa = set.Get(0, BlendFamily::kRule, OpacityForm::kFull).isa;
  switch (ruleIsa) {
    case KernelIsa::kAvx512:
      set.ruleOver = Avx512RuleOverRow(false);
      set.ruleOverOpaque = Avx512RuleOverRow(true);
      break;
    case KernelIsa::kAvx2:
      set.ruleOver = Avx2RuleOverRow(false);
      set.ruleOverOpaque = Avx2RuleOverRow(true);
      break;
    case KernelIsa::kSse2:
      set.ruleOver = Sse2RuleOverRow(false);
      set.ruleOverOpaque = Sse2RuleOverRow(true);
      break;
    case KernelIsa::kNeon:
      set.ruleOver = NeonRuleOverRow(false);
      set.ruleOverOpaque = NeonRuleOverRow(true);
      break;
    case KernelIsa::kScalar:
      set.ruleOver = set.ruleOverOpaque = scalar::NormalRuleOver;
      break;
  }
  if (!set.ruleOver) set.ruleOver = scalar::NormalRuleOver;
  if (!set.ruleOverOpaque) set.ruleOverOpaque = set.ruleOver;
  // A pure test: any instruction set gives the same answer, and AVX2's
  // groups of 8 pixels fill its registers.
  set.alphaGroups = top >= KernelIsa::kAvx2   ? Avx2AlphaGroups()
                    : top == KernelIsa::kSse2 ? Sse2AlphaGroups()
                    : top == KernelIsa::kNeon ? NeonAlphaGroups()
                                              : nullptr;
  // The scalar classifier is the fallback when no vector one is available or when one returns
  // null.
  if (!set.alphaGroups) set.alphaGroups = scalar::ClassifyAlphaGroups;
}

// CPUID leaf 1 reports SSE and SSE2 in EDX bits 25 and 26. AVX-512 use requires the F, BW and VL
// subsets together.
CpuFeatures DetectCpuFeatures() {
  CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    f.sse = (d >> 25) & 1;
    f.sse2 = (d >> 26) & 1;
  }
  __builtin_cpu_init();
  f.avx2 = __builtin_cpu_supports("avx2");
  // The compiler's check also asks the system whether it saves the wide
  // registers.
  f.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl");
#elif defined(__aarch64__)
  f.neon = true;  // part of every 64-bit ARM processor
#endif
  return f;
}

#if !defined(__x86_64__)
// Without x86-64 these give empty tables and null functions, so SelectKernels falls through to the
// scalar rows.
const BlendKernelRow* Sse2KernelTable(size_t& count) {
  count = 0;
  return nullptr;
}
const BlendKernelRow* Avx2KernelTable(size_t& count) {
  count = 0;
  return nullptr;
}
const BlendKernelRow* Avx512KernelTable(size_t& count) {
  count = 0;
  return nullptr;
}
BlendRuleOverFn Sse2RuleOverRow(bool) { return nullptr; }
BlendRuleOverFn Avx2RuleOverRow(bool) { return nullptr; }
BlendRuleOverFn Avx512RuleOverRow(bool) { return nullptr; }
AlphaGroupsFn Sse2AlphaGroups() { return nullptr; }
AlphaGroupsFn Avx2AlphaGroups() { return nullptr; }
#endif

#if !defined(__aarch64__)
const BlendKernelRow* NeonKernelTable(size_t& count) {
  count = 0;
  return nullptr;
}
BlendRuleOverFn NeonRuleOverRow(bool) { return nullptr; }
AlphaGroupsFn NeonAlphaGroups() { return nullptr; }
#endif

// A null pointer with a count of 0 gives an empty span, which SelectKernels skips.
std::span<const BlendKernelRow> Sse2KernelRows() {
  size_t count = 0;
  const BlendKernelRow* rows = Sse2KernelTable(count);
  return {rows, count};
}

std::span<const BlendKernelRow> NeonKernelRows() {
  size_t count = 0;
  const BlendKernelRow* rows = NeonKernelTable(count);
  return {rows, count};
}

std::span<const BlendKernelRow> Avx2KernelRows() {
  size_t count = 0;
  const BlendKernelRow* rows = Avx2KernelTable(count);
  return {rows, count};
}

std::span<const BlendKernelRow> Avx512KernelRows() {
  size_t count = 0;
  const BlendKernelRow* rows = Avx512KernelTable(count);
  return {rows, count};
}

}  // namespace korvas
