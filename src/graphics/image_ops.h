// Image operations: the pixel work behind LAYER_PROCESS.
//
// Every operation reads and writes the layer pixel format (blue, green,
// red, alpha bytes, not premultiplied, rows top down) through a `Bitmap`,
// a view of width × height pixels with its own row stride, so the same code
// works on a whole layer, on a rectangle inside one, or on a scratch image.
// The operations are written as this system's own formulas, which truncate,
// shift and clamp in particular places; every byte they produce is part of
// the look of a title and is kept exactly, on every machine and for any
// number of image workers.
//
// The operations titles run every frame (colour operations, box blurs, the
// area resize, pasting a layer onto another) go through rows chosen at
// start-up from a table, as the blend kernels do: a plain scalar row for
// every kernel, SSE2 and AVX2 rows in front of it where the processor has
// them, `KORVAS_DISABLE_SIMD=1` forcing the scalar rows. The vector rows
// reproduce the scalar rows bit for bit; tests hold them to that over many
// widths. Divisions by a count in the vector rows use a float reciprocal
// with a half added first, which is exact for the sums they meet (below
// 2^24, divisors below 2^9).
//
// The resizes share the presentation resamplers (nearest with its 16.16
// steps and bilinear with its sharpened 8.8 fractions) and spread their rows
// over the image workers; the others run on the frame thread. The twirl
// keeps its distance table between calls, rebuilt only for another size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/pixel_buffer.h"
#include "graphics/resample.h"

namespace korvas {

struct Engine;

// A view of width × height pixels, rows `stride` bytes apart.
struct Bitmap {
  uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  size_t stride = 0;

