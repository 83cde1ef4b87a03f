// Blend formulas and every kernel row held against the plain formulas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "graphics/blend_kernels.h"
#include "graphics/blend_reference.h"
#include "graphics/compositor.h"

namespace korvas {
namespace {

TEST(BlendFormula, HandCheckedValues) {
  struct Case {
    int mode, d, s, f;
  };
  const Case cases[] = {
      // Soft light samples.
      {15, 0, 0, 0}, {15, 255, 0, 191}, {15, 128, 0, 64}, {15, 0, 255, 15}, {15, 32, 255, 65},
      {15, 33, 255, 64}, {15, 128, 255, 159}, {15, 255, 255, 255}, {15, 128, 128, 128},
      // Subtract is the layer minus the background: black over anything is 0.
      {2, 200, 0, 0}, {2, 50, 200, 150},
      {1, 200, 100, 255}, {3, 255, 128, 128}, {3, 100, 200, 78},
      {4, 0, 0, 0}, {4, 0, 1, 255}, {4, 100, 50, 127}, {4, 10, 200, 255},
      {5, 100, 200, 222}, {6, 10, 20, 20}, {7, 10, 20, 10}, {8, 10, 200, 190}, {9, 100, 200, 144},
      {10, 127, 200, 199}, {10, 128, 77, 77}, {10, 200, 100, 186},
      {11, 100, 255, 255}, {11, 100, 128, 200}, {12, 100, 0, 0}, {12, 200, 127, 145},
      {13, 100, 100, 0}, {13, 200, 100, 45}, {14, 200, 128, 200}, {14, 100, 200, 186},
      {16, 100, 0, 0}, {16, 200, 100, 184}, {16, 10, 255, 255}, {16, 100, 200, 231},
      {17, 100, 100, 44}, {17, 200, 150, 244}, {18, 100, 50, 100}, {18, 100, 200, 145},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlendFormula(c.mode, c.d, c.s), c.f) << "mode " << c.mode << " d " << c.d << " s " << c.s;
  }
}

TEST(BlendTables, WeightAndDivisionTables) {
  BlendTables t;
  BuildBlendTables(t);
  EXPECT_EQ(t.W(255, -255), -255);
  EXPECT_EQ(t.W(100, -3), -1);  // truncation toward zero
  EXPECT_EQ(t.W(256, 256), 257);
  EXPECT_EQ(t.W256(100, -3), -1);
  EXPECT_EQ(t.W256(256, 255), 255);
  EXPECT_EQ(t.Div(1, 255), 65280);
  EXPECT_EQ(t.Div(255, 255), 256);
  EXPECT_EQ(t.Div(3, 1), 85);
  EXPECT_EQ(t.Mode(15)[255 + 256 * 0], 191);
}

TEST(TransitionWeights, HardAndSoftEdges) {
  int32_t tt[256];
  BuildTransitionWeights(255, 256, 256, tt);  // hard edge at 255: only rule byte 0 stays hidden
  EXPECT_EQ(tt[0], 0);
  EXPECT_EQ(tt[1], 256);
  EXPECT_EQ(tt[255], 256);
  BuildTransitionWeights(0, 256, 256, tt);
  EXPECT_EQ(tt[255], 0);
  BuildTransitionWeights(100, 256, 128, tt);
  EXPECT_EQ(tt[155], 0);
  EXPECT_EQ(tt[156], 128);
  BuildTransitionWeights(100, 0, 256, tt);  // no vagueness: p + 1 everywhere
  EXPECT_EQ(tt[0], 101);
  BuildTransitionWeights(10, 64, 256, tt);  // soft edge may go negative
  EXPECT_EQ(tt[0], 32 * 10 + 10 - 128 * 64 + 1);
  EXPECT_EQ(tt[255], std::min(255, ((255 * 64) >> 1) + 32 * 10 + 10 - 128 * 64) + 1);
}

// Every row of every instruction set against the reference, on seeded
// random rows with odd widths (the widest registers and what is left after
// them), for opacities 0, 1, 128, 255 and 256.
TEST(BlendKernels, EveryRowMatchesTheReference) {
  BlendTables tables;
  BuildBlendTables(tables);
  const CpuFeatures cpu = DetectCpuFeatures();
  std::vector<std::pair<std::span<const BlendKernelRow>, bool>> sets = {
      {ScalarKernelRows(), true},
      {Sse2KernelRows(), cpu.sse2},
      {NeonKernelRows(), cpu.neon},
      {Avx2KernelRows(), cpu.avx2},
      {Avx512KernelRows(), cpu.avx512}};
  std::mt19937 rng(1234);
  const int widths[] = {1, 2, 3, 5, 7, 8, 9, 16, 17, 33, 40, 71};
  const int opacities[] = {0, 1, 128, 255, 256};
  int checked = 0;
  for (const auto& [rows, runnable] : sets) {
    if (!runnable) continue;
    for (const BlendKernelRow& row : rows) {
      for (BlendLevel level : {BlendLevel::kBaseline, BlendLevel::kSse}) {
        if ((row.use == LevelUse::kBaselineOnly && level != BlendLevel::kBaseline) ||
            (row.use == LevelUse::kSseOnly && level != BlendLevel::kSse)) {
          continue;
        }
        for (int opacity : opacities) {
          if ((opacity == 256) != (row.form == OpacityForm::kFull)) continue;
          for (int width : widths) {
            std::vector<uint8_t> src(width * 4), dst(width * 4), rule(width * 4);
            // Alpha bytes favour 0 and 255 so the vector fast paths run too.
            for (int i = 0; i < width * 4; ++i) {
              src[i] = static_cast<uint8_t>(rng());
              dst[i] = static_cast<uint8_t>(rng());
              rule[i] = static_cast<uint8_t>(rng());
            }
            // Rule bytes random, constant or a ramp, so whole blocks are hidden or shown too.
            const int ruleStyle = static_cast<int>(rng() % 3);
            const int ruleBase = static_cast<int>(rng() % 256);
            for (int x = 0; x < width && ruleStyle != 0; ++x) {
              rule[4 * x] = static_cast<uint8_t>(ruleStyle == 1 ? ruleBase : (ruleBase + x) & 0xFF);
            }
            const int alphaStyle = static_cast<int>(rng() % 4);
            for (int x = 0; x < width; ++x) {
              if (alphaStyle == 1) src[4 * x + 3] = 255;
              if (alphaStyle == 2) src[4 * x + 3] = 0;
            }
            int32_t tt[256];
            BuildTransitionWeights(static_cast<int>(rng() % 256), rng() % 3 == 0 ? 256 : static_cast<int>(rng() % 300),
                                   opacity, tt);
            std::vector<uint8_t> expected = dst;
            ReferenceBlendRow(level, row.mode, row.family, opacity, expected.data(), src.data(), rule.data(), tt,
                              width);
            RuleLanes lanes;
            BuildRuleLanes(tt, lanes);
            BlendRowParams params{tables.Mode(row.mode), opacity, tt, &lanes};
            row.fn(dst.data(), src.data(), rule.data(), width, params);
            ASSERT_EQ(dst, expected) << row.name << " mode " << int(row.mode) << " family " << int(row.family)
                                     << " opacity " << opacity << " width " << width << " level " << int(level);
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

// The rule row drawn over a copy equals the copy followed by the rule row,
// in every instruction set; its opaque form wherever the copy's alpha bytes
// are all 255.
TEST(BlendKernels, RuleOverACopyMatchesTheCopyAndTheRuleRow) {
  const CpuFeatures cpu = DetectCpuFeatures();
  struct Isa {
    BlendRuleOverFn (*row)(bool opaqueBase);
    bool runnable;
  };
  const Isa isas[] = {{Sse2RuleOverRow, cpu.sse2},
                      {NeonRuleOverRow, cpu.neon},
                      {Avx2RuleOverRow, cpu.avx2},
                      {Avx512RuleOverRow, cpu.avx512}};
  std::mt19937 rng(77);
  for (const Isa& isa : isas) {
    if (!isa.runnable) continue;
    for (bool opaqueBase : {false, true}) {
      for (int width : {1, 7, 8, 15, 24, 33, 64, 71}) {
        for (int opacity : {256, 200}) {
          std::vector<uint8_t> base(width * 4), src(width * 4), rule(width * 4), blue(width);
          for (int i = 0; i < width * 4; ++i) {
            base[i] = static_cast<uint8_t>(rng());
            src[i] = static_cast<uint8_t>(rng());
          }
          // A ramp, so that blocks are hidden, shown and mixed.
          const int start = static_cast<int>(rng() % 256), step = 1 + static_cast<int>(rng() % 12);
          for (int x = 0; x < width; ++x) {
            blue[x] = rule[4 * x] = static_cast<uint8_t>((start + step * x) & 0xFF);
            if (opaqueBase) base[4 * x + 3] = 255;
          }
          int32_t tt[256];
          BuildTransitionWeights(static_cast<int>(rng() % 256), 16 + static_cast<int>(rng() % 64), opacity, tt);
          RuleLanes lanes;
          BuildRuleLanes(tt, lanes);
          BlendRowParams params{nullptr, opacity, tt, &lanes};
          std::vector<uint8_t> expected = base, dst(width * 4, 0x5A);
          scalar::NormalRule(expected.data(), src.data(), rule.data(), width, params);
          isa.row(opaqueBase)(dst.data(), base.data(), src.data(), blue.data(), width, params);
          ASSERT_EQ(dst, expected) << "width " << width << " opaque base " << opaqueBase << " opacity " << opacity;
        }
      }
    }
  }
}

// The selection covers every key and follows the settings and the switch.
TEST(BlendKernels, SelectionCoversEveryKey) {
  const CpuFeatures cpu = DetectCpuFeatures();
  BlendKernelSet set;
  SelectKernels(set, BlendLevel::kSse, cpu.Top());
  for (int mode = 0; mode < kBlendModeCount; ++mode) {
    for (int f = 0; f < kBlendFamilyCount; ++f) {
      for (OpacityForm form : {OpacityForm::kPartial, OpacityForm::kFull}) {
        EXPECT_NE(set.Get(mode, static_cast<BlendFamily>(f), form).fn, nullptr) << mode << " " << f;
      }
    }
  }
  EXPECT_EQ(set.Get(0, BlendFamily::kAlpha, OpacityForm::kFull).isa, cpu.Top());
  SelectKernels(set, BlendLevel::kBaseline, KernelIsa::kScalar);
  EXPECT_STREQ(set.Get(0, BlendFamily::kAlpha, OpacityForm::kFull).name, "BlendNormalAlphaBaseline_Scalar");
  EXPECT_EQ(set.Get(1, BlendFamily::kOpaque, OpacityForm::kPartial).isa, KernelIsa::kScalar);
}

// The system's own rounding of paired pixels, checked by hand.
TEST(BlendKernels, PairedPixelsKeepTheirOwnRounding) {
  BlendTables tables;
  BuildBlendTables(tables);
  struct Case {
    BlendLevel level;
    int mode;
    BlendFamily family;
    int opacity;
    uint8_t d, s, sA;
    uint8_t pair, last;  // first channel of pixel 0 and of the odd last pixel 2
  };
  const Case cases[] = {
      {BlendLevel::kSse, 0, BlendFamily::kOpaque, 128, 1, 2, 2, 2, 1},
      {BlendLevel::kBaseline, 0, BlendFamily::kOpaque, 128, 1, 3, 3, 1, 2},
      // add with opacity: min(255, d + ((a·s) >> 8)) on pairs.
      {BlendLevel::kSse, 1, BlendFamily::kOpaque, 100, 250, 100, 100, 255, 251},
      // normal alpha: w = sA.
      {BlendLevel::kSse, 0, BlendFamily::kAlpha, 256, 0, 255, 128, 128, 128},
      {BlendLevel::kBaseline, 0, BlendFamily::kAlpha, 256, 1, 255, 127, 128, 128},
      {BlendLevel::kSse, 3, BlendFamily::kOpaque, 256, 100, 200, 200, 78, 78},
      {BlendLevel::kSse, 3, BlendFamily::kOpaque, 256, 255, 254, 254, 254, 254},
  };
  for (const Case& c : cases) {
    uint8_t dst[12], src[12];
    for (int x = 0; x < 3; ++x) {
      dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = dst[4 * x + 3] = c.d;
      src[4 * x] = src[4 * x + 1] = src[4 * x + 2] = c.s;
      src[4 * x + 3] = c.sA;
    }
    ReferenceBlendRow(c.level, c.mode, c.family, c.opacity, dst, src, nullptr, nullptr, 3);
    EXPECT_EQ(dst[0], c.pair) << c.mode << " " << c.opacity;
    EXPECT_EQ(dst[8], c.last) << c.mode << " " << c.opacity;
  }
}

}  // namespace
}  // namespace korvas
