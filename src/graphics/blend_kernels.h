// Blend kernels: the row functions that blend one layer row into a canvas.
//
// A kernel is chosen by three things: the layer's blend mode (19 modes), its
// family (opaque, per-pixel alpha, rule transition, rule with alpha; the job
// codes 101, 103, 102 and 104) and its opacity form (full at 256, partial
// below). Every key has a plain scalar row; SSE2, AVX2 and AVX-512 rows are
// put in front at start-up when the processor has them, like a table of
// fast paths with a sentinel. `KORVAS_DISABLE_SIMD=1` in the environment forces the
// scalar rows, and so do the settings that forbid SSE and SSE2.
//
// The picture must be the same on every machine, so the fast rows reproduce
// the scalar rows bit for bit. The system's own vector primitives computed a
// few keys slightly differently from the textbook formulas (normal at
// opacity 128, normal with alpha, add with opacity, multiply and screen);
// those differences are part of the look and every row reproduces them.
// They apply to pixel pairs: the last pixel of an odd-width row gets the
// scalar formula. Two result levels exist: the baseline vector level and
// the SSE level, which differ only in normal at opacity 128 and normal with
// alpha. The SSE level is used unless the settings forbid SSE and SSE2.
//
// Non-trivial modes go through one 256 × 256 byte table per mode, indexed by
// d + 256·s (d the canvas byte, s the layer byte).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace korvas {

inline constexpr int kBlendModeCount = 19;

enum class BlendMode : int8_t {
  kNormal = 0,
  kAdd = 1,
  kSubtract = 2,
  kMultiply = 3,
  kDivide = 4,
  kScreen = 5,
  kLighten = 6,
  kDarken = 7,
  kDifference = 8,
  kExclusion = 9,
  kOverlay = 10,
  kColourDodge = 11,
  kColourBurn = 12,
  kLinearBurn = 13,
  kHardLight = 14,
  kSoftLight = 15,
  kVividLight = 16,
  kLinearLight = 17,
  kPinLight = 18,
};

// Kernel families, in the order of their job codes' meaning.
enum class BlendFamily : uint8_t {
  kOpaque = 0,     // job 101: the layer's alpha bytes blend like colours
  kRule = 1,       // job 102: transition weights from a rule layer
  kAlpha = 2,      // job 103: per-pixel alpha
  kRuleAlpha = 3,  // job 104: rule and alpha together
};
inline constexpr int kBlendFamilyCount = 4;

enum class OpacityForm : uint8_t { kPartial = 0, kFull = 1 };

// The result level (see above).
enum class BlendLevel : uint8_t { kBaseline = 1, kSse = 3 };

// Instruction sets. On x86-64 each is a superset of the one before
// (AVX-512 means its F, BW and VL subsets); NEON, the 64-bit ARM baseline,
// stands beside SSE2: a processor has one or the other, and nothing wider.
enum class KernelIsa : uint8_t { kScalar, kSse2, kNeon, kAvx2, kAvx512 };

// Which result levels a row serves.
enum class LevelUse : uint8_t { kBoth, kBaselineOnly, kSseOnly };

// W: W[r][k] = trunc(r·(k − 255)/255); W256 the same over 256; DIV[a][k] =
// trunc(256·k/a) for a = 1..255 (row a − 1).
struct BlendTables {
  std::vector<uint8_t> modes;  // kBlendModeCount × 65536, index d + 256·s
  std::vector<int16_t> w;      // 257 × 512
  std::vector<int16_t> w256;   // 257 × 512
  std::vector<uint16_t> div;   // 255 × 256

  const uint8_t* Mode(int mode) const { return modes.data() + static_cast<size_t>(mode) * 65536; }
  int W(int r, int x) const { return w[static_cast<size_t>(r) * 512 + static_cast<size_t>(x + 255)]; }
  int W256(int r, int x) const { return w256[static_cast<size_t>(r) * 512 + static_cast<size_t>(x + 255)]; }
  int Div(int a, int k) const { return div[static_cast<size_t>(a - 1) * 256 + static_cast<size_t>(k)]; }
};

void BuildBlendTables(BlendTables& tables);

// What a kernel needs beyond its rows.
struct BlendRowParams {
  const uint8_t* table = nullptr;  // the mode's 64 KiB table
  int opacity = 256;               // 0..256
  const int32_t* tt = nullptr;     // transition weights (rule families)
  const struct RuleLanes* ruleLanes = nullptr;  // the same for the vector rule rows
};

// Transition weights as the vector rule rows read them: per rule byte four
// 16-bit lanes (w, w, w, 0) with w ≤ 1 as 0, and the ranges of rule bytes
// that hide the layer (v < hiddenBelow) or show it fully (v ≥ shownFrom,
// weight 256), so that whole blocks can be skipped or copied.
struct RuleLanes {
  uint64_t lanes[256];
  int hiddenBelow = 0;
  int shownFrom = 256;
};

void BuildRuleLanes(const int32_t* tt, RuleLanes& lanes);

// Blends `width` pixels of `src` into `dst`; `rule` is the rule layer's row
// (rule families only).
using BlendRowFn = void (*)(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width,
                            const BlendRowParams& params);

