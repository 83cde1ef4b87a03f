// Frame scaling: the nearest and the bilinear resampler.
//
// Both map destination pixels to source pixels through position tables
// computed once per call (one entry per destination column and row), so the
// inner loops only index and blend. Destination rows and columns whose
// source position falls outside the source are black (all four bytes 0).
//
// Nearest: 16.16 steps; column k samples x0 + ((k × stepX) >> 16) with
// stepX = ((x1 − x0 + 1) << 16) / dw. Every destination pixel is a copy of
// one source pixel.
//
// Bilinear: 8.8 positions; column k lies at k × 256 × spanX / (dw×100 − 100)
// (divisor 100 for a single column), spans in hundredths of a pixel, so the
// last column lands exactly on the last source pixel. The fraction f of each
// position is sharpened once through a table,
//     s = clamp(trunc((f − 128) × 1.25) + 128, 0, 255),
// and every channel blends as
//     top    = (TL × (256 − sx) + TR × sx) >> 8
//     bottom = (BL × (256 − sx) + BR × sx) >> 8
//     result = (top × (256 − sy) + bottom × sy) >> 8.
// This is the system's own look, slightly crisper than textbook bilinear;
// keep it exact. A neighbour beyond the last column or row is the last pixel
// itself (its weight is 0 wherever the positions come from whole spans).
//
// The work is cut into bands of rows over the image workers (job 11 nearest,
// 21 bilinear). The bilinear rows come from a table of kernels chosen at
// start-up: a scalar reference and SSE2 and AVX2 rows with the same bytes;
// `KORVAS_DISABLE_SIMD=1` forces the scalar rows.
#pragma once

#include <array>
#include <cstdint>

namespace korvas {

struct Engine;

// A 32-bit BGRA image in memory.
struct PixelSource {
  const uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  int stride = 0;  // bytes per row
};
struct PixelTarget {
  uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  int stride = 0;
};

// The sharpened bilinear fractions.
const std::array<uint8_t, 256>& SharpenTable();

// Bilinear row kernels. The horizontal one blends one source row into
// 16-bit channels for every destination column; the vertical one blends two
// such rows into destination pixels.
//   offsets[k]: byte offset of the pixel pair (left, right) of column k in the row
//   weights[k]: four times 256 − sx then four times sx (0, 0 for a black column)
using HorizontalRowFunction = void (*)(const uint8_t* row, const int32_t* offsets, const uint16_t* weights,
                                       int count, uint16_t* out);
using VerticalRowFunction = void (*)(const uint16_t* top, const uint16_t* bottom, int sy, int count,
                                     uint8_t* out);

struct ResampleKernels {
  const char* name = "scalar";
  HorizontalRowFunction horizontal = nullptr;
  VerticalRowFunction vertical = nullptr;
};

enum class SimdUse : uint8_t { kAllowed, kForbidden };
// The fastest rows this processor runs (scalar when forbidden, or when
// KORVAS_DISABLE_SIMD=1).
ResampleKernels SelectResampleKernels(SimdUse use);
// Every row set this processor runs, scalar first (tests compare them).
int AvailableResampleKernels(ResampleKernels* out, int capacity);

// Nearest from the source rectangle x0..x1, y0..y1 (inclusive) to the whole
// target, banded over the image workers.
void ResampleNearest(Engine& engine, const PixelTarget& target, const PixelSource& source, int x0, int y0, int x1,
                     int y1);

// Bilinear from the source origin and extent (hundredths of a pixel) to a
// target of (targetWidth100 / 100) × (targetHeight100 / 100) pixels.
struct BilinearSpan {
  int64_t originX = 0, originY = 0;  // hundredths
  int64_t spanX = 0, spanY = 0;      // hundredths; the whole image: (width − 1) × 100
  int64_t targetWidth = 0, targetHeight = 0;  // hundredths
};
// The whole source onto the whole target.
BilinearSpan WholeImageSpan(const PixelSource& source, const PixelTarget& target);
void ResampleBilinear(Engine& engine, const ResampleKernels& kernels, const PixelTarget& target,
                      const PixelSource& source, const BilinearSpan& span);
// The same on the calling thread with the scalar rows, pixel by pixel, as
// the formulas above read: the reference the fast rows are held to.
void ResampleBilinearReference(const PixelTarget& target, const PixelSource& source, const BilinearSpan& span);

}  // namespace korvas
