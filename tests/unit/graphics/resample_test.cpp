#include "graphics/resample.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/engine.h"

namespace korvas {
namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;  // a spare row and 4 bytes behind, as layer buffers have
  Image(int w, int h) : width(w), height(h), bytes(static_cast<size_t>(w) * 4 * (h + 1) + 4, 0) {}
  PixelSource source() const { return {bytes.data(), width, height, width * 4}; }
  PixelTarget target() { return {bytes.data(), width, height, width * 4}; }
  uint32_t at(int x, int y) const {
    const uint8_t* p = &bytes[(static_cast<size_t>(y) * width + x) * 4];
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  void set(int x, int y, uint32_t v) {
    uint8_t* p = &bytes[(static_cast<size_t>(y) * width + x) * 4];
    for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(v >> (8 * c));
  }
  bool SameImage(const Image& o) const {
    return std::equal(bytes.begin(), bytes.begin() + static_cast<long>(width) * height * 4, o.bytes.begin());
  }
};

Image Random(int w, int h, uint32_t seed) {
  Image img(w, h);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; ++i) img.bytes[i] = static_cast<uint8_t>(rng());
  // Garbage in the spare row: nothing may read it into the picture.
  for (size_t i = static_cast<size_t>(w) * h * 4; i < img.bytes.size(); ++i) img.bytes[i] = 0xA5;
  return img;
}

class ResampleTest : public ::testing::Test {
 protected:
  ResampleTest() : platform_(CreatePlatform(Backend::kHeadless)), engine_(*platform_, EngineOptions{}) {}
  std::unique_ptr<Platform> platform_;
  Engine engine_;
};

TEST(Sharpen, TableMatchesHandValues) {
  const auto& t = SharpenTable();
  const std::pair<int, int> cases[] = {{0, 0},     {25, 0},    {26, 1},    {100, 93}, {127, 127},
                                       {128, 128}, {129, 129}, {200, 218}, {229, 254}, {230, 255}, {255, 255}};
  for (auto [f, s] : cases) EXPECT_EQ(t[static_cast<size_t>(f)], s) << "fraction " << f;
}

// Every row set on this processor gives the bytes of the pixel-by-pixel
// reference, for odd sizes, up and down, and one-pixel sources.
TEST_F(ResampleTest, FastRowsMatchTheReference) {
  ResampleKernels kernels[4];
  const int count = AvailableResampleKernels(kernels, 4);
  struct Case {
    int sw, sh, dw, dh;
  };
  const Case cases[] = {{37, 23, 101, 55}, {1280, 72, 1920, 108}, {64, 64, 17, 9}, {1, 5, 7, 13},
                        {9, 1, 33, 3},     {5, 7, 5, 7},          {3, 3, 1, 1},    {2, 2, 1023, 2}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    Image src = Random(c.sw, c.sh, seed++);
    Image expected(c.dw, c.dh);
    PixelTarget et = expected.target();
    ResampleBilinearReference(et, src.source(), WholeImageSpan(src.source(), et));
    for (int k = 0; k < count; ++k) {
      Image out = Random(c.dw, c.dh, 99);
      PixelTarget ot = out.target();
      ResampleBilinear(engine_, kernels[k], ot, src.source(), WholeImageSpan(src.source(), ot));
      EXPECT_TRUE(out.SameImage(expected)) << kernels[k].name << " " << c.sw << "x" << c.sh << " -> " << c.dw << "x"
                                           << c.dh;
    }
  }
}

