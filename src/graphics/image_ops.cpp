// The image operations over whole views (see image_ops.h): the loops
// around the kernel rows, and the operations that have no row of their own.
#include "graphics/image_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "core/engine.h"
#include "graphics/layer.h"
#include "graphics/workers.h"
#include "graphics/resample.h"
#include "shell/windows.h"

namespace korvas {
namespace {

// Converts degrees to radians in Wave, Twirl and Rotate.
constexpr double kPi = 3.14159265358979323846;

// Reads and writes one pixel as a 32-bit word in native byte order; memcpy avoids alignment
// assumptions.
inline uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void PutWord(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Floor division for a positive divisor.
inline int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A double as an integer without overflow (the waves' displacements).
inline int64_t TruncateToInt(double v) {
  // NaN is the only value not equal to itself; it gives 0.
  if (!(v == v)) return 0;
  // The clamp keeps the cast defined for huge values and infinities.
  return static_cast<int64_t>(std::clamp(v, -1.0e15, 1.0e15));
}

// Views over the same pixel memory, with the row stride narrowed to int.
PixelSource SourceOf(const Bitmap& b) { return {b.pixels, b.width, b.height, static_cast<int>(b.stride)}; }
PixelTarget TargetOf(const Bitmap& b) { return {b.pixels, b.width, b.height, static_cast<int>(b.stride)}; }

// The scatter's 24 permutations: for the block's top-left, top-right,
// bottom-left and bottom-right pixel, the pixel it takes its colour from.
constexpr std::array<std::array<uint8_t, 4>, 24> kScatterPermutations = {{
    {3, 2, 1, 0}, {2, 3, 1, 0}, {3, 1, 2, 0}, {1, 3, 2, 0}, {2, 1, 3, 0}, {1, 2, 3, 0},
    {3, 2, 0, 1}, {2, 3, 0, 1}, {3, 0, 2, 1}, {0, 3, 2, 1}, {2, 0, 3, 1}, {0, 2, 3, 1},
    {3, 1, 0, 2}, {1, 3, 0, 2}, {3, 0, 1, 2}, {0, 3, 1, 2}, {1, 0, 3, 2}, {0, 1, 3, 2},
    {2, 1, 0, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {0, 2, 1, 3}, {1, 0, 2, 3}, {0, 1, 2, 3},
}};

void ShuffleBlock(const Bitmap& image, int x, int y, int permutation) {
  // The caller keeps (x + 1, y + 1) inside the image.
  uint8_t* at[4] = {image.At(x, y), image.At(x + 1, y), image.At(x, y + 1), image.At(x + 1, y + 1)};
  uint32_t colours[4];
  // All four colours are read first, so every pixel takes its colour from the block as it was.
  for (int i = 0; i < 4; ++i) colours[i] = Word(at[i]) & 0x00FFFFFFu;
  const auto& from = kScatterPermutations[static_cast<size_t>(permutation)];
  // Only RGB moves; each pixel keeps its own alpha byte.
  for (int i = 0; i < 4; ++i) PutWord(at[i], (Word(at[i]) & 0xFF000000u) | colours[from[static_cast<size_t>(i)]]);
}

// Positions along one output axis in 8.8 fixed point, as the bilinear
// resampler computes them: the last output lands on the end of the span.
int64_t FixedPosition(int64_t origin, int64_t span, int64_t out100, int64_t k) {
  // The region is in hundredths of a pixel, so `origin * 256 / 100` gives 8.8 fixed point, and
  // out100 is the output count times 100. For example, origin 0, span 1000 and out100 500 give
  // divisor 400, so output 4 lands on 4·256·1000/400 = 2560, which is 10.0 pixels.
  const int64_t count = out100 / 100;
  // A single output always has k = 0; divisor 100 only keeps the division defined.
  const int64_t divisor = count == 1 ? 100 : out100 - 100;
  return origin * 256 / 100 + k * 256 * span / divisor;
}

}  // namespace

bool MakeImage(OwnedImage& image, int width, int height) {
  try {
    image.bytes.assign(LayerBufferBytes(width, height), 0);
  } catch (const std::bad_alloc&) {
    // On failure, width and height keep their old values.
    return false;
  }
  image.width = width;
  image.height = height;
  return true;
}

// --- colour operations ----------------------------------------------------------

void ApplyColour(const ImageOpRows& rows, ColourOp op, const Bitmap& image, int value) {
  ColourRowFn fn = nullptr;
  switch (op) {
    case ColourOp::kSaturation: fn = rows.saturation; break;
    case ColourOp::kColourBalance: fn = rows.colourBalance; break;
    case ColourOp::kSepia: fn = rows.sepia; break;
    case ColourOp::kBrightness: fn = rows.brightness; break;
    case ColourOp::kThreshold: fn = rows.threshold; break;
    case ColourOp::kNegative: fn = rows.negative; break;
  }
  // One call to the chosen kernel per row, in place, with the row's width and the operation's
  // value.
  for (int y = 0; y < image.height; ++y) fn(image.Row(y), image.width, value);
}

void FlipVertical(const Bitmap& image) {
  const size_t bytes = static_cast<size_t>(image.width) * 4;
  std::vector<uint8_t> line(bytes);
  // Swaps rows through a one-row buffer; the middle row of an odd height stays put.
  for (int top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom) {
    std::memcpy(line.data(), image.Row(top), bytes);
    std::memcpy(image.Row(top), image.Row(bottom), bytes);
    std::memcpy(image.Row(bottom), line.data(), bytes);
  }
}

void MirrorHorizontal(const Bitmap& image) {
  for (int y = 0; y < image.height; ++y) {
    // Swaps pixels pairwise from the two ends of each row.
    for (int left = 0, right = image.width - 1; left < right; ++left, --right) {
      const uint32_t a = Word(image.At(left, y));
      PutWord(image.At(left, y), Word(image.At(right, y)));
      PutWord(image.At(right, y), a);
    }
  }
}

// --- blurs and filters ------------------------------------------------------------

bool BoxBlur(const ImageOpRows& rows, const Bitmap& image, int radius, BlurPasses passes, BlurChannels channels,
             std::vector<uint8_t>& scratch, Engine* engine) {
  const int w = image.width, h = image.height;
  // An empty image or a radius under 1 leaves the pixels unchanged and counts as success.
  if (w <= 0 || h <= 0 || radius < 1) return true;
  uint32_t keep = 0;
  // `keep` is the mask of the channel bytes that are not blurred and goes to every kernel: none
  // for all channels, alpha for colour only, and colour for alpha only.
  switch (channels) {
    case BlurChannels::kAll: keep = 0; break;
    case BlurChannels::kColour: keep = 0xFF000000u; break;
    case BlurChannels::kAlpha: keep = 0x00FFFFFFu; break;
  }
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  // Sums of up to 255 bytes fit 16-bit lanes.
  const bool narrow = radius <= 127;
  std::vector<uint32_t> sums;
  std::vector<uint16_t> sums16;
  try {
    // The caller's scratch only grows, to h + 1 rows, and is reused across calls. An allocation
    // failure returns false before any pixel changes.
    if (scratch.size() < rowBytes * static_cast<size_t>(h + 1)) scratch.resize(rowBytes * static_cast<size_t>(h + 1));
    // The vertical pass keeps one running sum per byte of a row; no pixel has been touched yet
    // when this is zeroed.
    if (passes != BlurPasses::kHorizontal) {
      if (narrow) {
        sums16.assign(rowBytes, 0);
      } else {
        sums.assign(rowBytes, 0);
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto held = [&](int y) { return scratch.data() + static_cast<size_t>(y) * rowBytes; };
  // With an engine, RunImageJob splits `count` into bands over the workers; without one, a single
  // band runs on the calling thread.
  auto share = [engine](int count, const BandFunction& band) {
    if (engine) {
      RunImageJob(*engine, ImageJobCode::kBoxBlur, count, band);
    } else {
      band(0, 0, count);
    }
  };
  // The first pass writes the scratch image, the vertical pass reads it
  // and writes the image.
  switch (passes) {
    case BlurPasses::kHorizontal:
      // Horizontal only: each row is copied to scratch and blurred from the copy back into the
      // image, and no vertical pass follows.
      share(h, [&](int, int first, int end) {
        for (int y = first; y < end; ++y) {
          std::memcpy(held(y), image.Row(y), rowBytes);
          rows.blurRow(held(y), image.Row(y), w, radius, keep);
        }
      });
      return true;
    case BlurPasses::kBoth:
      // Both passes: the horizontal result goes to scratch, and the vertical pass below reads it.
      share(h, [&](int, int first, int end) {
        for (int y = first; y < end; ++y) rows.blurRow(image.Row(y), held(y), w, radius, keep);
      });
      break;
    case BlurPasses::kVertical:
      for (int y = 0; y < h; ++y) std::memcpy(held(y), image.Row(y), rowBytes);
      break;
  }
  // The vertical pass by bands of columns, each with its own sums.
  share(w, [&](int, int first, int end) {
    const size_t at = static_cast<size_t>(first) * 4;
    const int width = end - first;
    // Primes the sums with rows 0..radius−1 (count 0, nothing written), so row y's window is rows
    // max(y − r, 0)..min(y + r, h − 1). For example, radius 2 and h 10 give 3 rows at y = 0, after
    // adding row 2, and rows 1–5 (count 5) at y = 3, after adding row 5 and dropping row 0.
    for (int y = 0; y < std::min(radius, h); ++y) {
      if (narrow) {
        rows.blurColumns16(sums16.data() + at, held(y) + at, nullptr, width, 0, nullptr, nullptr, 0);
      } else {
        rows.blurColumns(sums.data() + at, held(y) + at, nullptr, width, 0, nullptr, nullptr, 0);
      }
    }
    for (int y = 0; y < h; ++y) {
      const int add = y + radius, drop = y - radius - 1;
      const int count = std::min(add, h - 1) - std::max(y - radius, 0) + 1;
      // Past the bottom there is no row to add and before the top none to drop; passing null keeps
      // the sums and lets the count shrink at the edges.
      const uint8_t* addRow = add < h ? held(add) + at : nullptr;
      const uint8_t* dropRow = drop >= 0 ? held(drop) + at : nullptr;
      if (narrow) {
        rows.blurColumns16(sums16.data() + at, addRow, dropRow, width, count, image.Row(y) + at, held(y) + at, keep);
      } else {
        rows.blurColumns(sums.data() + at, addRow, dropRow, width, count, image.Row(y) + at, held(y) + at, keep);
      }
    }
  });
  return true;
}

void Mosaic(const Bitmap& image, int size) {
  const int w = image.width, h = image.height;
  if (size <= 1 || w <= 0 || h <= 0) return;
  const int cx = w / 2, cy = h / 2;
  // Aligns the blocks so that one edge falls on the centre. For example, w 10 with size 4 gives cx
  // 5 and startX 5 − 8 = −3, so the clipped blocks cover columns 0, 1–4, 5–8 and 9.
  const int startX = cx - (cx + size - 1) / size * size;
  const int startY = cy - (cy + size - 1) / size * size;
  for (int top = startY; top < h; top += size) {
    const int y0 = std::max(top, 0), y1 = std::min(top + size, h);
    for (int left = startX; left < w; left += size) {
      const int x0 = std::max(left, 0), x1 = std::min(left + size, w);
      uint64_t sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const uint8_t* p = image.At(x, y);
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
      }
      // startX and startY are greater than −size, so every clipped block keeps at least one pixel
      // and the count is never 0.
      const uint64_t count = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          uint8_t* p = image.At(x, y);
          // The truncated average goes to bytes 0–2 only; alpha keeps its own values.
          for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(sum[c] / count);
        }
      }
    }
  }
}

void Scatter(ImageOpsState& state, const Bitmap& image, int value) {
  // A value of 0 or 1 runs no pass.
  const int passes = value / 2;
  for (int k = 0; k < passes; ++k) {
    // Blocks that would reach past the right or bottom edge are left out; a
    // pass that starts past the image has no blocks at all.
    const int across = (image.width - k) / 2, down = (image.height - k) / 2;
    if (across <= 0 || down <= 0) break;
    for (int j = 0; j < down; ++j) {
      for (int i = 0; i < across; ++i) ShuffleBlock(image, k + 2 * i, k + 2 * j, NextRand(state) % 24);
    }
    // Each pass visits every block twice, forward and then backward, each time with a fresh
    // NextRand() % 24.
    for (int j = down - 1; j >= 0; --j) {
      for (int i = across - 1; i >= 0; --i) ShuffleBlock(image, k + 2 * i, k + 2 * j, NextRand(state) % 24);
    }
  }
}

void Wave(const Bitmap& source, int x1, int y1, int x2, int y2, const WaveParams& wave, const Bitmap& out) {
  std::vector<int64_t> across(static_cast<size_t>(y2 - y1 + 1)), down(static_cast<size_t>(x2 - x1 + 1));
  for (int i = y1; i <= y2; ++i) {
    // Row i shifts sideways by horizontal · sin(i + phase) and column j by vertical · cos(j +
    // phase), in degrees. For example, horizontal 10 with an angle of 90 makes row i read pixel j
    // + 10.
    const double angle = static_cast<double>(WrapAdd(i, wave.phase)) * kPi / 180.0;
    across[static_cast<size_t>(i - y1)] = TruncateToInt(static_cast<double>(wave.horizontal) * std::sin(angle));
  }
  for (int j = x1; j <= x2; ++j) {
    const double angle = static_cast<double>(WrapAdd(j, wave.phase)) * kPi / 180.0;
    down[static_cast<size_t>(j - x1)] = TruncateToInt(static_cast<double>(wave.vertical) * std::cos(angle));
  }
  for (int i = y1; i <= y2; ++i) {
    uint8_t* o = out.Row(i - y1);
    const int64_t shift = across[static_cast<size_t>(i - y1)];
    for (int j = x1; j <= x2; ++j) {
      // The source position is clamped to the inclusive rectangle, so pixels past an edge repeat
      // that edge. The output's row and column 0 are the rectangle's corner.
      const int64_t sx = std::clamp<int64_t>(j + shift, x1, x2);
      const int64_t sy = std::clamp<int64_t>(i + down[static_cast<size_t>(j - x1)], y1, y2);
      PutWord(o + static_cast<size_t>(j - x1) * 4, Word(source.At(static_cast<int>(sx), static_cast<int>(sy))));
    }
  }
}

bool Twirl(ImageOpsState& state, const Bitmap& source, int x1, int y1, int64_t value, const Bitmap& out) {
  const int w = out.width, h = out.height;
  if (w <= 0 || h <= 0) return true;
  const int cx = w / 2, cy = h / 2;
  // The table holds about half the diagonal plus one entry, one per whole pixel of distance from
  // the centre.
  const int n = static_cast<int>((std::hypot(static_cast<double>(w), static_cast<double>(h)) + 1.0) * 0.5 + 1.0);
  std::vector<int> cosines(static_cast<size_t>(n)), sines(static_cast<size_t>(n));
  // The turn is value/10 degrees at the centre, falling linearly toward 0 over the table. For
  // example, value 900 turns the centre 90°, with cosine and sine times 256, truncated.
  double angle = static_cast<double>(value) / 10.0;
  const double step = -static_cast<double>(value) / (10.0 * n);
  for (int i = 0; i < n; ++i) {
    cosines[static_cast<size_t>(i)] = static_cast<int>(256.0 * std::cos(angle * kPi / 180.0));
    sines[static_cast<size_t>(i)] = static_cast<int>(256.0 * std::sin(angle * kPi / 180.0));
    angle += step;
  }
  // The distances depend only on the size, so they are recomputed only when it changes. An
  // allocation failure empties them and resets the size, so the next call starts over.
  if (state.twirlWidth != w || state.twirlHeight != h) {
    try {
      state.twirlDistances.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    } catch (const std::bad_alloc&) {
      state.twirlDistances.clear();
      state.twirlWidth = state.twirlHeight = 0;
      return false;
    }
    for (int j = 0; j < h; ++j) {
      for (int k = 0; k < w; ++k) {
        state.twirlDistances[static_cast<size_t>(j) * static_cast<size_t>(w) + static_cast<size_t>(k)] =
            static_cast<uint16_t>(std::hypot(static_cast<double>(std::abs(k - cx)), static_cast<double>(std::abs(j - cy))));
      }
    }
    state.twirlWidth = w;
    state.twirlHeight = h;
  }
  for (int j = 0; j < h; ++j) {
    const uint16_t* distance = state.twirlDistances.data() + static_cast<size_t>(j) * static_cast<size_t>(w);
    uint8_t* o = out.Row(j);
    for (int k = 0; k < w; ++k) {
      // Distances past the table's end use its last entry.
      const size_t i = std::min<size_t>(distance[k], static_cast<size_t>(n - 1));
      const int64_t c = cosines[i], s = sines[i];
      // Rotates the offset from the centre by the angle at that distance, in 8.8 fixed point. The
      // result is clamped to the output size and read from the source at (x1, y1), so the source
      // needs w × h pixels there.
      int64_t sx = cx + (((cy - j) * s + (k - cx) * c) >> 8);
      int64_t sy = cy + (((k - cx) * s + (j - cy) * c) >> 8);
      sx = std::clamp<int64_t>(sx, 0, w - 1);
      sy = std::clamp<int64_t>(sy, 0, h - 1);
      PutWord(o + static_cast<size_t>(k) * 4, Word(source.At(x1 + static_cast<int>(sx), y1 + static_cast<int>(sy))));
    }
  }
  return true;
}

void Rotate(const Bitmap& source, int64_t degrees, int variant, const Bitmap& out) {
  const int w = source.width, h = source.height;
  const int64_t cx = w / 2, cy = h / 2;
  const double a = static_cast<double>(degrees) * kPi / 180.0;
  const int64_t c = static_cast<int64_t>(std::cos(a) * 65536.0);
  const int64_t s = static_cast<int64_t>(std::sin(a) * 65536.0);
  for (int y = 0; y < h; ++y) {
    // Maps output (0, y) into the source in 16.16 fixed point; each step right then adds (c, s).
    int64_t fx = cx * 65536 + (0 - cx) * c - (y - cy) * s;
    int64_t fy = cy * 65536 + (0 - cx) * s + (y - cy) * c;
    uint8_t* o = out.Row(y);
    for (int x = 0; x < w; ++x, fx += c, fy += s) {
      // The two variants differ only for negative positions. For example, −0.5 (fx = −32768)
      // floors to −1 under the shift and falls outside, but truncates to 0 under the division and
      // reads pixel 0.
      const int64_t sx = variant == 1 ? fx >> 16 : fx / 65536;
      const int64_t sy = variant == 1 ? fy >> 16 : fy / 65536;
      const bool inside = sx >= 0 && sy >= 0 && sx < w && sy < h;
      // Positions outside the source write 0, which is transparent black.
      PutWord(o + static_cast<size_t>(x) * 4, inside ? Word(source.At(static_cast<int>(sx), static_cast<int>(sy))) : 0);
    }
  }
}

// --- resizes --------------------------------------------------------------------

void ResizeNearest(Engine& engine, const Bitmap& source, const ResizeRegion& area, const Bitmap& out) {
  // The region's corners are passed to the resampler as they are.
  ResampleNearest(engine, TargetOf(out), SourceOf(source), area.x1, area.y1, area.x2, area.y2);
}

namespace {

BilinearSpan SpanOf(const ResizeRegion& area, int scale) {
  BilinearSpan span;
  span.originX = area.left;
  span.originY = area.top;
  span.spanX = area.right - area.left;
  span.spanY = area.bottom - area.top;
  // The output sizes are times 100. Scale 2 asks for twice as many outputs on each axis, for the
  // supersampling grid.
  span.targetWidth = area.outWidth100 * scale;
  span.targetHeight = area.outHeight100 * scale;
  return span;
}


}  // namespace

void ResizeBilinear(Engine& engine, const Bitmap& source, const ResizeRegion& area, const Bitmap& out) {
  ResampleBilinear(engine, ResampleRows(engine), TargetOf(out), SourceOf(source), SpanOf(area, 1));
}

bool ResizeSupersampled(Engine& engine, const Bitmap& source, const ResizeRegion& area, const Bitmap& out) {
  OwnedImage samples;
  // The grid is twice the output on each axis; if it cannot be allocated, false returns before the
  // output is touched.
  if (!MakeImage(samples, out.width * 2, out.height * 2)) return false;
  const Bitmap grid = samples.View();
  ResampleBilinear(engine, ResampleRows(engine), TargetOf(grid), SourceOf(source), SpanOf(area, 2));
  RunImageJob(engine, ImageJobCode::kBilinearResize, out.height, [&](int, int first, int end) {
    for (int y = first; y < end; ++y) {
      const uint8_t* upper = grid.Row(2 * y);
      const uint8_t* lower = grid.Row(2 * y + 1);
      uint8_t* o = out.Row(y);
      for (int x = 0; x < out.width; ++x) {
        for (int c = 0; c < 4; ++c) {
          // Averages vertical pairs, then the two columns, rounding half up at each step. For
          // example, 10 and 11 above 12 and 13 give left 11, right 12 and output 12.
          const int left = (upper[8 * x + c] + lower[8 * x + c] + 1) >> 1;
          const int right = (upper[8 * x + 4 + c] + lower[8 * x + 4 + c] + 1) >> 1;
          o[4 * x + c] = static_cast<uint8_t>((left + right + 1) >> 1);
        }
      }
    }
  });
  return true;
}

void CubicWeights(int fraction, int weights[4]) {
  // Distances T in 1/256 pixel: 256 + f, f, 256 − f, 512 − f. The kernel is
  // 1 − 2t² + t³ within one pixel and 4 − 8t + 5t² − t³ up to two; times 256
  // it is a polynomial in T over 2^24, truncated toward zero.
  const int64_t f = fraction;
  const int64_t distances[4] = {256 + f, f, 256 - f, 512 - f};
  for (int i = 0; i < 4; ++i) {
    const int64_t t = distances[i];
    // For example, f = 0 gives weights {0, 256, 0, 0}, so a whole-pixel position copies the source
    // pixel. f = 128 gives {−32, 160, 160, −32}; both sets sum to 256.
    const int64_t scaled = t <= 256 ? (int64_t{1} << 32) - 2 * t * t * 65536 + 256 * t * t * t
                                    : (int64_t{1} << 34) - 8 * t * (int64_t{1} << 24) + 5 * t * t * 65536 - 256 * t * t * t;
    weights[i] = static_cast<int>(scaled / (int64_t{1} << 24));
  }
}

void ResizeCubic(const Bitmap& source, const ResizeRegion& area, const Bitmap& out) {
  const int dw = out.width, dh = out.height, sw = source.width, sh = source.height;
  struct Tap {
    int index[4];
    int weight[4];
    bool inside;
  };
  auto axis = [](int64_t origin, int64_t span, int64_t out100, int count, int size) {
    std::vector<Tap> taps(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
      Tap& t = taps[static_cast<size_t>(k)];
      const int64_t pos = FixedPosition(origin, span, out100, k);
      // Tap m reads source pixel floor − 1 + m, clamped to the edge. A floor outside the source
      // marks the tap outside, and its output stays transparent black.
      const int64_t i = pos >> 8;
      t.inside = i >= 0 && i < size;
      CubicWeights(static_cast<int>(pos & 0xFF), t.weight);
      for (int m = 0; m < 4; ++m) t.index[m] = static_cast<int>(std::clamp<int64_t>(i - 1 + m, 0, size - 1));
    }
    return taps;
  };
  const std::vector<Tap> columns = axis(area.left, area.right - area.left, area.outWidth100, dw, sw);
  const std::vector<Tap> rows = axis(area.top, area.bottom - area.top, area.outHeight100, dh, sh);
  // Horizontal sums of the four source rows an output row reads, kept by
  // source row so that neighbouring output rows share them.
  std::array<std::vector<int32_t>, 4> cache;
  std::array<int, 4> cachedRow = {-1, -1, -1, -1};
  int nextSlot = 0;
  // Keeps four source rows' horizontal sums in slots that are replaced in turn. Output rows with
  // the same or nearby floors reuse them instead of summing again.
  auto horizontal = [&](int sy) -> const int32_t* {
    for (int s = 0; s < 4; ++s) {
      if (cachedRow[static_cast<size_t>(s)] == sy) return cache[static_cast<size_t>(s)].data();
    }
    std::vector<int32_t>& line = cache[static_cast<size_t>(nextSlot)];
    cachedRow[static_cast<size_t>(nextSlot)] = sy;
    nextSlot = (nextSlot + 1) % 4;
    line.assign(static_cast<size_t>(dw) * 4, 0);
    for (int k = 0; k < dw; ++k) {
      const Tap& t = columns[static_cast<size_t>(k)];
      for (int c = 0; c < 4; ++c) {
        int32_t sum = 0;
        for (int m = 0; m < 4; ++m) sum += t.weight[m] * source.At(t.index[m], sy)[c];
        line[static_cast<size_t>(k) * 4 + static_cast<size_t>(c)] = sum;
      }
    }
    return line.data();
  };
  for (int j = 0; j < dh; ++j) {
    uint8_t* o = out.Row(j);
    const Tap& ty = rows[static_cast<size_t>(j)];
    if (!ty.inside) {
      std::memset(o, 0, static_cast<size_t>(dw) * 4);
      continue;
    }
    const int32_t* lines[4];
    for (int m = 0; m < 4; ++m) lines[m] = horizontal(ty.index[m]);
    for (int k = 0; k < dw; ++k) {
      if (!columns[static_cast<size_t>(k)].inside) {
        PutWord(o + static_cast<size_t>(k) * 4, 0);
        continue;
      }
      for (int c = 0; c < 4; ++c) {
        int64_t sum = 0;
        for (int m = 0; m < 4; ++m) sum += static_cast<int64_t>(ty.weight[m]) * lines[m][static_cast<size_t>(k) * 4 + static_cast<size_t>(c)];
        // Both passes weigh by 256, so the shift by 16 restores the scale. The negative lobes can
        // overshoot, hence the clamp.
        o[4 * k + c] = Clamp255(sum >> 16);
      }
    }
  }
}

void ResizeArea(const ImageOpRows& rows, const Bitmap& source, const ResizeRegion& area, const Bitmap& out) {
  const int dw = out.width, dh = out.height;
  // The region is in hundredths of a pixel, floored to whole pixels, with inclusive ends. For
  // example, left 150 and right 449 give sx0 1 and sw 4.
  const int64_t sx0 = FloorDiv(area.left, 100), sy0 = FloorDiv(area.top, 100);
  const int64_t sw = FloorDiv(area.right, 100) - sx0 + 1, sh = FloorDiv(area.bottom, 100) - sy0 + 1;
  // An empty region gives an all-transparent output.
  if (sw <= 0 || sh <= 0) {
    for (int j = 0; j < dh; ++j) std::memset(out.Row(j), 0, static_cast<size_t>(dw) * 4);
    return;
  }
  // The source pixels output k covers: from k·sw/W up to (k + 1)·sw/W, at
  // least one, cut to the source.
  auto span = [](int64_t start, int64_t size, int count, int k, int limit, int64_t& first, int64_t& end) {
    // Output k covers at least one pixel. For example, 4 pixels over 3 outputs give 0–1, 1–2 and
    // 2–4, and 2 pixels over 5 outputs give every output at least one. Parts outside the source
    // are cut off.
    const int64_t a = k * size / count;
    const int64_t b = std::max((k + 1) * size / count, a + 1);
    first = std::clamp<int64_t>(start + a, 0, limit);
    end = std::clamp<int64_t>(start + b, 0, limit);
  };
  const int64_t colFirst = std::clamp<int64_t>(sx0, 0, source.width);
  const int64_t colEnd = std::clamp<int64_t>(sx0 + sw, 0, source.width);
  std::vector<uint32_t> acc(static_cast<size_t>(std::max<int64_t>(colEnd - colFirst, 0)) * 4);
  for (int j = 0; j < dh; ++j) {
    int64_t r0, r1;
    span(sy0, sh, dh, j, source.height, r0, r1);
    // acc holds, for each source column in the region, the sum of the output row's source rows,
    // for each of the 4 bytes.
    std::fill(acc.begin(), acc.end(), 0);
    if (colEnd > colFirst) {
      for (int64_t r = r0; r < r1; ++r) {
        rows.accumulate(acc.data(), source.At(static_cast<int>(colFirst), static_cast<int>(r)),
                        static_cast<int>((colEnd - colFirst) * 4));
      }
    }
    uint8_t* o = out.Row(j);
    for (int k = 0; k < dw; ++k) {
      int64_t c0, c1;
      span(sx0, sw, dw, k, source.width, c0, c1);
      const uint64_t count = static_cast<uint64_t>(c1 - c0) * static_cast<uint64_t>(r1 - r0);
      for (int c = 0; c < 4; ++c) {
        uint64_t sum = 0;
        for (int64_t x = c0; x < c1; ++x) sum += acc[static_cast<size_t>(x - colFirst) * 4 + static_cast<size_t>(c)];
        // The truncated mean over the covered pixels, or 0 when clipping left none.
        o[4 * k + c] = count == 0 ? 0 : static_cast<uint8_t>(sum / count);
      }
    }
  }
}

// --- layer onto layer ---------------------------------------------------------------

Placement PlaceOnto(int sw, int sh, int64_t x, int64_t y, int tw, int th) {
  Placement p;
  // For example, width 10 at x = −3 on a target of width 20 gives dstX 0, srcX 3 and width 7. An
  // empty overlap returns the default-constructed placement.
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(x + sw, tw), bottom = std::min<int64_t>(y + sh, th);
  if (right <= left || bottom <= top) return p;
  p.dstX = static_cast<int>(left);
  p.dstY = static_cast<int>(top);
  p.srcX = static_cast<int>(left - x);
  p.srcY = static_cast<int>(top - y);
  p.width = static_cast<int>(right - left);
  p.height = static_cast<int>(bottom - top);
  return p;
}

void PasteOver(const ImageOpRows& rows, const uint16_t* div, PasteForm form, const Bitmap& src, const Bitmap& dst,
               const Placement& at, int opacity, int targetOpacity) {
  const int o = opacity, od = targetOpacity;
  for (int y = 0; y < at.height; ++y) {
    uint8_t* d = dst.At(at.dstX, at.dstY + y);
    const uint8_t* s = src.At(at.srcX, at.srcY + y);
    // kUnion hands each whole row to the kernel at the given opacity; the other form works pixel
    // by pixel below.
    if (form == PasteForm::kUnion) {
      rows.pasteOver(d, s, at.width, o, div);
      continue;
    }
    for (int x = 0; x < at.width; ++x) {
      uint8_t* dp = d + 4 * x;
      const uint8_t* sp = s + 4 * x;
      // The target's alpha is first scaled by targetOpacity/256.
      dp[3] = static_cast<uint8_t>((od * dp[3]) >> 8);
      if (o == 256) {
        rows.pasteOver(dp, sp, 1, 256, div);
        continue;
      }
      const int a = dp[3], sa = sp[3];
      // For example, a = 0, sa = 255 and o = 128 give na 127. A colour difference of 200 gives
      // step 100 and moves dp by 255·100/128 = 199, so a transparent target takes almost the full
      // colour at half alpha.
      const int na = a + ((o * (sa - ((a * (sa + 1)) >> 8))) >> 8);
      for (int c = 0; c < 3; ++c) {
        const int step = ((sp[c] - dp[c]) * o) >> 8;
        dp[c] = Clamp255(dp[c] + sa * step / (na + 1));
      }
      dp[3] = Clamp255(na);
    }
  }
}

void MixInto(const Bitmap& src, const Bitmap& first, const Bitmap& third, const Placement& at, int weight) {
  for (int y = 0; y < at.height; ++y) {
    const uint8_t* s = src.At(at.srcX, at.srcY + y);
    const uint8_t* d = first.At(at.dstX, at.dstY + y);
    uint8_t* o = third.At(at.dstX, at.dstY + y);
    // Every byte, alpha included, moves from src toward first by weight/256: weight 0 gives src
    // and 256 gives first. For example, 100 and 200 at 128 give 150.
    for (int i = 0; i < at.width * 4; ++i) o[i] = static_cast<uint8_t>(s[i] + (((d[i] - s[i]) * weight) >> 8));
  }
}

void RuleInto(const Bitmap& src, const Bitmap& first, const Bitmap& rule, const Bitmap& third, const Placement& at,
              const int32_t* weights, int64_t value) {
  for (int y = 0; y < at.height; ++y) {
    const int sy = at.srcY + y;
    const uint8_t* s = src.At(at.srcX, sy);
    // first and rule are read at the source position, so they must be laid out like src.
    const uint8_t* d = first.At(at.srcX, sy);
    const uint8_t* r = rule.At(at.srcX, sy);
    uint8_t* o = third.At(at.dstX, at.dstY + y);
    for (int x = 0; x < at.width; ++x) {
      const uint8_t* sp = s + 4 * x;
      const uint8_t* dp = d + 4 * x;
      uint8_t* op = o + 4 * x;
      if (value <= 0) {
        std::memcpy(op, sp, 4);
        continue;
      }
      // Byte 0 of the rule pixel indexes weights, so the table needs 256 entries.
      const int w = weights[r[4 * x]];
      if (value >= 255 || w <= 1) {
        std::memcpy(op, dp, 4);
        continue;
      }
      // Moves from first toward src by w/256. For example, first 200, src 100 and w 64 give 175.
      for (int c = 0; c < 4; ++c) op[c] = static_cast<uint8_t>(dp[c] - ((w * (dp[c] - sp[c])) >> 8));
    }
  }
}

void Compare(const ImageOpRows& rows, CompareForm form, const Bitmap& src, const Bitmap& dst, const Placement& at) {
  const CompareRowFn fn = form == CompareForm::kKeepDifferences ? rows.keepDifferences : rows.keepMatches;
  // Each row's target starts at the destination position and its source at the source position.
  for (int y = 0; y < at.height; ++y) fn(dst.At(at.dstX, at.dstY + y), src.At(at.srcX, at.srcY + y), at.width);
}

// --- canvas and plain pixels ----------------------------------------------------------

bool OpaqueBounds(const Bitmap& image, int& left, int& top, int& right, int& bottom) {
  // With no pixel of nonzero alpha, these values remain and false returns. The bounds are
  // inclusive.
  left = image.width;
  top = -1;
  right = -1;
  bottom = -1;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = image.Row(y);
    for (int x = 0; x < image.width; ++x) {
      if (row[4 * x + 3] == 0) continue;
      if (top < 0) top = y;
      bottom = y;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  return top >= 0;
}

void CopyPixels(const Bitmap& from, const Bitmap& to) {
  // memmove allows from and to to overlap within one buffer; `to` must have at least from's size.
  for (int y = 0; y < from.height; ++y) std::memmove(to.Row(y), from.Row(y), static_cast<size_t>(from.width) * 4);
}

void FillImage(const Bitmap& image, uint32_t pixel) {
  for (int y = 0; y < image.height; ++y) {
    uint8_t* row = image.Row(y);
    // Writes the same 32-bit word, in native byte order, to every pixel.
    for (int x = 0; x < image.width; ++x) PutWord(row + 4 * x, pixel);
  }
}

void FillImageAlpha(const Bitmap& image, uint8_t alpha) {
  for (int y = 0; y < image.height; ++y) {
    uint8_t* row = image.Row(y);
    // Sets only byte 3, the alpha, and leaves the colour bytes as they are.
    for (int x = 0; x < image.width; ++x) row[4 * x + 3] = alpha;
  }
}

}  // namespace korvas
