// The image operations held against references written from their formulas
// here, on small odd-sized images with seeded pixels; every row set of this
// processor against the scalar rows over widths 1..67; one image worker
// against several.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/engine.h"
#include "graphics/blend_kernels.h"
#include "graphics/compositor.h"
#include "graphics/image_ops.h"
#include "graphics/workers.h"
#include "graphics/resample.h"

namespace korvas {
namespace {

// Used to turn degrees into radians in the wave, twirl and rotation references.
constexpr double kPi = 3.14159265358979323846;

// A test image with the layer buffer's shape.
struct Picture {
  std::vector<uint8_t> bytes;
  int width = 0, height = 0;
  // The buffer has one spare row plus 4 bytes past the image. They stay zero and lie outside
  // View(), yet operator== compares them too, so any write past the last pixel shows up as a
  // mismatch.
  Picture(int w, int h, uint32_t seed = 1) : bytes(static_cast<size_t>(w) * 4 * (h + 1) + 4), width(w), height(h) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; ++i) bytes[i] = static_cast<uint8_t>(rng());
  }
  // Rows are packed, so the stride is width × 4 bytes.
  Bitmap View() { return {bytes.data(), width, height, static_cast<size_t>(width) * 4}; }
  uint8_t* At(int x, int y) { return bytes.data() + (static_cast<size_t>(y) * width + x) * 4; }
  // Reads a pixel as a native-endian word. The masks in these tests treat byte 3, alpha, as the
  // top byte, which is the little-endian order.
  uint32_t Pixel(int x, int y) {
    uint32_t v;
    std::memcpy(&v, At(x, y), 4);
    return v;
  }
  bool operator==(const Picture& o) const { return width == o.width && height == o.height && bytes == o.bytes; }
};

// AvailableImageOpRows fills at most kImageOpRowSets entries and returns how many it wrote. The
// tests treat entry 0 as the scalar set.
std::vector<ImageOpRows> AllRows() {
  ImageOpRows rows[kImageOpRowSets];
  const int n = AvailableImageOpRows(rows, kImageOpRowSets);
  return {rows, rows + n};
}

int Clamp(int v) { return std::clamp(v, 0, 255); }

// --- per-pixel colour formulas ----------------------------------------------------

void SaturationReference(uint8_t* p, int v) {
  // Grey is the truncated mean of the three colour channels; alpha is never read or written.
  const int g = (p[0] + p[1] + p[2]) / 3;
  if (v < 128) {
    // Values below 128 pull each channel toward grey by (128 − v)/128, using floor. For example p
    // = 200, g = 100, v = 0 gives 200 + floor(−100) = 100, which is full grey.
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] + (int)std::floor((g - p[c]) * (128 - v) / 128.0));
    return;
  }
  // f = V − 128, lowered one step at a time until every channel fits.
  for (int f = v - 128; f >= 0; --f) {
    bool fits = true;
    int out[3];
    for (int c = 0; c < 3; ++c) {
      out[c] = p[c] + (int)std::floor((p[c] - g) * f / 128.0);
      fits = fits && out[c] >= 0 && out[c] <= 255;
    }
    if (fits) {
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(out[c]);
      return;
    }
  }
}

void BalanceReference(uint8_t* p, int v) {
  for (int c = 0; c < 3; ++c) {
    // v packs one byte per channel, and 128 is neutral. For 0x10A080, channel 0 (0x80) is
    // unchanged, channel 1 (0xA0) is lifted by 32/128 of its distance to 255, and channel 2 (0x10)
    // is dropped by 112/128 of its value.
    const int byte = (v >> (8 * c)) & 0xFF;
    const int lift = std::max(0, byte - 128), drop = std::max(0, 128 - byte);
    p[c] = static_cast<uint8_t>(p[c] + (int)std::floor((255 - p[c]) * lift / 128.0) - (int)std::floor(p[c] * drop / 128.0));
  }
}

void SepiaReference(uint8_t* p, int) {
  // The weights sum to 1024, so l / 1048576 is the weighted mean in 0..255. Each output shifts
  // that mean by a fixed offset and clamps on one side only.
  const int64_t l = 1024LL * (117 * p[0] + 601 * p[1] + 306 * p[2]);
  // trunc moves negative quotients toward zero before the max, so a slightly negative value
  // becomes 0 and not −1.
  p[0] = static_cast<uint8_t>(std::max<int64_t>(0, (int64_t)std::trunc((l - 46347025) / 1048576.0)));
  p[1] = static_cast<uint8_t>(std::max<int64_t>(0, (int64_t)std::trunc((l - 287585) / 1048576.0)));
  p[2] = static_cast<uint8_t>(std::min<int64_t>(255, (int64_t)std::floor((l + 18748416) / 1048576.0)));
}

void BrightnessReference(uint8_t* p, int v) {
  // 128 leaves the pixel unchanged; 0 subtracts 128 and 201 adds 73, each clamped to 0..255.
  for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(Clamp(p[c] + v - 128));
}

void ThresholdReference(uint8_t* p, int v) {
  // Compares the sum with 3v instead of dividing. Value 0 is always white, and 256 needs a sum of
  // at least 768 while 765 is the most three bytes can reach, so it is always black.
  const uint8_t out = p[0] + p[1] + p[2] >= 3 * v ? 255 : 0;
  p[0] = p[1] = p[2] = out;
}

void NegativeReference(uint8_t* p, int) {
  for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(255 - p[c]);
}

TEST(ImageOps, ColourOperationsFollowTheirFormulas) {
  struct Case {
    ColourOp op;
    int value;
    void (*reference)(uint8_t*, int);
  };
  // The values cover both ends of each range, the neutral 128, and points on either side of it.
  const Case cases[] = {
      {ColourOp::kSaturation, 0, SaturationReference},     {ColourOp::kSaturation, 77, SaturationReference},
      {ColourOp::kSaturation, 128, SaturationReference},   {ColourOp::kSaturation, 190, SaturationReference},
      {ColourOp::kSaturation, 256, SaturationReference},   {ColourOp::kColourBalance, 0x10A080, BalanceReference},
      {ColourOp::kColourBalance, 0xFF0033, BalanceReference}, {ColourOp::kSepia, 0, SepiaReference},
      {ColourOp::kBrightness, 0, BrightnessReference},     {ColourOp::kBrightness, 128, BrightnessReference},
      {ColourOp::kBrightness, 201, BrightnessReference},   {ColourOp::kThreshold, 0, ThresholdReference},
      {ColourOp::kThreshold, 100, ThresholdReference},     {ColourOp::kThreshold, 256, ThresholdReference},
      {ColourOp::kNegative, 0, NegativeReference},
  };
  for (const ImageOpRows& rows : AllRows()) {
    for (const Case& c : cases) {
      // The seed depends only on the value, so every row set sees the same pixels for a given
      // case.
      Picture picture(37, 5, static_cast<uint32_t>(c.value) + 3);
      Picture expected = picture;
      for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) c.reference(expected.At(x, y), c.value);
      }
      ApplyColour(rows, c.op, picture.View(), c.value);
      // The comparison includes the slack bytes, so a row set that writes past the image fails
      // here.
      EXPECT_TRUE(picture == expected) << rows.name << " op " << int(c.op) << " value " << c.value;
    }
  }
}