  uint8_t* Row(int y) const { return pixels + static_cast<size_t>(y) * stride; }
  uint8_t* At(int x, int y) const { return Row(y) + static_cast<size_t>(x) * 4; }
  // The rectangle (x, y, w, h) of this view (which must contain it).
  Bitmap Sub(int x, int y, int w, int h) const { return {At(x, y), w, h, stride}; }
};

// An owned image with the layer buffer's shape: stride width × 4, one spare
// row and 4 spare bytes.
struct OwnedImage {
  PixelBuffer bytes;
  int width = 0, height = 0;
  Bitmap View() { return {bytes.data(), width, height, static_cast<size_t>(width) * 4}; }
};
// Sizes `image` (contents zero); false when the memory is not there.
bool MakeImage(OwnedImage& image, int width, int height);

// Which channels a blur changes; the others keep the source's bytes.
enum class BlurChannels : uint8_t { kAll, kColour, kAlpha };

// --- the kernel rows ---------------------------------------------------------

// A colour operation on `width` pixels in place; `value` is the operation's
// V (0xRRGGBB for the colour balance, unused by negative and sepia).
using ColourRowFn = void (*)(uint8_t* row, int width, int value);
// The horizontal box pass over one row: out[x] is the truncated mean of
// in[x − radius .. x + radius] within the row; channels whose bits are set
// in `keep` (byte masks of a pixel word) are copied from `in`.
using BlurRowFn = void (*)(const uint8_t* in, uint8_t* out, int width, int radius, uint32_t keep);
// One step of the vertical box pass over `width` pixels: 32-bit running sums
// per byte gain `add` and lose `sub` (either may be null); when `out` is
// given it gets sums / count, with the `keep` channels from `keepFrom`.
using BlurColumnsFn = void (*)(uint32_t* sums, const uint8_t* add, const uint8_t* sub, int width, int count,
                               uint8_t* out, const uint8_t* keepFrom, uint32_t keep);
// The same with 16-bit sums, for counts up to 255 (radius up to 127),
// where every sum of bytes fits.
using BlurColumns16Fn = void (*)(uint16_t* sums, const uint8_t* add, const uint8_t* sub, int width, int count,
                                 uint8_t* out, const uint8_t* keepFrom, uint32_t keep);
// acc[i] += row[i] over `bytes` bytes (the area resize).
using AccumulateFn = void (*)(uint32_t* acc, const uint8_t* row, int bytes);
// A source row over a destination row with alpha union at opacity 1..256;
// `div` is the division table (trunc(256·k/a), row a − 1).
using PasteRowFn = void (*)(uint8_t* dst, const uint8_t* src, int width, int opacity, const uint16_t* div);
// Keep differences (equal pixels become 0, others the source) or keep
// matches (equal pixels stay, others become 0).
using CompareRowFn = void (*)(uint8_t* dst, const uint8_t* src, int width);

// Two rows of a movie picture in 4:2:0 form as opaque BGRA, by the BT.601
// studio-range matrix: luma rows y0 and y1 (null for a picture's last odd
// row, with out1) share the chroma rows u and v, pixel x taking chroma x / 2.
// The formula is in image_ops_simd.h (`yuv601`).
using Yuv420RowFn = void (*)(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* out0,
                             uint8_t* out1, int width);

// The one list of the table's rows, X(field, type, kernel): `kernel` is the
// name every instruction set gives the row's function. The table's fields,
// the filling of a whole set and the fall-back to the set below are all made
// from it.
#define KORVAS_IMAGE_OP_ROWS(X)                     \
  X(saturation, ColourRowFn, Saturation)            \
  X(colourBalance, ColourRowFn, ColourBalance)      \
  X(sepia, ColourRowFn, Sepia)                      \
  X(brightness, ColourRowFn, Brightness)            \
  X(threshold, ColourRowFn, Threshold)              \
  X(negative, ColourRowFn, Negative)                \
  X(blurRow, BlurRowFn, BlurRow)                    \
  X(blurColumns, BlurColumnsFn, BlurColumns)        \
  X(blurColumns16, BlurColumns16Fn, BlurColumns16)  \
  X(accumulate, AccumulateFn, Accumulate)           \
  X(pasteOver, PasteRowFn, PasteOver)               \
  X(keepDifferences, CompareRowFn, KeepDifferences) \
  X(keepMatches, CompareRowFn, KeepMatches)         \
  X(yuv420, Yuv420RowFn, Yuv420)

struct ImageOpRows {
  const char* name = "scalar";
#define KORVAS_IMAGE_OP_FIELD(field, type, kernel) type field = nullptr;
  KORVAS_IMAGE_OP_ROWS(KORVAS_IMAGE_OP_FIELD)
#undef KORVAS_IMAGE_OP_FIELD
};

// The rows of each instruction set. The vector sets fill in the rows they
// have (false where not built); a row they leave null is the row of the set
// below. Nothing else is made in the AVX2 file, so no code built for AVX2
// runs before the processor has been asked.
const ImageOpRows& ScalarImageOpRows();
bool FillSse2ImageOpRows(ImageOpRows& rows);
bool FillNeonImageOpRows(ImageOpRows& rows);
bool FillAvx2ImageOpRows(ImageOpRows& rows);
bool FillAvx512ImageOpRows(ImageOpRows& rows);  // the movie picture row only
// Every complete set this processor runs, scalar first (tests compare them):
// at most kImageOpRowSets.
inline constexpr int kImageOpRowSets = 4;
int AvailableImageOpRows(ImageOpRows* out, int capacity);

// The engine's image-operation state.
struct ImageOpsState {
  ImageOpRows rows;  // chosen at start-up
  bool rowsChosen = false;
  // The resampler's rows, shared with presentation: chosen with the image
  // operation rows (at the first resample where nothing chose them; no
  // rows yet while `horizontal` is null).
  ResampleKernels resampleRows;
  // The standard library's pseudo-random generator the scatter draws from
  // (the multiplier and increment of the system's C library), seeded with
  // the time of day on first use.
  uint32_t randState = 1;
  bool randSeeded = false;
  // The twirl's distance table for an area of the last twirl's size.
  int twirlWidth = 0, twirlHeight = 0;
  std::vector<uint16_t> twirlDistances;
  // The text style slot LAYER_PROCESS draws text with (0..7).
  int textStyleSlot = 0;
  // Scratch pixels of the blurs, kept between calls.
  std::vector<uint8_t> scratch;
};

// The resampler rows of this run (SSE use allowed by the settings).
const ResampleKernels& ResampleRows(Engine& engine);

// For counts of bytes summed: m and a shift such that
// ((n · m) >> 16) >> shift = trunc(n / count) for every n ≤ 255 · count, the
// division the vector rows do in 16-bit lanes; false when no m fits 16 bits.
bool ByteSumDivisor(int count, uint16_t& m, int& shift);

// Chooses the rows for this processor, the settings and the switch.
void SelectImageOpKernels(Engine& engine);
// The next value of the scatter's generator, 0..32767.
int NextRand(ImageOpsState& state);

// --- the operations ----------------------------------------------------------
//
// Each writes `out` (which may be the same view as `in` where noted) and
// needs nothing else from the engine but its rows and tables.

// Per-pixel colour operations, in place.
enum class ColourOp : uint8_t { kSaturation, kColourBalance, kSepia, kBrightness, kThreshold, kNegative };
void ApplyColour(const ImageOpRows& rows, ColourOp op, const Bitmap& image, int value);
void FlipVertical(const Bitmap& image);
void MirrorHorizontal(const Bitmap& image);

// Box blur of `radius` ≥ 1: the horizontal pass (kHorizontal), the vertical
// pass (kVertical) or both in that order (kBoth), in place. `scratch` holds
// the image between the passes. False when the scratch memory is not there
// (the image is unchanged). With an engine the rows of the horizontal pass
// and the columns of the vertical pass are shared out to its image workers;
// every row and column is computed the same way either way.
enum class BlurPasses : uint8_t { kHorizontal, kVertical, kBoth };
bool BoxBlur(const ImageOpRows& rows, const Bitmap& image, int radius, BlurPasses passes, BlurChannels channels,
             std::vector<uint8_t>& scratch, Engine* engine = nullptr);
// Square cells of `size` with a cell edge on the image's centre; blue, green
// and red become each cell's truncated means.
void Mosaic(const Bitmap& image, int size);
// The scatter's value / 2 passes of shuffled 2 × 2 blocks.
void Scatter(ImageOpsState& state, const Bitmap& image, int value);
// The waves: `source` is the whole layer, `area` the rectangle (x1, y1)–
// (x2, y2) written into `out` (an image of the rectangle's size).
struct WaveParams {
  int64_t horizontal = 0, vertical = 0, phase = 0;  // Vh, Vv, V2
};
void Wave(const Bitmap& source, int x1, int y1, int x2, int y2, const WaveParams& wave, const Bitmap& out);
// The twirl of the rectangle of `source` at (x1, y1) of out's size by V/10
// degrees at the centre; false when the distance table could not be made.
bool Twirl(ImageOpsState& state, const Bitmap& source, int x1, int y1, int64_t value, const Bitmap& out);
// Rotation of the whole image by `degrees` (already reduced into −359..359)
// about its centre, without interpolation, into `out` of the same size;
// variant 1 floors the 16.16 coordinates, variant 2 truncates them.
void Rotate(const Bitmap& source, int64_t degrees, int variant, const Bitmap& out);

// Resizes into `out` (its width and height are the output size). The
// source area is in 1/100 pixel where a filter uses it.
struct ResizeRegion {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;              // the rectangle, pixels (nearest)
  int64_t left = 0, top = 0, right = 0, bottom = 0;  // the source area, 1/100 pixel
  int64_t outWidth100 = 0, outHeight100 = 0;         // the output size, 1/100 pixel
};
void ResizeNearest(Engine& engine, const Bitmap& source, const ResizeRegion& area, const Bitmap& out);
void ResizeBilinear(Engine& engine, const Bitmap& source, const ResizeRegion& area, const Bitmap& out);
void ResizeCubic(const Bitmap& source, const ResizeRegion& area, const Bitmap& out);
// False when the scratch memory is not there.
bool ResizeSupersampled(Engine& engine, const Bitmap& source, const ResizeRegion& area, const Bitmap& out);
void ResizeArea(const ImageOpRows& rows, const Bitmap& source, const ResizeRegion& area, const Bitmap& out);
// The cubic convolution weights of a fraction 0..255, in 1/256, for the
// neighbours at distances 1 + f, f, 1 − f and 2 − f (in 1/256 pixel).
void CubicWeights(int fraction, int weights[4]);

// Layer onto layer: `src` over `dst` at (x, y), clipped to both.
struct Placement {
  int srcX = 0, srcY = 0, dstX = 0, dstY = 0, width = 0, height = 0;
};
// The overlap of a source of sw × sh placed at (x, y) in a target of
// tw × th; width or height 0 when they do not meet.
Placement PlaceOnto(int sw, int sh, int64_t x, int64_t y, int tw, int th);
enum class PasteForm : uint8_t { kUnion, kUnionWithTargetOpacity };
// 34 (kUnion, `opacity` the source's) and 35 (also the target's opacity).
void PasteOver(const ImageOpRows& rows, const uint16_t* div, PasteForm form, const Bitmap& src, const Bitmap& dst,
               const Placement& at, int opacity, int targetOpacity);
// 36: third[p] = s + (((d1 − s)·w) >> 8) with w = min(V + 1, 256).
void MixInto(const Bitmap& src, const Bitmap& first, const Bitmap& third, const Placement& at, int weight);
// 37: into `third`, weights W from the rule layer's blue byte.
void RuleInto(const Bitmap& src, const Bitmap& first, const Bitmap& rule, const Bitmap& third, const Placement& at,
              const int32_t* weights, int64_t value);
enum class CompareForm : uint8_t { kKeepDifferences, kKeepMatches };
void Compare(const ImageOpRows& rows, CompareForm form, const Bitmap& src, const Bitmap& dst, const Placement& at);

// The bounding box of pixels whose alpha is not 0; false when there is none.
bool OpaqueBounds(const Bitmap& image, int& left, int& top, int& right, int& bottom);

// Copies a view into another of the same size.
void CopyPixels(const Bitmap& from, const Bitmap& to);
void FillImage(const Bitmap& image, uint32_t pixel);
void FillImageAlpha(const Bitmap& image, uint8_t alpha);

}  // namespace korvas