// The normal rule row drawn over a copy: the same pixels as copying `base`
// into `dst` and then running the normal rule row (either opacity form) on
// dst, in one pass. The compositor draws a transition that lies over the
// copied cover of a set with it. `rule` holds only the blue byte of each
// rule pixel, the one the rule rows read.
using BlendRuleOverFn = void (*)(uint8_t* dst, const uint8_t* base, const uint8_t* src, const uint8_t* rule,
                                 int width, const BlendRowParams& params);

// What the alpha bytes of a group of 8 pixels say: all 0, all 255, or
// anything else. The compositor summarises with it where a layer draws
// nothing and where it hides what lies below it.
enum class AlphaGroup : uint8_t { kClear, kOpaque, kMixed };
// Writes out[i] for every group i of 8 pixels (32 bytes from src).
using AlphaGroupsFn = void (*)(const uint8_t* src, int groups, AlphaGroup* out);

struct BlendKernelRow {
  int8_t mode;
  BlendFamily family;
  OpacityForm form;
  LevelUse use;
  KernelIsa isa;
  BlendRowFn fn;
  const char* name;
};

// The rows of each instruction set (empty where not built).
std::span<const BlendKernelRow> ScalarKernelRows();
std::span<const BlendKernelRow> Sse2KernelRows();
std::span<const BlendKernelRow> NeonKernelRows();
std::span<const BlendKernelRow> Avx2KernelRows();
std::span<const BlendKernelRow> Avx512KernelRows();
// The vector rows as built (null and 0 where not built).
const BlendKernelRow* Sse2KernelTable(size_t& count);
const BlendKernelRow* NeonKernelTable(size_t& count);
const BlendKernelRow* Avx2KernelTable(size_t& count);
const BlendKernelRow* Avx512KernelTable(size_t& count);
// The rule rows over a copy; `opaqueBase` where base's alpha bytes are all
// 255 (the same pixels, fewer read).
BlendRuleOverFn Sse2RuleOverRow(bool opaqueBase);
BlendRuleOverFn NeonRuleOverRow(bool opaqueBase);
BlendRuleOverFn Avx2RuleOverRow(bool opaqueBase);
BlendRuleOverFn Avx512RuleOverRow(bool opaqueBase);
AlphaGroupsFn Sse2AlphaGroups();
AlphaGroupsFn NeonAlphaGroups();
AlphaGroupsFn Avx2AlphaGroups();

struct SelectedKernel {
  BlendRowFn fn = nullptr;
  const char* name = "";
  KernelIsa isa = KernelIsa::kScalar;
};

// The chosen kernel of every key.
struct BlendKernelSet {
  BlendLevel level = BlendLevel::kSse;
  std::array<std::array<std::array<SelectedKernel, 2>, kBlendFamilyCount>, kBlendModeCount> rows{};
  BlendRuleOverFn ruleOver = nullptr;  // of the instruction set of the normal rule row
  BlendRuleOverFn ruleOverOpaque = nullptr;  // the same where base's alpha bytes are all 255
  AlphaGroupsFn alphaGroups = nullptr;

  const SelectedKernel& Get(int mode, BlendFamily family, OpacityForm form) const {
    return rows[static_cast<size_t>(mode)][static_cast<size_t>(family)][static_cast<size_t>(form)];
  }
};

// Fills `set` for `level`, taking the rows of the widest instruction set up
// to `top` first, then the narrower ones, then the scalar rows.
void SelectKernels(BlendKernelSet& set, BlendLevel level, KernelIsa top);

// Processor features the selection looks at (AVX-512: F, BW and VL, with
// the system saving the wide registers; NEON: 64-bit ARM's Advanced SIMD).
struct CpuFeatures {
  bool sse = false;
  bool sse2 = false;
  bool avx2 = false;
  bool avx512 = false;
  bool neon = false;

  // The widest instruction set of the vector rows this processor runs.
  KernelIsa Top() const {
    return avx512 && avx2 ? KernelIsa::kAvx512
           : avx2         ? KernelIsa::kAvx2
           : sse2         ? KernelIsa::kSse2
           : neon         ? KernelIsa::kNeon
                          : KernelIsa::kScalar;
  }
};
CpuFeatures DetectCpuFeatures();

// Scalar rows the vector rows finish their rows with (the pixels left after
// the last full vector; always an even count has been consumed before).
namespace scalar {
void NormalOpacity(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p);
void NormalOpacityBaseline(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p);
void NormalAlpha(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p);
void NormalAlphaOpacity(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p);
void NormalRule(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p);
void NormalRuleOver(uint8_t* dst, const uint8_t* base, const uint8_t* src, const uint8_t* rule, int width,
                    const BlendRowParams& p);
void NormalRuleAlpha(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p);
void ClassifyAlphaGroups(const uint8_t* src, int groups, AlphaGroup* out);
void AddFull(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p);
void AddOpacity(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p);
void AddAlpha(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p);
void AddAlphaOpacity(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p);
void TableFull(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p);
void Multiply(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p);
void Screen(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int width, const BlendRowParams& p);
}  // namespace scalar

}  // namespace korvas