TEST(ImageOps, ColourEdgeCases) {
  const ImageOpRows& rows = ScalarImageOpRows();
  Picture picture(9, 3, 5);
  const Picture original = picture;
  ApplyColour(rows, ColourOp::kBrightness, picture.View(), 128);
  EXPECT_TRUE(picture == original) << "brightness 128 changes nothing";
  ApplyColour(rows, ColourOp::kNegative, picture.View(), 0);
  ApplyColour(rows, ColourOp::kNegative, picture.View(), 0);
  EXPECT_TRUE(picture == original) << "negative twice restores";
  ApplyColour(rows, ColourOp::kBrightness, picture.View(), 0);
  for (int x = 0; x < 9; ++x) {
    // Row 1, pixel x starts at byte (9 + x) × 4 in the packed buffer; brightness 0 subtracts 128
    // and clamps at 0.
    EXPECT_EQ(picture.At(x, 1)[0], std::max(0, original.bytes[(9 + x) * 4] - 128));
    EXPECT_EQ(picture.At(x, 1)[3], original.bytes[(9 + x) * 4 + 3]) << "alpha stays";
  }
  picture = original;
  ApplyColour(rows, ColourOp::kThreshold, picture.View(), 0);
  // A threshold of 0 is always met, since a sum of bytes is never below 0.
  for (int x = 0; x < 9; ++x) EXPECT_EQ(picture.Pixel(x, 2) & 0xFFFFFFu, 0xFFFFFFu) << "threshold 0 is white";
}

// --- every row set against the scalar rows -------------------------------------------