// The system's full-screen case: 1280x720 shown at 1920x1080. The corners
// are the source's corners and the first and last columns are the source's
// first and last columns, resampled down the rows only.
TEST_F(ResampleTest, BilinearEndColumnsAreTheSourceEndColumns) {
  Image src(1280, 720);
  std::mt19937 rng(7);
  std::vector<uint32_t> first(720), last(720);
  for (int y = 0; y < 720; ++y) {
    first[static_cast<size_t>(y)] = rng();
    last[static_cast<size_t>(y)] = rng();
    for (int x = 0; x < 1280; ++x) src.set(x, y, x == 0 ? first[y] : x == 1279 ? last[y] : rng());
  }
  Image out(1920, 1080);
  PixelTarget ot = out.target();
  ResampleBilinear(engine_, SelectResampleKernels(SimdUse::kAllowed), ot, src.source(),
                   WholeImageSpan(src.source(), ot));
  EXPECT_EQ(out.at(0, 0), src.at(0, 0));
  EXPECT_EQ(out.at(1919, 0), src.at(1279, 0));
  EXPECT_EQ(out.at(0, 1079), src.at(0, 719));
  EXPECT_EQ(out.at(1919, 1079), src.at(1279, 719));

  // A one-column image of each end column, scaled to one column: what the
  // end columns of the full picture must hold.
  for (int end = 0; end < 2; ++end) {
    Image column(1, 720);
    for (int y = 0; y < 720; ++y) column.set(0, y, end == 0 ? first[static_cast<size_t>(y)] : last[static_cast<size_t>(y)]);
    Image scaled(1, 1080);
    PixelTarget st = scaled.target();
    BilinearSpan span = WholeImageSpan(column.source(), st);
    ResampleBilinearReference(st, column.source(), span);
    for (int y = 0; y < 1080; ++y) {
      ASSERT_EQ(out.at(end == 0 ? 0 : 1919, y), scaled.at(0, y)) << "row " << y;
    }
  }
}

// Hand-checked pixels: 2x1 source stretched to 5x1; positions 0, 64, 128,
// 192, 256 (fractions 0, 64→48, 128→128, 192→208, 0 at the end).
TEST_F(ResampleTest, BilinearHandCheckedRow) {
  Image src(2, 1);
  src.set(0, 0, 0x00000000);
  src.set(1, 0, 0xFFC86400);  // blue 0x00, green 0x64, red 0xC8, alpha 0xFF
  Image out(5, 1);
  PixelTarget ot = out.target();
  ResampleBilinear(engine_, SelectResampleKernels(SimdUse::kAllowed), ot, src.source(),
                   WholeImageSpan(src.source(), ot));
  auto blend = [](uint32_t s) {
    uint32_t v = 0;
    const uint32_t channels[4] = {0x00, 0x64, 0xC8, 0xFF};
    for (int c = 0; c < 4; ++c) v |= ((channels[c] * s) >> 8) << (8 * c);
    return v;
  };
  EXPECT_EQ(out.at(0, 0), 0u);
  EXPECT_EQ(out.at(1, 0), blend(48));
  EXPECT_EQ(out.at(2, 0), blend(128));
  EXPECT_EQ(out.at(3, 0), blend(208));
  EXPECT_EQ(out.at(4, 0), 0xFFC86400u);
}

// Nearest: each destination pixel is one whole source pixel, the one the
// 16.16 step names; a rectangle reaching past the source gives black.
TEST_F(ResampleTest, NearestCopiesWholePixels) {
  Image src(13, 7);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 13; ++x) src.set(x, y, 0xFF000000u | static_cast<uint32_t>(y << 8 | x));
  }
  struct Case {
    int x0, y0, x1, y1, dw, dh;
  };
  for (const Case& c : {Case{0, 0, 12, 6, 40, 19}, Case{0, 0, 12, 6, 5, 3}, Case{-3, 2, 15, 6, 31, 9}}) {
    Image out = Random(c.dw, c.dh, 3);
    ResampleNearest(engine_, out.target(), src.source(), c.x0, c.y0, c.x1, c.y1);
    const int64_t stepX = (static_cast<int64_t>(c.x1 - c.x0 + 1) << 16) / c.dw;
    const int64_t stepY = (static_cast<int64_t>(c.y1 - c.y0 + 1) << 16) / c.dh;
    for (int j = 0; j < c.dh; ++j) {
      for (int k = 0; k < c.dw; ++k) {
        const int64_t sx = c.x0 + ((k * stepX) >> 16), sy = c.y0 + ((j * stepY) >> 16);
        const bool inside = sx >= 0 && sx < 13 && sy >= 0 && sy < 7;
        ASSERT_EQ(out.at(k, j), inside ? src.at(static_cast<int>(sx), static_cast<int>(sy)) : 0u)
            << k << "," << j;
      }
    }
  }
}

}  // namespace
}  // namespace korvas
