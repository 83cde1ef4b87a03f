/*
 * Scales 32-bit pixel images by nearest or bilinear sampling. Both paths first turn each
 * destination column and row into source positions, then hand bands of destination rows to
 * RunImageJob, whose callback receives the first and end row of its band. The bilinear path also
 * turns each column into a byte offset and eight weights shared by all rows. Each band blends
 * source rows horizontally into 16-bit buffers with the selected kernels, then blends two of them
 * vertically.
 */
#include "graphics/resample.h"
#include "base/simd_switch.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/engine.h"
#include "graphics/workers.h"
#include "graphics/resample_simd.h"

namespace korvas {
namespace {

std::array<uint8_t, 256> BuildSharpenTable() {
  std::array<uint8_t, 256> table{};
  for (int f = 0; f < 256; ++f) {
    // For f = 64 this gives trunc(−80) + 128 = 48, and for f = 200 it gives 90 + 128 = 218; f = 0
    // (−32) clamps to 0 and f = 255 (286) clamps to 255.
    int s = static_cast<int>((f - 128) * 1.25) + 128;  // the cast truncates toward zero
    table[static_cast<size_t>(f)] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
  }
  return table;
}

// Each column k reads the pixel pair at offsets[k] and weights 8k..8k+7; with weights 192 and 64
// and channels 100 and 200, the output is (19200 + 12800) >> 8 = 125.
void HorizontalRow_Scalar(const uint8_t* row, const int32_t* offsets, const uint16_t* weights, int count,
                          uint16_t* out) {
  for (int k = 0; k < count; ++k) {
    const uint8_t* p = row + offsets[k];
    const uint16_t* w = weights + 8 * k;
    for (int c = 0; c < 4; ++c) {
      out[4 * k + c] = static_cast<uint16_t>((p[c] * w[c] + p[4 + c] * w[4 + c]) >> 8);
    }
  }
}

// sy weighs the bottom row; with sy 0 the top row passes unchanged, because (t × 256) >> 8 = t.
void VerticalRow_Scalar(const uint16_t* top, const uint16_t* bottom, int sy, int count, uint8_t* out) {
  const int sTop = 256 - sy;
  for (int i = 0; i < count * 4; ++i) out[i] = static_cast<uint8_t>((top[i] * sTop + bottom[i] * sy) >> 8);
}

// One destination axis of the bilinear resampler.
struct BilinearAxis {
  std::vector<int32_t> index;  // first source pixel, -1 outside
  std::vector<int32_t> second; // second source pixel (the first again at the end)
  std::vector<uint8_t> weight; // sharpened fraction
};

// Builds one 8.8 fixed-point position per destination column or row; count is target100 / 100, so
// 450 gives four entries, and a target below 100 gives empty tables.
BilinearAxis BuildBilinearAxis(int64_t origin, int64_t span, int64_t target100, int sourceSize) {
  BilinearAxis axis;
  const int64_t count = target100 / 100;
  if (count <= 0) return axis;
  // With one entry, target100 − 100 would be below 100 and possibly 0, so 100 is used instead.
  const int64_t divisor = count == 1 ? 100 : target100 - 100;
  const auto& sharpen = SharpenTable();
  axis.index.resize(static_cast<size_t>(count));
  axis.second.resize(static_cast<size_t>(count));
  axis.weight.resize(static_cast<size_t>(count));
  for (int64_t k = 0; k < count; ++k) {
    // For origin 0, span 300 and target100 400, the divisor is 300 and pos = 256k, so the four
    // entries sit on source pixels 0 to 3 with fraction 0.
    int64_t pos = origin * 256 / 100 + k * 256 * span / divisor;
    int64_t i = pos >> 8;
    size_t at = static_cast<size_t>(k);
    if (i < 0 || i >= sourceSize) {
      axis.index[at] = -1;
      axis.second[at] = -1;
      axis.weight[at] = 0;
      continue;
    }
    axis.index[at] = static_cast<int32_t>(i);
    // On the last source pixel both neighbours are the same pixel, so no read goes past the row or
    // column end.
    axis.second[at] = static_cast<int32_t>(i + 1 < sourceSize ? i + 1 : i);
    axis.weight[at] = sharpen[static_cast<size_t>(pos & 0xFF)];
  }
  return axis;
}

// Nearest positions along one axis: source pixel or -1 outside.
std::vector<int32_t> BuildNearestAxis(int first, int last, int count, int sourceSize) {
  std::vector<int32_t> axis(static_cast<size_t>(count));
  // With x0 0, x1 99 and 200 columns, step is 32768 (one half), so column 3 samples source 1 and
  // each source column appears twice.
  const int64_t step = (static_cast<int64_t>(last - first + 1) << 16) / count;
  for (int k = 0; k < count; ++k) {
    int64_t i = first + ((k * step) >> 16);
    axis[static_cast<size_t>(k)] = i < 0 || i >= sourceSize ? -1 : static_cast<int32_t>(i);
  }
  return axis;
}

}  // namespace

const std::array<uint8_t, 256>& SharpenTable() {
  static const std::array<uint8_t, 256> table = BuildSharpenTable();
  return table;
}

// The scalar set goes first and the SIMD sets follow in the order SimdResampleKernels appends
// them.
int AvailableResampleKernels(ResampleKernels* out, int capacity) {
  int n = 0;
  if (n < capacity) out[n++] = {"scalar", HorizontalRow_Scalar, VerticalRow_Scalar};
  n += SimdResampleKernels(out + n, capacity - n);
  return n;
}

ResampleKernels SelectResampleKernels(SimdUse use) {
  ResampleKernels all[4];
  int n = AvailableResampleKernels(all, 4);
  // Because the scalar set is always stored first, n is at least 1 and all[n − 1] is the last set
  // that was listed.
  if (use == SimdUse::kForbidden || SimdDisabledByEnvironment()) return all[0];
  return all[n - 1];
}

void ResampleNearest(Engine& engine, const PixelTarget& target, const PixelSource& source, int x0, int y0, int x1,
                     int y1) {
  const int dw = target.width, dh = target.height;
  if (dw <= 0 || dh <= 0) return;
  const std::vector<int32_t> columns = BuildNearestAxis(x0, x1, dw, source.width);
  const std::vector<int32_t> rows = BuildNearestAxis(y0, y1, dh, source.height);
  // The positions only grow, so the columns inside the source are one run
  // with black margins on either side.
  int first = 0, end = dw;
  while (first < dw && columns[static_cast<size_t>(first)] < 0) ++first;
  while (end > first && columns[static_cast<size_t>(end - 1)] < 0) --end;
  RunImageJob(engine, ImageJobCode::kNearestStretch, dh, [&](int, int firstRow, int endRow) {
    for (int j = firstRow; j < endRow; ++j) {
      uint8_t* out = target.pixels + static_cast<size_t>(j) * target.stride;
      const int32_t sy = rows[static_cast<size_t>(j)];
      // A source row outside the image, or no destination column inside the source, gives an
      // all-black row.
      if (sy < 0 || first == end) {
        std::memset(out, 0, static_cast<size_t>(dw) * 4);
        continue;
      }
      // A destination row that samples the same source row as the one above copies that output
      // row; the test starts after firstRow, so a band only reads rows it wrote itself.
      if (j > firstRow && rows[static_cast<size_t>(j - 1)] == sy) {
        std::memcpy(out, out - target.stride, static_cast<size_t>(dw) * 4);
        continue;
      }
      std::memset(out, 0, static_cast<size_t>(first) * 4);
      std::memset(out + static_cast<size_t>(end) * 4, 0, static_cast<size_t>(dw - end) * 4);
      const uint8_t* in = source.pixels + static_cast<size_t>(sy) * source.stride;
      const int32_t* column = columns.data();
      for (int k = first; k < end; ++k) {
        uint32_t pixel;
        std::memcpy(&pixel, in + static_cast<size_t>(column[k]) * 4, 4);
        std::memcpy(out + static_cast<size_t>(k) * 4, &pixel, 4);
      }
    }
  });
}

BilinearSpan WholeImageSpan(const PixelSource& source, const PixelTarget& target) {
  BilinearSpan span;
  span.spanX = (static_cast<int64_t>(source.width) - 1) * 100;
  span.spanY = (static_cast<int64_t>(source.height) - 1) * 100;
  span.targetWidth = static_cast<int64_t>(target.width) * 100;
  span.targetHeight = static_cast<int64_t>(target.height) * 100;
  return span;
}

void ResampleBilinear(Engine& engine, const ResampleKernels& kernels, const PixelTarget& target,
                      const PixelSource& source, const BilinearSpan& span) {
  const int dw = static_cast<int>(std::min<int64_t>(span.targetWidth / 100, target.width));
  const int dh = static_cast<int>(std::min<int64_t>(span.targetHeight / 100, target.height));
  if (dw <= 0 || dh <= 0 || source.width <= 0 || source.height <= 0) return;
  const BilinearAxis columns = BuildBilinearAxis(span.originX, span.spanX, span.targetWidth, source.width);
  const BilinearAxis rows = BuildBilinearAxis(span.originY, span.spanY, span.targetHeight, source.height);

  // Each column reads a pair of neighbouring pixels; at the last column the
  // pair is moved one to the left with all weight on its right pixel, which
  // gives the last pixel exactly. A one-pixel-wide source is read from a
  // doubled copy of its pixel.
  const bool narrow = source.width < 2;
  std::vector<int32_t> offsets(static_cast<size_t>(dw));
  std::vector<uint16_t> weights(static_cast<size_t>(dw) * 8);
  for (int k = 0; k < dw; ++k) {
    const size_t at = static_cast<size_t>(k);
    uint16_t* w = &weights[at * 8];
    const int32_t left = columns.index[at];
    int32_t pair = 0;
    uint16_t wl = 0, wr = 0;
    // A column at index 5 with sharpened weight 64 reads pixels 5 and 6 with weights 192 and 64.
    // At the last pixel of a 10-wide source it reads pixels 8 and 9 with weights 0 and 256. A
    // column outside keeps offset 0 and weights 0, so the kernel writes black.
    if (left >= 0) {
      if (columns.second[at] != left) {
        pair = left;
        wr = columns.weight[at];
        wl = static_cast<uint16_t>(256 - wr);
      } else if (narrow) {
        wl = 256;
      } else {
        pair = left - 1;
        wr = 256;
      }
    }
    offsets[at] = pair * 4;
    for (int c = 0; c < 4; ++c) {
      w[c] = wl;
      w[4 + c] = wr;
    }
  }

  RunImageJob(engine, ImageJobCode::kBilinearStretch, dh, [&](int, int firstRow, int endRow) {
    std::vector<uint16_t> buffers[2] = {std::vector<uint16_t>(static_cast<size_t>(dw) * 4 + 16),
                                        std::vector<uint16_t>(static_cast<size_t>(dw) * 4 + 16)};
    int held[2] = {-1, -1};
    uint32_t doubled[2];
    auto sourceRow = [&](int r) -> const uint8_t* {
      const uint8_t* p = source.pixels + static_cast<size_t>(r) * source.stride;
      if (!narrow) return p;
      std::memcpy(&doubled[0], p, 4);
      doubled[1] = doubled[0];
      return reinterpret_cast<const uint8_t*>(doubled);
    };
    // The blended source row r, kept unless it is the row `keep`.
    auto blended = [&](int r, int keep) -> const uint16_t* {
      for (int b = 0; b < 2; ++b) {
        if (held[b] == r) return buffers[b].data();
      }
      // The new row replaces whichever buffer does not hold `keep`, so the top and bottom rows
      // needed by one output row never evict each other.
      int b = held[0] == keep ? 1 : 0;
      kernels.horizontal(sourceRow(r), offsets.data(), weights.data(), dw, buffers[b].data());
      held[b] = r;
      return buffers[b].data();
    };
    for (int j = firstRow; j < endRow; ++j) {
      uint8_t* out = target.pixels + static_cast<size_t>(j) * target.stride;
      const size_t at = static_cast<size_t>(j);
      const int32_t top = rows.index[at];
      if (top < 0) {
        std::memset(out, 0, static_cast<size_t>(dw) * 4);
        continue;
      }
      const int32_t bottom = rows.second[at];
      // At the last source row the two neighbours coincide and the weight is forced to 0, so only
      // one row is blended.
      const int sy = bottom == top ? 0 : rows.weight[at];
      // The top row is fetched with the bottom protected, then the bottom with the top protected;
      // as destination rows step down the source, a row blended as a bottom is reused as the next
      // top.
      const uint16_t* t = blended(top, sy != 0 ? bottom : -1);
      const uint16_t* b = sy != 0 ? blended(bottom, top) : t;
      kernels.vertical(t, b, sy, dw, out);
    }
  });
}

void ResampleBilinearReference(const PixelTarget& target, const PixelSource& source, const BilinearSpan& span) {
  const int dw = static_cast<int>(std::min<int64_t>(span.targetWidth / 100, target.width));
  const int dh = static_cast<int>(std::min<int64_t>(span.targetHeight / 100, target.height));
  if (dw <= 0 || dh <= 0 || source.width <= 0 || source.height <= 0) return;
  const BilinearAxis columns = BuildBilinearAxis(span.originX, span.spanX, span.targetWidth, source.width);
  const BilinearAxis rows = BuildBilinearAxis(span.originY, span.spanY, span.targetHeight, source.height);
  for (int j = 0; j < dh; ++j) {
    uint8_t* out = target.pixels + static_cast<size_t>(j) * target.stride;
    const size_t ja = static_cast<size_t>(j);
    for (int k = 0; k < dw; ++k) {
      const size_t ka = static_cast<size_t>(k);
      uint8_t* o = out + ka * 4;
      if (rows.index[ja] < 0 || columns.index[ka] < 0) {
        std::memset(o, 0, 4);
        continue;
      }
      const uint8_t* r0 = source.pixels + static_cast<size_t>(rows.index[ja]) * source.stride;
      const uint8_t* r1 = source.pixels + static_cast<size_t>(rows.second[ja]) * source.stride;
      const size_t x0 = static_cast<size_t>(columns.index[ka]) * 4;
      const size_t x1 = static_cast<size_t>(columns.second[ka]) * 4;
      const int fx = columns.weight[ka], fy = rows.weight[ja];
      for (int c = 0; c < 4; ++c) {
        int topValue = (r0[x0 + c] * (256 - fx) + r0[x1 + c] * fx) >> 8;
        int bottomValue = (r1[x0 + c] * (256 - fx) + r1[x1 + c] * fx) >> 8;
        o[c] = static_cast<uint8_t>((topValue * (256 - fy) + bottomValue * fy) >> 8);
      }
    }
  }
}

}  // namespace korvas