TEST(ImageOps, VectorRowsMatchTheScalarRowsOnEveryWidth) {
  const std::vector<ImageOpRows> all = AllRows();
  // When only the scalar set exists, the loop below does nothing and the closing count check is
  // skipped.
  const ImageOpRows& scalar = all[0];
  BlendTables tables;
  BuildBlendTables(tables);
  // One generator serves every width, so each width gets fresh bytes, and the fixed seed makes a
  // failure repeatable.
  std::mt19937 rng(99);
  int checked = 0;
  for (size_t set = 1; set < all.size(); ++set) {
    const ImageOpRows& rows = all[set];
    for (int width = 1; width <= 67; ++width) {
      std::vector<uint8_t> a(static_cast<size_t>(width) * 4), b(a.size());
      for (uint8_t& v : a) v = static_cast<uint8_t>(rng());
      // Some pixels grey, saturated or with alpha 0 or 255, so that every
      // path of the rows runs.
      for (int x = 0; x < width; x += 3) {
        // Every third pixel gets channel 1 equal to channel 0, and alphas alternate between 255
        // and 0.
        a[4 * x + 1] = a[4 * x];
        a[4 * x + 3] = x % 2 ? 0 : 255;
      }
      const struct {
        ColourRowFn mine, theirs;
        std::vector<int> values;
      } colour[] = {
          {rows.saturation, scalar.saturation, {0, 64, 127, 128, 129, 160, 200, 256}},
          {rows.colourBalance, scalar.colourBalance, {0, 0x808080, 0xFF00C0, 0x123456}},
          {rows.sepia, scalar.sepia, {0}},
          {rows.brightness, scalar.brightness, {0, 100, 128, 129, 256}},
          {rows.threshold, scalar.threshold, {0, 1, 85, 255, 256}},
          {rows.negative, scalar.negative, {0}},
      };
      for (const auto& k : colour) {
        for (int value : k.values) {
          // Each implementation works in place on its own copy of a, so their outputs can be
          // compared byte for byte.
          std::vector<uint8_t> x = a, y = a;
          k.mine(x.data(), width, value);
          k.theirs(y.data(), width, value);
          ASSERT_EQ(x, y) << rows.name << " colour row, width " << width << " value " << value;
          ++checked;
        }
      }
      for (int radius : {1, 2, 8, 40}) {
        // keep masks out the bytes the blur must leave unchanged: 0 blurs all four channels,
        // 0xFF000000 keeps alpha, and 0x00FFFFFF keeps the colours. This matches kept() in
        // BlurReference.
        for (uint32_t keep : {0u, 0xFF000000u, 0x00FFFFFFu}) {
          std::vector<uint8_t> x(a.size()), y(a.size());
          rows.blurRow(a.data(), x.data(), width, radius, keep);
          scalar.blurRow(a.data(), y.data(), width, radius, keep);
          ASSERT_EQ(x, y) << rows.name << " blur row, width " << width << " radius " << radius;
          ++checked;
        }
      }
      // Columns: a few steps of adding and dropping rows with counts.
      {
        // The running sums carry over from step to step, so after every step both the outputs and
        // the sums are compared. From step 2 on, drop is the row added two steps earlier; added
        // holds a first.
        std::vector<uint32_t> sx(a.size(), 0), sy(a.size(), 0);
        std::vector<uint8_t> ox(a.size()), oy(a.size());
        std::vector<std::vector<uint8_t>> added = {a};  // rows in the sums, oldest first
        for (int step = 0; step < 4; ++step) {
          std::vector<uint8_t> add(a.size()), keepFrom(a.size());
          for (uint8_t& v : add) v = static_cast<uint8_t>(rng());
          for (uint8_t& v : keepFrom) v = static_cast<uint8_t>(rng());
          added.push_back(add);
          const uint8_t* drop = step >= 2 ? added[static_cast<size_t>(step - 2)].data() : nullptr;
          if (step == 0) {
            // Step 0 first adds a alone, with no output buffer, to prime both sums.
            rows.blurColumns(sx.data(), a.data(), nullptr, width, 0, nullptr, nullptr, 0);
            scalar.blurColumns(sy.data(), a.data(), nullptr, width, 0, nullptr, nullptr, 0);
          }
          const uint32_t keep = step == 1 ? 0xFF000000u : 0;
          rows.blurColumns(sx.data(), add.data(), drop, width, 2 + step, ox.data(), keepFrom.data(), keep);
          scalar.blurColumns(sy.data(), add.data(), drop, width, 2 + step, oy.data(), keepFrom.data(), keep);
          ASSERT_EQ(ox, oy) << rows.name << " blur columns, width " << width << " step " << step;
          ASSERT_EQ(sx, sy);
          ++checked;
        }
      }
      {
        // The 16-bit form slides a window of up to 3 rows. The count is 1, 2, 3 while the window
        // fills, then each step adds one row and drops the oldest, so the count stays 3.
        std::vector<uint16_t> sx(a.size(), 0), sy(a.size(), 0);
        std::vector<uint8_t> ox(a.size()), oy(a.size());
        std::vector<std::vector<uint8_t>> added;
        for (int step = 0; step < 5; ++step) {
          std::vector<uint8_t> add(a.size());
          for (uint8_t& v : add) v = static_cast<uint8_t>(rng());
          added.push_back(add);
          const uint8_t* drop = step >= 3 ? added[static_cast<size_t>(step - 3)].data() : nullptr;
          const int count = step >= 3 ? 3 : step + 1;
          const uint32_t keep = step == 4 ? 0x00FFFFFFu : 0;
          rows.blurColumns16(sx.data(), add.data(), drop, width, count, ox.data(), a.data(), keep);
          scalar.blurColumns16(sy.data(), add.data(), drop, width, count, oy.data(), a.data(), keep);
          ASSERT_EQ(ox, oy) << rows.name << " 16-bit blur columns, width " << width << " step " << step;
          ASSERT_EQ(sx, sy);
          ++checked;
        }
      }
      {
        // The sums start at 7 rather than 0, so an implementation that stores instead of adding
        // gives different results.
        std::vector<uint32_t> x(a.size(), 7), y(a.size(), 7);
        rows.accumulate(x.data(), a.data(), width * 4);
        scalar.accumulate(y.data(), a.data(), width * 4);
        ASSERT_EQ(x, y) << rows.name << " accumulate, width " << width;
      }
      // Opacity 256 is full strength and 1 the smallest non-zero. The three styles keep the random
      // alphas, force every alpha to 255, or force every alpha to 0.
      for (int opacity : {256, 255, 128, 1}) {
        for (int style = 0; style < 3; ++style) {
          std::vector<uint8_t> src = a, x(a.size()), y;
          for (uint8_t& v : x) v = static_cast<uint8_t>(rng());
          for (int p = 0; p < width; ++p) {
            if (style == 1) src[4 * p + 3] = 255;
            if (style == 2) src[4 * p + 3] = 0;
          }
          y = x;
          // Both implementations get the same division table from BuildBlendTables.
          rows.pasteOver(x.data(), src.data(), width, opacity, tables.div.data());
          scalar.pasteOver(y.data(), src.data(), width, opacity, tables.div.data());
          ASSERT_EQ(x, y) << rows.name << " paste, width " << width << " opacity " << opacity;
          ++checked;
        }
      }
      {
        std::vector<uint8_t> d = a;
        // Even pixels differ from a by one bit in channel 0, so each comparison row has both
        // matches and differences.
        for (int p = 0; p < width; p += 2) d[4 * p] ^= 1;  // every other pixel differs
        std::vector<uint8_t> x = d, y = d;
        rows.keepDifferences(x.data(), a.data(), width);
        scalar.keepDifferences(y.data(), a.data(), width);
        ASSERT_EQ(x, y);
        x = d;
        y = d;
        rows.keepMatches(x.data(), a.data(), width);
        scalar.keepMatches(y.data(), a.data(), width);
        ASSERT_EQ(x, y);
      }
      // A movie picture's two rows and their chroma row (bytes of `a`,
      // which hold 0 and 255 too), and a last odd row alone.
      for (bool pair : {true, false}) {
        // The four planes are cut from a's width × 4 bytes: 2·width bytes of luma plus two chroma
        // rows of ⌈width/2⌉ bytes. Width 1 uses 2 + 1 + 1 = 4 bytes.
        const uint8_t *y0 = a.data(), *y1 = a.data() + width, *u = a.data() + 2 * width, *v = u + (width + 1) / 2;
        // Each output row takes width × 4 bytes; the one-row case passes null for the second row's
        // luma and output.
        std::vector<uint8_t> x(2 * a.size()), y(2 * a.size());
        rows.yuv420(y0, pair ? y1 : nullptr, u, v, x.data(), pair ? x.data() + a.size() : nullptr, width);
        scalar.yuv420(y0, pair ? y1 : nullptr, u, v, y.data(), pair ? y.data() + a.size() : nullptr, width);
        ASSERT_EQ(x, y) << rows.name << " 4:2:0 picture rows, width " << width << (pair ? "" : ", one row");
        ++checked;
      }
    }
  }
  if (all.size() > 1) {
    // Each extra set makes 59 checks per width (24 colour, 12 blur, 4 + 5 column steps, 12 pastes,
    // 2 picture rows), or 3953 over 67 widths. The bound catches loops that silently run nothing.
    EXPECT_GT(checked, 1000);
  }
}

