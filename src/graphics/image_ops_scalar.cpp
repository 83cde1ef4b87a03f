// The scalar rows of the image operations, and the start-up choice that
// puts the vector rows in front of them.
#include <algorithm>
#include <cstring>

#include "base/simd_switch.h"
#include "core/engine.h"
#include "graphics/blend_kernels.h"
#include "graphics/compositor.h"
#include "graphics/image_ops.h"
#include "graphics/image_ops_simd.h"

namespace korvas {
namespace image_scalar {
namespace {

// Pins any int to 0..255, e.g. 300 gives 255 and −4 gives 0.
inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Reads a whole BGRA pixel as one 32-bit value through memcpy, so pixel pointers need no alignment
// and a pixel can be masked or compared in one step.
inline uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void PutWord(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// V < 128 pulls every channel toward the grey g by (128 − V)/128; V ≥ 128
// pushes it away by f/128, f lowered per pixel so that no channel leaves
// 0..255.
void Saturation(uint8_t* row, int width, int value) {
  for (int x = 0; x < width; ++x) {
    uint8_t* p = row + 4 * x;
    const int g = (p[0] + p[1] + p[2]) / 3;
    if (value < 128) {
      const int k = 128 - value;
      // k runs up to 128; value 0 gives k = 128, so (g − c)·128 >> 7 is exactly g − c and every
      // channel becomes the grey g.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] + (((g - p[c]) * k) >> 7));
      continue;
    }
    int f = value - 128;
    for (int c = 0; c < 3; ++c) {
      const int v = p[c];
      // Largest f that keeps v ≤ 255 after the push: v = 200, g = 100 gives (128·56 − 1)/100 = 71,
      // and 200 + (100·71 >> 7) = 255, while f = 72 would give 256.
      if (v > g) f = std::min(f, (128 * (256 - v) - 1) / (v - g));
      // Largest f that keeps v ≥ 0: v = 50, g = 100 gives 6400/50 = 128, and 50 + (−50·128 >> 7) =
      // 0.
      if (v < g) f = std::min(f, 128 * v / (g - v));
    }
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] + (((p[c] - g) * f) >> 7));
  }
}

// value packs one byte per channel, blue lowest; at most one of lift and drop is non-zero for a
// channel.
void ColourBalance(uint8_t* row, int width, int value) {
  int lift[3], drop[3];
  for (int c = 0; c < 3; ++c) {
    const int v = (value >> (8 * c)) & 0xFF;  // blue, green, red
    lift[c] = std::max(0, v - 128);
    drop[c] = std::max(0, 128 - v);
  }
  for (int x = 0; x < width; ++x) {
    uint8_t* p = row + 4 * x;
    for (int c = 0; c < 3; ++c) {
      const int v = p[c];
      // lift ≤ 127 adds less than 255 − v and drop ≤ 128 takes at most v, so the byte never wraps;
      // v = 0 with lift 127 becomes 253.
      p[c] = static_cast<uint8_t>(v + (((255 - v) * lift[c]) >> 7) - ((v * drop[c]) >> 7));
    }
  }
}

void Sepia(uint8_t* row, int width, int) {
  for (int x = 0; x < width; ++x) {
    uint8_t* p = row + 4 * x;
    // The weights sum to 1024, so l ≤ 1024·1024·255, which fits an int32.
    const int32_t l = 1024 * (117 * p[0] + 601 * p[1] + 306 * p[2]);
    p[0] = static_cast<uint8_t>(std::max(0, (l - 46347025) / 1048576));
    p[1] = static_cast<uint8_t>(std::max(0, (l - 287585) / 1048576));
    // Only red can pass 255: a white pixel gives (267386880 + 18748416) >> 20 = 272, clamped to
    // 255; l is never negative, so the shift matches a division.
    p[2] = static_cast<uint8_t>(std::min(255, (l + 18748416) >> 20));
  }
}

void Brightness(uint8_t* row, int width, int value) {
  const int shift = value - 128;
  for (int x = 0; x < width; ++x) {
    uint8_t* p = row + 4 * x;
    for (int c = 0; c < 3; ++c) p[c] = Clamp255(p[c] + shift);
  }
}

void Threshold(uint8_t* row, int width, int value) {
  for (int x = 0; x < width; ++x) {
    uint8_t* p = row + 4 * x;
    // Compares the channel sum with 3·value, which tests the mean without dividing; alpha is
    // untouched.
    const uint8_t v = p[0] + p[1] + p[2] >= 3 * value ? 255 : 0;
    p[0] = p[1] = p[2] = v;
  }
}

void Negative(uint8_t* row, int width, int) {
  for (int x = 0; x < width; ++x) {
    uint8_t* p = row + 4 * x;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(255 - p[c]);
  }
}

void BlurRow(const uint8_t* in, uint8_t* out, int width, int radius, uint32_t keep) {
  uint32_t sum[4] = {0, 0, 0, 0};
  // The window of pixel 0 without its right end, which the loop adds.
  for (int i = 0; i < std::min(radius, width); ++i) {
    for (int c = 0; c < 4; ++c) sum[c] += in[4 * i + c];
  }
  for (int x = 0; x < width; ++x) {
    // add is the pixel entering the window and drop the one leaving it; either falls outside the
    // row near the edges and is skipped.
    const int add = x + radius, drop = x - radius - 1;
    if (add < width) {
      for (int c = 0; c < 4; ++c) sum[c] += in[4 * add + c];
    }
    if (drop >= 0) {
      for (int c = 0; c < 4; ++c) sum[c] -= in[4 * drop + c];
    }
    // The window is clipped at both ends: width 10, radius 2 gives 3 pixels at x = 0 and at x = 9,
    // and 5 in between.
    const uint32_t count = static_cast<uint32_t>(std::min(add, width - 1) - std::max(x - radius, 0) + 1);
    uint8_t mean[4];
    for (int c = 0; c < 4; ++c) mean[c] = static_cast<uint8_t>(sum[c] / count);
    // Bits set in keep come from the input pixel, the rest from the mean.
    PutWord(out + 4 * x, (Word(mean) & ~keep) | (Word(in + 4 * x) & keep));
  }
}

// sums holds one running total per byte of the row; a null add or sub skips that update, and a
// null out only updates the totals without writing a row.
void BlurColumns(uint32_t* sums, const uint8_t* add, const uint8_t* sub, int width, int count, uint8_t* out,
                        const uint8_t* keepFrom, uint32_t keep) {
  const int bytes = width * 4;
  if (add) {
    for (int i = 0; i < bytes; ++i) sums[i] += add[i];
  }
  if (sub) {
    for (int i = 0; i < bytes; ++i) sums[i] -= sub[i];
  }
  if (!out) return;
  const uint32_t n = static_cast<uint32_t>(count);
  for (int x = 0; x < width; ++x) {
    uint8_t mean[4];
    for (int c = 0; c < 4; ++c) mean[c] = static_cast<uint8_t>(sums[4 * x + c] / n);
    // keepFrom is read only when keep is non-zero, so it may be null otherwise.
    PutWord(out + 4 * x, (Word(mean) & ~keep) | (keep ? Word(keepFrom + 4 * x) & keep : 0));
  }
}

void BlurColumns16(uint16_t* sums, const uint8_t* add, const uint8_t* sub, int width, int count, uint8_t* out,
                   const uint8_t* keepFrom, uint32_t keep) {
  const int bytes = width * 4;
  if (add) {
    // The sums wrap modulo 2^16, so a mean is right only while the true total stays below 65536,
    // e.g. 257 rows of 255 make 65535.
    for (int i = 0; i < bytes; ++i) sums[i] = static_cast<uint16_t>(sums[i] + add[i]);
  }
  if (sub) {
    for (int i = 0; i < bytes; ++i) sums[i] = static_cast<uint16_t>(sums[i] - sub[i]);
  }
  if (!out) return;
  for (int x = 0; x < width; ++x) {
    uint8_t mean[4];
    for (int c = 0; c < 4; ++c) mean[c] = static_cast<uint8_t>(sums[4 * x + c] / count);
    PutWord(out + 4 * x, (Word(mean) & ~keep) | (keep ? Word(keepFrom + 4 * x) & keep : 0));
  }
}

// bytes counts bytes, not pixels.
void Accumulate(uint32_t* acc, const uint8_t* row, int bytes) {
  for (int i = 0; i < bytes; ++i) acc[i] += row[i];
}

void PasteOver(uint8_t* dst, const uint8_t* src, int width, int opacity, const uint16_t* div) {
  const int o = opacity;
  for (int x = 0; x < width; ++x) {
    uint8_t* d = dst + 4 * x;
    const uint8_t* s = src + 4 * x;
    const int a = d[3], sa = s[3];
    // Source alpha over the part the destination leaves uncovered: a = 128, sa = 255 gives 255 −
    // 128 = 127, so at full opacity na = 255.
    const int added = sa - a * sa / 255;
    const int na = o == 256 ? a + added : a + ((o * added) >> 8);
    // The weight comes from div, 256 entries per value of na and indexed by sa; na = 0 takes
    // weight 0 so the index never becomes −1.
    const int w = na == 0 ? 0 : div[static_cast<size_t>(na - 1) * 256 + static_cast<size_t>(sa)];
    if (o == 256) {
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(d[c] + (((s[c] - d[c]) * w) >> 8));
    } else {
      // Below full opacity the weight may pass 256 by a little; the result
      // is kept within a byte.
      for (int c = 0; c < 3; ++c) {
        // o·w can pass 16 bits and the product with the colour difference is taken in 64 bits.
        const int64_t delta = (static_cast<int64_t>(s[c] - d[c]) * o * w) >> 16;
        d[c] = Clamp255(static_cast<int>(d[c] + delta));
      }
    }
    // At full opacity na is 255 − (255 − a)(255 − sa)/255 plus less than one, so it never passes
    // 255.
    d[3] = static_cast<uint8_t>(na);
  }
}

void KeepDifferences(uint8_t* dst, const uint8_t* src, int width) {
  for (int x = 0; x < width; ++x) {
    const uint32_t s = Word(src + 4 * x);
    // Pixels equal to the destination become all-zero; others take the source pixel.
    PutWord(dst + 4 * x, Word(dst + 4 * x) == s ? 0 : s);
  }
}

void KeepMatches(uint8_t* dst, const uint8_t* src, int width) {
  for (int x = 0; x < width; ++x) {
    // Pixels that differ become all-zero; matching ones keep the destination.
    if (Word(dst + 4 * x) != Word(src + 4 * x)) PutWord(dst + 4 * x, 0);
  }
}

void Yuv420(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* out0, uint8_t* out1,
            int width) {
  using namespace yuv601;
  for (int x = 0; x < width; ++x) {
    // Each chroma sample serves two neighbouring pixels and, through out0 and out1, two rows; a
    // null y1 converts only the first row.
    const int cu = u[x / 2] << 8, cv = v[x / 2] << 8;
    const int b = ((cu * kBlueU) >> 16) + kBlue;
    const int g = kGreen - ((cu * kGreenU) >> 16) - ((cv * kGreenV) >> 16);
    const int r = ((cv * kRedV) >> 16) + kRed;
    for (int row = 0; row < 2; ++row) {
      const uint8_t* yr = row == 0 ? y0 : y1;
      if (!yr) break;
      uint8_t* p = (row == 0 ? out0 : out1) + 4 * x;
      // 257·Y spreads a byte over 16 bits before the fixed-point multiply by kLuma.
      const int luma = (yr[x] * 257 * kLuma) >> 16;
      p[0] = Clamp255((luma + b) >> 5);
      p[1] = Clamp255((luma + g) >> 5);
      p[2] = Clamp255((luma + r) >> 5);
      p[3] = 255;
    }
  }
}

}  // namespace image_scalar

namespace {

// Fills the null entries of `rows` from `below`.
void Complete(ImageOpRows& rows, const ImageOpRows& below) {
// Applied to each row field through KORVAS_IMAGE_OP_ROWS, it copies a field only where the current
// set left it null.
#define KORVAS_TAKE_ROW(field, type, kernel) \
  if (!rows.field) rows.field = below.field;
  KORVAS_IMAGE_OP_ROWS(KORVAS_TAKE_ROW)
#undef KORVAS_TAKE_ROW
}

}  // namespace

const ImageOpRows& ScalarImageOpRows() {
  // Built once on first use; later calls return the same set.
  static const ImageOpRows rows = [] {
    using namespace image_scalar;
    ImageOpRows r;
    r.name = "scalar";
#define KORVAS_SCALAR_ROW(field, type, kernel) r.field = kernel;
    KORVAS_IMAGE_OP_ROWS(KORVAS_SCALAR_ROW)
#undef KORVAS_SCALAR_ROW
    return r;
  }();
  return rows;
}

// Writes up to capacity sets, scalar first and each later one more capable, and returns how many
// it wrote. Each vector set is completed from the set before it, so fields AVX-512 leaves null
// (all but yuv420) come from AVX2. AVX-512 is tried only after AVX2 succeeds.
int AvailableImageOpRows(ImageOpRows* out, int capacity) {
  int n = 0;
  ImageOpRows below = ScalarImageOpRows();
  if (n < capacity) out[n++] = below;
  const CpuFeatures cpu = DetectCpuFeatures();
  ImageOpRows r;
  if (cpu.sse2 && FillSse2ImageOpRows(r)) {
    Complete(r, below);
    below = r;
    if (n < capacity) out[n++] = r;
  }
  // Cleared so that only the next Fill call's entries count as that set's own before Complete
  // fills the rest.
  r = ImageOpRows{};
  if (cpu.neon && FillNeonImageOpRows(r)) {
    Complete(r, below);
    below = r;
    if (n < capacity) out[n++] = r;
  }
  r = ImageOpRows{};
  if (cpu.avx2 && FillAvx2ImageOpRows(r)) {
    Complete(r, below);
    below = r;
    if (n < capacity) out[n++] = r;
    r = ImageOpRows{};
    if (cpu.avx512 && FillAvx512ImageOpRows(r)) {
      Complete(r, below);
      if (n < capacity) out[n++] = r;
    }
  }
  return n;
}

void SelectImageOpKernels(Engine& engine) {
  ImageOpsState& state = engine.imageOps;
  const Compositor& comp = engine.compositor;
  ImageOpRows all[kImageOpRowSets];
  const int n = AvailableImageOpRows(all, kImageOpRowSets);
  const bool vector = !SimdDisabledByEnvironment() && (comp.settings.allowSse || comp.settings.allowSse2);
  // The last entry is the most capable set; the scalar set is used when the environment disables
  // vectors or both SSE settings are off.
  state.rows = vector ? all[n - 1] : all[0];
  state.rowsChosen = true;
  state.resampleRows = SelectResampleKernels(comp.settings.allowSse ? SimdUse::kAllowed : SimdUse::kForbidden);
  Trace(engine, "image operation rows: %s, resampler rows: %s", state.rows.name, state.resampleRows.name);
}

const ResampleKernels& ResampleRows(Engine& engine) {
  ImageOpsState& state = engine.imageOps;
  // Selects the rows lazily on first use, while the horizontal kernel is still null.
  if (!state.resampleRows.horizontal) SelectImageOpKernels(engine);
  return state.resampleRows;
}

// Finds a 16-bit m and shift with ((n·m) >> 16) >> shift = trunc(n / count) for every sum n of
// count bytes. Count 1 always fails, since m would be a power of two above 65535.
bool ByteSumDivisor(int count, uint16_t& m, int& shift) {
  if (count < 1) return false;
  const uint64_t d = static_cast<uint64_t>(count);
  for (int k = 16; k < 32; ++k) {
    const uint64_t power = uint64_t{1} << k;
    const uint64_t mm = (power + d - 1) / d;
    if (mm > 65535) continue;
    // n · m / 2^k = n / d + n · e / (d · 2^k) stays below the next integer
    // while n · e < 2^k.
    const uint64_t e = mm * d - power;
    // For count 3, k = 16 gives m = 21846 and e = 2; 255·3·2 = 1530 < 65536, so m is accepted with
    // shift 0, and 765·21846 >> 16 = 255.
    if (255 * d * e < power) {
      m = static_cast<uint16_t>(mm);
      shift = k - 16;
      return true;
    }
  }
  return false;
}

int NextRand(ImageOpsState& state) {
  // Linear congruential step on state shared through ImageOpsState; the result takes 15 bits of
  // it, 0..32767.
  state.randState = state.randState * 214013u + 2531011u;
  return static_cast<int>((state.randState >> 16) & 0x7FFF);
}

}  // namespace korvas