// A movie picture's colours are the BT.601 studio-range matrix to within
// one step, clamped: over every luma byte with chroma at its ends, its
// middle and between.
TEST(ImageOps, MoviePictureColoursFollowTheBt601Matrix) {
  const ImageOpRows rows = AllRows()[0];  // the scalar set
  std::vector<uint8_t> luma(256);
  for (int i = 0; i < 256; ++i) luma[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  for (int cu : {0, 16, 90, 128, 200, 240, 255}) {
    for (int cv : {0, 16, 60, 128, 170, 240, 255}) {
      // 128 chroma samples serve 256 luma pixels, one sample per pair.
      const std::vector<uint8_t> u(128, static_cast<uint8_t>(cu)), v(128, static_cast<uint8_t>(cv));
      std::vector<uint8_t> out(256 * 4);
      rows.yuv420(luma.data(), nullptr, u.data(), v.data(), out.data(), nullptr, 256);
      for (int y = 0; y < 256; ++y) {
        const double l = 1.164383 * (y - 16);
        const double want[3] = {l + 2.017232 * (cu - 128), l - 0.391762 * (cu - 128) - 0.812968 * (cv - 128),
                                l + 1.596027 * (cv - 128)};
        for (int c = 0; c < 3; ++c) {
          // The expected value is rounded and then clamped, and the row may differ from it by one
          // step at most.
          const int expected = Clamp(static_cast<int>(std::lround(want[c])));
          const int got = out[static_cast<size_t>(4 * y + c)];
          ASSERT_LE(std::abs(got - expected), 1) << "Y " << y << " U " << cu << " V " << cv << " channel " << c;
        }
        // Alpha of a movie picture is always opaque.
        ASSERT_EQ(out[static_cast<size_t>(4 * y + 3)], 255);
      }
    }
  }
  // Black and white of the studio range are exact.
  std::vector<uint8_t> ends = {16, 235}, mid(1, 128), out(8);
  // Neutral chroma 128 gives luma 16 exactly 0 and luma 235 exactly 255, since 1.164383 × 219
  // rounds to 255. These two checks use no tolerance.
  rows.yuv420(ends.data(), nullptr, mid.data(), mid.data(), out.data(), nullptr, 2);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
}

// --- blurs and filters ------------------------------------------------------------------

// The truncated mean of each pixel's window inside the image, first along
// rows, then along columns of that result.
Picture BlurReference(const Picture& in, int radius, bool horizontal, bool vertical, uint32_t keep) {
  // Both copies start from the input, so the channels that keep marks keep their input values
  // through both passes.
  Picture mid = in, out = in;
  auto mean = [&](const Picture& p, int x, int y, int dx, int dy, int c) {
    int sum = 0, count = 0;
    for (int k = -radius; k <= radius; ++k) {
      const int xx = x + k * dx, yy = y + k * dy;
      // The window is clipped at the image edge, so the divisor shrinks there: radius 1 at x = 0
      // averages 2 pixels, not 3.
      if (xx < 0 || yy < 0 || xx >= p.width || yy >= p.height) continue;
      sum += p.bytes[(static_cast<size_t>(yy) * p.width + xx) * 4 + c];
      ++count;
    }
    // Integer division truncates, as the name promises.
    return sum / count;
  };
  auto kept = [keep](int c) { return (keep >> (8 * c) & 0xFF) != 0; };
  if (horizontal) {
    for (int y = 0; y < in.height; ++y)
      for (int x = 0; x < in.width; ++x)
        for (int c = 0; c < 4; ++c)
          if (!kept(c)) mid.At(x, y)[c] = static_cast<uint8_t>(mean(in, x, y, 1, 0, c));
  }
  // The vertical pass reads the horizontal result; with the horizontal pass off, mid is still the
  // input.
  out = mid;
  if (vertical) {
    for (int y = 0; y < in.height; ++y)
      for (int x = 0; x < in.width; ++x)
        for (int c = 0; c < 4; ++c)
          if (!kept(c)) out.At(x, y)[c] = static_cast<uint8_t>(mean(mid, x, y, 0, 1, c));
  }
  return out;
}

TEST(ImageOps, BoxBlursAreTruncatedWindowMeans) {
  struct Case {
    int width, height, radius;
    BlurPasses passes;
    BlurChannels channels;
  };
  // The cases include a radius larger than the image (3 × 3 with radius 20), a single pixel, and
  // radii 127 and 128 on long thin images.
  const Case cases[] = {
      {13, 7, 1, BlurPasses::kBoth, BlurChannels::kAll},      {13, 7, 3, BlurPasses::kBoth, BlurChannels::kColour},
      {11, 9, 8, BlurPasses::kBoth, BlurChannels::kAlpha},    {5, 17, 2, BlurPasses::kHorizontal, BlurChannels::kAll},
      {5, 17, 2, BlurPasses::kVertical, BlurChannels::kAll},  {3, 3, 20, BlurPasses::kBoth, BlurChannels::kAll},
      {67, 2, 5, BlurPasses::kBoth, BlurChannels::kColour},   {1, 1, 1, BlurPasses::kBoth, BlurChannels::kAll},
      {41, 20, 8, BlurPasses::kBoth, BlurChannels::kAll},     {300, 3, 127, BlurPasses::kBoth, BlurChannels::kAll},
      {9, 300, 128, BlurPasses::kBoth, BlurChannels::kAlpha},
  };
  for (const ImageOpRows& rows : AllRows()) {
    for (const Case& c : cases) {
      Picture picture(c.width, c.height, static_cast<uint32_t>(c.radius * 31 + c.width));
      // kColour keeps alpha and kAlpha keeps the colours, written as the same masks the row tests
      // use.
      const uint32_t keep = c.channels == BlurChannels::kAll ? 0 : c.channels == BlurChannels::kColour ? 0xFF000000u : 0x00FFFFFFu;
      const Picture expected = BlurReference(picture, c.radius, c.passes != BlurPasses::kVertical,
                                             c.passes != BlurPasses::kHorizontal, keep);
      // The scratch buffer starts empty, so BoxBlur has to size it itself.
      std::vector<uint8_t> scratch;
      ASSERT_TRUE(BoxBlur(rows, picture.View(), c.radius, c.passes, c.channels, scratch));
      EXPECT_TRUE(picture == expected) << rows.name << " " << c.width << "x" << c.height << " radius " << c.radius;
    }
  }
}

TEST(ImageOps, ByteSumDivisionByMultiplying) {
  int found = 0;
  for (int count = 1; count <= 255; ++count) {
    uint16_t m;
    int shift;
    // Counts the divisor refuses are skipped. For each accepted count, (n·m >> 16) >> shift must
    // equal n / count for every n up to 255·count, the largest sum of count bytes.
    if (!ByteSumDivisor(count, m, shift)) continue;
    ++found;
    for (uint32_t n = 0; n <= 255u * static_cast<uint32_t>(count); ++n) {
      ASSERT_EQ(((n * m) >> 16) >> shift, n / static_cast<uint32_t>(count)) << "count " << count << " n " << n;
    }
  }
  EXPECT_GT(found, 200);
  uint16_t m;
  int shift;
  // 17 is the window length 2·8 + 1 for radius 8.
  EXPECT_TRUE(ByteSumDivisor(17, m, shift)) << "radius 8 divides by multiplying";
}

TEST(ImageOps, MosaicCellsHaveAnEdgeOnTheCentre) {
  for (const int size : {2, 3, 4, 7}) {
    Picture picture(11, 6, static_cast<uint32_t>(size));
    const Picture original = picture;
    Mosaic(picture.View(), size);
    // Cells are counted from the centre (5, 3) with floor, so a cell edge falls on the centre.
    // With size 2, x = 4 is in cell −1 and x = 5 and 6 are in cell 0. Cells at the border may be
    // partial.
    const int cx = 11 / 2, cy = 6 / 2;
    auto cell = [size](int v, int centre) { return static_cast<int>(std::floor((v - centre) / double(size))); };
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 11; ++x) {
        int sum[3] = {0, 0, 0}, count = 0;
        for (int yy = 0; yy < 6; ++yy) {
          for (int xx = 0; xx < 11; ++xx) {
            // Every pixel gets the truncated mean of the original colours in its cell, and alpha
            // is unchanged.
            if (cell(xx, cx) != cell(x, cx) || cell(yy, cy) != cell(y, cy)) continue;
            for (int c = 0; c < 3; ++c) sum[c] += original.bytes[(yy * 11 + xx) * 4 + c];
            ++count;
          }
        }
        for (int c = 0; c < 3; ++c) ASSERT_EQ(picture.At(x, y)[c], sum[c] / count) << size << " " << x << "," << y;
        ASSERT_EQ(picture.At(x, y)[3], original.bytes[(y * 11 + x) * 4 + 3]);
      }
    }
  }
}

TEST(ImageOps, ScatterShufflesBlocksForwardThenBackward) {
  // A 2 × 2 image has one block; value 2 is one pass, two shuffles with
  // the generator's first two values from seed 1 (41 and 18467: the
  // permutations 17 and 11).
  Picture picture(2, 2);
  const uint32_t colours[4] = {0x11000001, 0x22000002, 0x33000003, 0x44000004};
  for (int i = 0; i < 4; ++i) std::memcpy(picture.At(i % 2, i / 2), &colours[i], 4);
  ImageOpsState state;
  // Seeds the generator Scatter draws from, so the shuffles below are fixed.
  state.randState = 1;
  Scatter(state, picture.View(), 2);
  // 17 swaps the bottom pair (A B D C); 11 takes (0, 2, 3, 1): A D C B.
  EXPECT_EQ(picture.Pixel(0, 0), 0x11000001u);
  EXPECT_EQ(picture.Pixel(1, 0), 0x22000004u);
  EXPECT_EQ(picture.Pixel(0, 1), 0x33000003u);
  EXPECT_EQ(picture.Pixel(1, 1), 0x44000002u);

  Picture big(9, 7, 4);
  const Picture original = big;
  Scatter(state, big.View(), 1);
  // Value 1 makes no pass, so the image is untouched.
  EXPECT_TRUE(big == original) << "no pass below 2";
  Scatter(state, big.View(), 6);
  for (int i = 0; i < 9 * 7; ++i) EXPECT_EQ(big.bytes[i * 4 + 3], original.bytes[i * 4 + 3]) << "alpha stays";
}

TEST(ImageOps, WavesTakeClampedDisplacedPixels) {
  Picture source(13, 9, 8);
  const int x1 = 2, y1 = 1, x2 = 11, y2 = 7;
  for (const WaveParams wave : {WaveParams{0, 0, 0}, WaveParams{3, 0, 90}, WaveParams{0, 4, 10}, WaveParams{5, 2, 33},
                                WaveParams{-7, 9, 200}}) {
    // The output covers the inclusive rectangle x1..x2 by y1..y2, which is 10 × 7.
    Picture out(x2 - x1 + 1, y2 - y1 + 1);
    Wave(source.View(), x1, y1, x2, y2, wave, out.View());
    for (int i = y1; i <= y2; ++i) {
      for (int j = x1; j <= x2; ++j) {
        // The horizontal shift varies with the row through a sine, and the vertical shift with the
        // column through a cosine. The phase is in degrees; both shifts are truncated and clamped
        // into the rectangle.
        const int sx = std::clamp(j + (int)std::trunc(wave.horizontal * std::sin((i + wave.phase) * kPi / 180)), x1, x2);
        const int sy = std::clamp(i + (int)std::trunc(wave.vertical * std::cos((j + wave.phase) * kPi / 180)), y1, y2);
        ASSERT_EQ(out.Pixel(j - x1, i - y1), source.Pixel(sx, sy)) << j << "," << i;
      }
    }
  }
}

TEST(ImageOps, TwirlFollowsItsTablesAndKeepsTheDistances) {
  Picture source(15, 11, 6);
  ImageOpsState state;
  const int x1 = 3, y1 = 2, w = 9, h = 7;
  // v is in tenths of a degree. The centre turns by v/10, and the turn shrinks by v/(10n) per unit
  // of distance. For 9 × 7, n = (11.40 + 1) × 0.5 + 1 truncated, which is 7.
  for (int64_t v : {0, 450, -900, 3600}) {
    Picture out(w, h);
    ASSERT_TRUE(Twirl(state, source.View(), x1, y1, v, out.View()));
    const int cx = w / 2, cy = h / 2;
    const int n = (int)((std::hypot(w, h) + 1) * 0.5 + 1);
    for (int j = 0; j < h; ++j) {
      for (int k = 0; k < w; ++k) {
        const int i = (int)std::hypot(std::abs(k - cx), std::abs(j - cy));
        double a = v / 10.0;
        // The angle is summed one step at a time rather than multiplied, so the reference carries
        // the rounding of i repeated double additions.
        for (int s = 0; s < i; ++s) a += -v / (10.0 * n);
        // Cosine and sine are truncated to 1/256 units. The >> 8 below floors negative products.
        const int c = (int)(256 * std::cos(a * kPi / 180)), s = (int)(256 * std::sin(a * kPi / 180));
        const int sx = std::clamp(cx + (((cy - j) * s + (k - cx) * c) >> 8), 0, w - 1);
        const int sy = std::clamp(cy + (((k - cx) * s + (j - cy) * c) >> 8), 0, h - 1);
        ASSERT_EQ(out.Pixel(k, j), source.Pixel(x1 + sx, y1 + sy)) << v << " at " << k << "," << j;
      }
    }
    if (v == 0) {
      for (int j = 0; j < h; ++j)
        for (int k = 0; k < w; ++k) ASSERT_EQ(out.Pixel(k, j), source.Pixel(x1 + k, y1 + j)) << "twirl 0 is a copy";
    }
  }
  // Twirl keeps its distance table while the size stays the same. The pointer check shows no
  // reallocation, and a new width rebuilds the table and records twirlWidth.
  const uint16_t* kept = state.twirlDistances.data();
  Picture again(w, h);
  Twirl(state, source.View(), 0, 0, 10, again.View());
  EXPECT_EQ(state.twirlDistances.data(), kept) << "the same size keeps the table";
  Picture other(w + 1, h);
  Twirl(state, source.View(), 0, 0, 10, other.View());
  EXPECT_EQ(state.twirlWidth, w + 1);
}

TEST(ImageOps, RotationMapsEachPixelOrClearsIt) {
  for (const auto& [w, h] : {std::pair{7, 5}, std::pair{6, 6}, std::pair{1, 3}}) {
    Picture source(w, h, static_cast<uint32_t>(w * h));
    for (int64_t degrees : {45, -90, 90, 180, 30, -359, 0}) {
      for (int variant : {1, 2}) {
        Picture out(w, h);
        Rotate(source.View(), degrees, variant, out.View());
        const int64_t cx = w / 2, cy = h / 2;
        const int64_t c = (int64_t)(std::cos(degrees * kPi / 180) * 65536), s = (int64_t)(std::sin(degrees * kPi / 180) * 65536);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const int64_t fx = cx * 65536 + (x - cx) * c - (y - cy) * s, fy = cy * 65536 + (x - cx) * s + (y - cy) * c;
            // Variant 1 floors the 16.16 source coordinate and variant 2 truncates it. They differ
            // only for negative values: fx = −1 gives −1 (cleared) under variant 1 and 0 under
            // variant 2.
            const int64_t sx = variant == 1 ? (int64_t)std::floor(fx / 65536.0) : fx / 65536;
            const int64_t sy = variant == 1 ? (int64_t)std::floor(fy / 65536.0) : fy / 65536;
            // Sources outside the image yield 0.
            const uint32_t want = sx >= 0 && sy >= 0 && sx < w && sy < h ? source.Pixel((int)sx, (int)sy) : 0;
            ASSERT_EQ(out.Pixel(x, y), want) << degrees << " variant " << variant << " at " << x << "," << y;
          }
        }
        if (degrees == 0) {
          EXPECT_TRUE(out == source);
        }
      }
    }
  }
  // −90 on a square: the pixel right of the centre comes from above it.
  Picture square(5, 5, 2), turned(5, 5);
  Rotate(square.View(), -90, 1, turned.View());
  // With c = 0 and s = −65536 at the centre (2, 2), pixel (3, 2) gives fx = 131072 and fy = 65536,
  // which is source (2, 1).
  EXPECT_EQ(turned.Pixel(3, 2), square.Pixel(2, 1));
}

// --- resizes ----------------------------------------------------------------------------

struct EngineRig {
  // platform is declared before engine so that it is built first.
  std::unique_ptr<Platform> platform = CreatePlatform(Backend::kHeadless);
  Engine engine{*platform, EngineOptions{}};
  explicit EngineRig(int workers) {
    // The processor count must be set before StartImageWorkers reads it. SelectImageOpKernels
    // fills engine.imageOps.rows, which the blur below uses, and the destructor stops the workers.
    engine.process.processorCount = workers;
    StartImageWorkers(engine);
    SelectImageOpKernels(engine);
  }
  ~EngineRig() { StopImageWorkers(engine); }
};

// x2 and y2 are inclusive. The edges and the output size are given again in hundredths of a pixel.
ResizeRegion AreaOf(int x1, int y1, int x2, int y2, int w, int h) {
  ResizeRegion a;
  a.x1 = x1;
  a.y1 = y1;
  a.x2 = x2;
  a.y2 = y2;
  a.left = x1 * 100;
  a.top = y1 * 100;
  a.right = x2 * 100;
  a.bottom = y2 * 100;
  a.outWidth100 = w * 100;
  a.outHeight100 = h * 100;
  return a;
}

TEST(ImageOps, NearestStepsIn16Dot16) {
  EngineRig rig(1);
  Picture source(9, 7, 3);
  for (const auto& [w, h] : {std::pair{4, 3}, std::pair{17, 15}, std::pair{1, 1}}) {
    Picture out(w, h);
    ResizeNearest(rig.engine, source.View(), AreaOf(1, 2, 7, 6, w, h), out.View());
    // The step is the inclusive span (7 by 5) in 16.16 divided by the output size. For w = 4,
    // stepX = 114688 (1.75), so x = 3 maps to 344064 >> 16 = 5, which is source column 6.
    const int64_t stepX = (int64_t{7} << 16) / w, stepY = (int64_t{5} << 16) / h;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(out.Pixel(x, y), source.Pixel(1 + (int)((x * stepX) >> 16), 2 + (int)((y * stepY) >> 16)));
  }
}

TEST(ImageOps, BilinearIsThePresentationResampler) {
  EngineRig rig(1);
  Picture source(11, 8, 4);
  const ResizeRegion area = AreaOf(1, 1, 9, 6, 23, 13);
  Picture out(23, 13), expected(23, 13);
  ResizeBilinear(rig.engine, source.View(), area, out.View());
  // The span gives the origin (100, 100), the extents x2 − x1 and y2 − y1 in hundredths (800 and
  // 500), then the output size in hundredths.
  BilinearSpan span{100, 100, 800, 500, 2300, 1300};
  ResampleBilinearReference({expected.bytes.data(), 23, 13, 23 * 4}, {source.bytes.data(), 11, 8, 11 * 4}, span);
  EXPECT_TRUE(out == expected);
}

TEST(ImageOps, CubicWeightsAreTheKernelIn256ths) {
  // The kernel is 1 − 2t² + t³ within one pixel and 4 − 8t + 5t² − t³ from one to two.
  auto kernel = [](double t) { return t <= 1 ? 1 - 2 * t * t + t * t * t : 4 - 8 * t + 5 * t * t - t * t * t; };
  for (int f = 0; f < 256; ++f) {
    int w[4];
    CubicWeights(f, w);
    const double t = f / 256.0;
    // The four taps sit at distances 1 + t, t, 1 − t and 2 − t. At f = 0 the kernel is 0 at
    // distances 1 and 2, giving weights 0, 256, 0, 0.
    const double distances[4] = {1 + t, t, 1 - t, 2 - t};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(w[i], (int)std::trunc(256 * kernel(distances[i]))) << f << " " << i;
  }
  int w[4];
  CubicWeights(0, w);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[1], 256);
  EXPECT_EQ(w[2], 0);
  EXPECT_EQ(w[3], 0);
}

TEST(ImageOps, CubicResizeSumsFourByFourTaps) {
  Picture source(7, 6, 9);
  const int w = 13, h = 5;
  Picture out(w, h);
  ResizeCubic(source.View(), AreaOf(0, 0, 6, 5, w, h), out.View());
  // Maps output k to k·256·span/(100·(count − 1)) in 1/256 source pixels, so the last output lands
  // on the far edge. For w = 13, x = 12 gives 12·256·600/1200 = 1536, which is pixel 6.0.
  auto position = [](int64_t span, int count, int k) { return k * 256 * span / (count * 100 - 100); };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int64_t px = position(600, w, x), py = position(500, h, y);
      int wx[4], wy[4];
      // The low 8 bits are the fraction that picks the weights; the integer part picks taps
      // −1..+2, clamped to the image.
      CubicWeights(static_cast<int>(px & 255), wx);
      CubicWeights(static_cast<int>(py & 255), wy);
      for (int c = 0; c < 4; ++c) {
        int64_t sum = 0;
        for (int m = 0; m < 4; ++m) {
          const int sy = std::clamp<int>(static_cast<int>((py >> 8) - 1 + m), 0, 5);
          int64_t line = 0;
          for (int n = 0; n < 4; ++n) {
            const int sx = std::clamp<int>(static_cast<int>((px >> 8) - 1 + n), 0, 6);
            line += wx[n] * source.At(sx, sy)[c];
          }
          sum += wy[m] * line;
        }
        // Weights in 256ths on both axes make the sum 65536 times too large. >> 16 brings it back
        // to bytes, and the clamp is needed because weights can be negative.
        ASSERT_EQ(out.At(x, y)[c], std::clamp<int64_t>(sum >> 16, 0, 255)) << x << "," << y;
      }
    }
  }
}

TEST(ImageOps, SupersampledAveragesTwoByTwoBilinearSamples) {
  EngineRig rig(1);
  Picture source(10, 9, 12);
  const int w = 6, h = 5;
  // grid is a bilinear resize to twice the output size; each output pixel averages its 2 × 2
  // block.
  Picture out(w, h), grid(2 * w, 2 * h);
  ASSERT_TRUE(ResizeSupersampled(rig.engine, source.View(), AreaOf(0, 0, 9, 8, w, h), out.View()));
  ResampleBilinearReference({grid.bytes.data(), 2 * w, 2 * h, 2 * w * 4}, {source.bytes.data(), 10, 9, 40},
                            BilinearSpan{0, 0, 900, 800, 2 * w * 100, 2 * h * 100});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        // Pairs are averaged down each column with +1 rounding, then the two results are averaged
        // the same way.
        const int left = (grid.At(2 * x, 2 * y)[c] + grid.At(2 * x, 2 * y + 1)[c] + 1) >> 1;
        const int right = (grid.At(2 * x + 1, 2 * y)[c] + grid.At(2 * x + 1, 2 * y + 1)[c] + 1) >> 1;
        ASSERT_EQ(out.At(x, y)[c], (left + right + 1) >> 1);
      }
}

TEST(ImageOps, AreaAveragingMeansTheCoveredPixels) {
  Picture source(13, 11, 14);
  for (const auto& [w, h] : {std::pair{4, 3}, std::pair{13, 11}, std::pair{20, 2}, std::pair{1, 1}}) {
    for (const ImageOpRows& rows : AllRows()) {
      Picture out(w, h);
      ResizeArea(rows, source.View(), AreaOf(1, 2, 12, 10, w, h), out.View());
      const int sw = 12, sh = 9;
      for (int y = 0; y < h; ++y) {
        // Every output row covers at least one source row even when enlarging. For w = 20 over 12
        // columns, x = 0 gives c0 = 1 and c1 = 1 + max(0, 1) = 2.
        const int r0 = 2 + y * sh / h, r1 = 2 + std::max((y + 1) * sh / h, y * sh / h + 1);
        for (int x = 0; x < w; ++x) {
          const int c0 = 1 + x * sw / w, c1 = 1 + std::max((x + 1) * sw / w, x * sw / w + 1);
          for (int c = 0; c < 4; ++c) {
            int sum = 0;
            for (int yy = r0; yy < r1; ++yy)
              for (int xx = c0; xx < c1; ++xx) sum += source.At(xx, yy)[c];
            // The covered pixels' sum is divided with truncation.
            ASSERT_EQ(out.At(x, y)[c], sum / ((r1 - r0) * (c1 - c0))) << rows.name << " " << w << "x" << h;
          }
        }
      }
    }
  }
}

TEST(ImageOps, OneWorkerOrSeveralGiveTheSameBytes) {
  Picture source(31, 29, 21);
  std::vector<Picture> results[2];
  for (int workers : {1, 4}) {
    // The same operations run with one worker and with four, and their bytes are compared at the
    // end.
    EngineRig rig(workers);
    for (int op = 0; op < 5; ++op) {
      Picture out(47, 33);
      if (op >= 3) {
        // Box blurs: rows and columns shared out to the workers.
        out = source;
        std::vector<uint8_t> scratch;
        ASSERT_TRUE(BoxBlur(rig.engine.imageOps.rows, out.View(), op == 3 ? 4 : 140, BlurPasses::kBoth,
                            BlurChannels::kColour, scratch, &rig.engine));
        results[workers == 1 ? 0 : 1].push_back(out);
        continue;
      }
      const ResizeRegion area = AreaOf(0, 0, 30, 28, 47, 33);
      if (op == 0) ResizeNearest(rig.engine, source.View(), area, out.View());
      if (op == 1) ResizeBilinear(rig.engine, source.View(), area, out.View());
      if (op == 2) {
        ASSERT_TRUE(ResizeSupersampled(rig.engine, source.View(), area, out.View()));
      }
      results[workers == 1 ? 0 : 1].push_back(out);
    }
  }
  // Results are pushed in the same order for both worker counts, so index i names the same
  // operation.
  for (size_t i = 0; i < results[0].size(); ++i) EXPECT_TRUE(results[0][i] == results[1][i]) << "operation " << i;
}

// --- layer onto layer ---------------------------------------------------------------------

// 34 at opacity o, per pixel, from the formulas.
void PasteReference(uint8_t* d, const uint8_t* s, int o, bool targetOpacity, int od) {
  // With target opacity, the destination alpha is first scaled by od/256; the test passes 190.
  int a = d[3];
  const int sa = s[3];
  if (targetOpacity) a = (od * a) >> 8;
  // Partial opacity under target opacity builds a new alpha from both alphas and weights the
  // colour step by sa/(na + 1).
  if (targetOpacity && o < 256) {
    const int na = a + ((o * (sa - ((a * (sa + 1)) >> 8))) >> 8);
    for (int c = 0; c < 3; ++c) {
      const int step = (int)std::floor((s[c] - d[c]) * o / 256.0);
      d[c] = static_cast<uint8_t>(Clamp(d[c] + (int)std::trunc(double(sa) * step / (na + 1))));
    }
    d[3] = static_cast<uint8_t>(na);
    return;
  }
  // Otherwise the union alpha adds sa − a·sa/255, scaled by o/256 unless o is 256. For a = 0, sa =
  // 255 and o = 256, na = 255 and w = 256, so each colour becomes the source colour.
  const int added = sa - a * sa / 255;
  const int na = o == 256 ? a + added : a + (int)std::floor(o * added / 256.0);
  // na is 0 only when both pixels are transparent; the weight is then 0, which avoids dividing by
  // zero.
  const int w = na == 0 ? 0 : 256 * sa / na;
  for (int c = 0; c < 3; ++c) {
    const int64_t step = o == 256 ? (int64_t)std::floor((s[c] - d[c]) * w / 256.0)
                                  : (int64_t)std::floor(double(s[c] - d[c]) * o * w / 65536.0);
    d[c] = static_cast<uint8_t>(std::clamp<int64_t>(d[c] + step, 0, 255));
  }
  d[3] = static_cast<uint8_t>(na);
}

TEST(ImageOps, PastingFollowsTheAlphaUnion) {
  BlendTables tables;
  BuildBlendTables(tables);
  Picture src(9, 6, 31);
  for (int i = 0; i < 9; ++i) {
    src.At(i, 0)[3] = 0;    // alpha 0 changes nothing
    src.At(i, 1)[3] = 255;  // opaque
  }
  for (const ImageOpRows& rows : AllRows()) {
    for (const bool targetOpacity : {false, true}) {
      for (int o : {256, 200, 128, 1}) {
        Picture dst(12, 8, 32);
        Picture expected = dst;
        // The source placed at (4, −1) on a 12 × 8 target loses the row above the top and the
        // columns past the right edge, leaving 8 columns and 5 rows.
        const Placement at = PlaceOnto(9, 6, 4, -1, 12, 8);
        ASSERT_EQ(at.width, 8);
        ASSERT_EQ(at.height, 5);
        for (int y = 0; y < at.height; ++y)
          for (int x = 0; x < at.width; ++x)
            PasteReference(expected.At(at.dstX + x, at.dstY + y), src.At(at.srcX + x, at.srcY + y), o, targetOpacity, 190);
        PasteOver(rows, tables.div.data(), targetOpacity ? PasteForm::kUnionWithTargetOpacity : PasteForm::kUnion,
                  src.View(), dst.View(), at, o, 190);
        EXPECT_TRUE(dst == expected) << rows.name << " opacity " << o << " target opacity " << targetOpacity;
        if (!targetOpacity) {
          for (int x = 4; x < 12; ++x) EXPECT_EQ(dst.Pixel(x, 0), expected.Pixel(x, 0));
        }
      }
    }
  }
}

TEST(ImageOps, MixRuleAndComparisons) {
  Picture src(5, 4, 41), first(5, 4, 42), rule(5, 4, 43);
  const Placement at = PlaceOnto(5, 4, 0, 0, 5, 4);
  {
    Picture third(5, 4, 44);
    // Every byte, alpha included, moves from the source toward first by 101/256 with floor, and
    // the result overwrites third.
    MixInto(src.View(), first.View(), third.View(), at, 101);
    for (int i = 0; i < 5 * 4 * 4; ++i) {
      ASSERT_EQ(third.bytes[i], static_cast<uint8_t>(src.bytes[i] + (int)std::floor((first.bytes[i] - src.bytes[i]) * 101 / 256.0)));
    }
  }
  int32_t weights[256];
  BuildTransitionWeights(256 - 100, 40, 256, weights);
  for (int64_t v : {0, 100, 255}) {
    Picture third(5, 4, 45);
    // Each pixel's weight is looked up by the first byte of the rule picture.
    RuleInto(src.View(), first.View(), rule.View(), third.View(), at, weights, v);
    for (int i = 0; i < 5 * 4; ++i) {
      const int w = weights[rule.bytes[i * 4]];
      for (int c = 0; c < 4; ++c) {
        const int s = src.bytes[i * 4 + c], d = first.bytes[i * 4 + c];
        // v = 0 gives the source and v ≥ 255 gives first; a weight of 1 or less also gives first,
        // and other weights move first back toward the source by w/256.
        const int want = v == 0 ? s : v >= 255 || w <= 1 ? d : d - (int)std::floor(w * (d - s) / 256.0);
        ASSERT_EQ(third.bytes[i * 4 + c], static_cast<uint8_t>(want)) << v << " pixel " << i;
      }
    }
  }
  for (const ImageOpRows& rows : AllRows()) {
    Picture a = first, b = first;
    // Pixel (2, 1) is made equal to the source in both copies. keepDifferences must zero it, and
    // keepMatches must keep it while zeroing the unequal (0, 0).
    std::memcpy(a.At(2, 1), src.At(2, 1), 4);
    std::memcpy(b.At(2, 1), src.At(2, 1), 4);
    Compare(rows, CompareForm::kKeepDifferences, src.View(), a.View(), at);
    Compare(rows, CompareForm::kKeepMatches, src.View(), b.View(), at);
    EXPECT_EQ(a.Pixel(2, 1), 0u);
    EXPECT_EQ(a.Pixel(0, 0), src.Pixel(0, 0));
    EXPECT_EQ(b.Pixel(2, 1), src.Pixel(2, 1));
    EXPECT_EQ(b.Pixel(0, 0), 0u);
  }
}

}  // namespace
}  // namespace korvas
