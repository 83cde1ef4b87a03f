// LAYER_PROCESS: pixel operations on layers.
//
// One instruction names a source layer and selects one operation by which
// selector parameter it carries; the first present one of this list wins:
//
//   resize 24 nearest · 25 bilinear · 26 cubic · 27 supersampled · 28 area ·
//   29 rotate · 31 saturation · 32 balance · 33 sepia · 42 brightness ·
//   43 threshold · 44 flip · 45 mirror · 46 mosaic · 47 blur · 48 blur_h ·
//   49 blur_v · 51 shadow · 52 alpha_blur · 50 blur_fast · 53 scatter ·
//   54 wave_h · 55 wave_v · 56 wave · 61 twirl · 57 negative · 58 fill ·
//   59 fill_alpha · 60 fill_pixel
//   then, after the text style (62) and the text (63) are applied:
//   34 paste · 35 paste_opacity · 36 mix · 37 rule · 38 keep_diff ·
//   39 keep_match · 40 trim · 41 margin · 64 copy · 65 copy_pixels ·
//   66 swap · 67 swap_all · 68 gpu_refresh · 69 gpu_render
//
// With no destination the result replaces the source; with destination 1 it
// replaces destination 1 and the source stays as it is. Operations on the
// rectangle (x1, y1)–(x2, y2) change it in place in the source, or give
// destination 1 an image of the rectangle's size. Destinations that do not
// exist are made as leaves with order key 1; a destination written as a
// layer set is refused. A missing source, or one without pixels, makes the
// command do nothing. Every changed layer is marked dirty before and after.
//
// The main value V (9) and the second value V2 (10) are evaluated after the
// other arguments. Values outside an operation's range are refused with the
// value and the range.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "core/command_support.h"
#include "core/engine.h"
#include "graphics/compositor.h"
#include "graphics/image_ops.h"
#include "graphics/layer.h"
#include "graphics/layer_text.h"
#include "graphics/text.h"
#include "storage/file_sources.h"

namespace korvas {
namespace {

constexpr const char* kBadCanvasText = "リサイズ後のサイズが不正です。";
// Upper end of V for the level-valued operations; kMaxColour is the upper end for those that take
// a 24-bit colour.
constexpr int64_t kMaxLevel = 256;
constexpr int64_t kMaxColour = 0xFFFFFF;
constexpr int64_t kNoLimit = -1;  // a range whose low end is above its high end is not checked

// Enum order sets no precedence; which selector wins is decided by the order of the kFirstOps and
// kPlacedOps tables.
enum class Op : uint8_t {
  kResizeNearest, kResizeBilinear, kResizeCubic, kResizeSupersampled, kResizeArea, kRotate,
  kSaturation, kColourBalance, kSepia, kBrightness, kThreshold, kFlip, kMirror,
  kMosaic, kBlur, kBlurHorizontal, kBlurVertical, kShadow, kAlphaBlur, kBlurRunning, kScatter,
  kWaveHorizontal, kWaveVertical, kWave, kTwirl, kNegative, kFill, kFillAlpha, kFillPixel,
  kPaste, kPasteOpacity, kMix, kRule, kKeepDifferences, kKeepMatches, kTrim, kMargin,
  kCopy, kCopyPixels, kSwap, kSwapAll, kGpuRefresh, kGpuRender,
};

// How the rectangle parameters are read for an operation.
enum class RectUse : uint8_t {
  kClamped,    // x2, y2 clamped to the layer; the operation works on R
  kFree,       // as given (resizes, layer onto layer, the canvas margins)
  // Rows marked kForbidden still get x2 and y2 clamped in HandleLayerProcess; each of their
  // handlers refuses a rectangle itself through HasRectangle.
  kForbidden,  // rectangle parameters refused (the error number of the row)
};

// One operation's entry: its selector parameter, how the rectangle is read, and the range of V
// that ValueInRange checks.
struct OpRow {
  int parameter;
  Op op;
  RectUse rect;
  int64_t low, high;  // range of V
};

// FirstPresent scans this table in order, so when several selectors are given the earlier row
// wins: mosaic (46) beats blur (47) here.
constexpr OpRow kFirstOps[] = {
    {kLayerProcessResizeNearest, Op::kResizeNearest, RectUse::kFree, 1, kNoLimit},
    {kLayerProcessResizeBilinear, Op::kResizeBilinear, RectUse::kFree, 1, kNoLimit},
    {kLayerProcessResizeCubic, Op::kResizeCubic, RectUse::kFree, 1, kNoLimit},
    {kLayerProcessResizeSupersample, Op::kResizeSupersampled, RectUse::kFree, 1, kNoLimit},
    {kLayerProcessResizeArea, Op::kResizeArea, RectUse::kFree, 1, kNoLimit},
    {kLayerProcessRotate, Op::kRotate, RectUse::kForbidden, 1, kNoLimit},
    {kLayerProcessSaturation, Op::kSaturation, RectUse::kClamped, 0, kMaxLevel},
    {kLayerProcessColourBalance, Op::kColourBalance, RectUse::kClamped, 0, kMaxColour},
    {kLayerProcessSepia, Op::kSepia, RectUse::kClamped, 0, kMaxColour},
    {kLayerProcessBrightness, Op::kBrightness, RectUse::kClamped, 0, kMaxLevel},
    {kLayerProcessThreshold, Op::kThreshold, RectUse::kClamped, 0, kMaxLevel},
    {kLayerProcessFlip, Op::kFlip, RectUse::kClamped, 0, 1},
    {kLayerProcessMirror, Op::kMirror, RectUse::kClamped, 0, 1},
    {kLayerProcessMosaic, Op::kMosaic, RectUse::kForbidden, 1, kMaxLevel},
    {kLayerProcessBlur, Op::kBlur, RectUse::kClamped, 1, kMaxLevel},
    {kLayerProcessBlurHorizontal, Op::kBlurHorizontal, RectUse::kClamped, 1, kMaxLevel},
    {kLayerProcessBlurVertical, Op::kBlurVertical, RectUse::kClamped, 1, kMaxLevel},
    {kLayerProcessShadow, Op::kShadow, RectUse::kClamped, 1, kMaxLevel},
    {kLayerProcessAlphaBlur, Op::kAlphaBlur, RectUse::kClamped, 1, kMaxLevel},
    {kLayerProcessBlurRunning, Op::kBlurRunning, RectUse::kClamped, 1, kMaxLevel},
    {kLayerProcessScatter, Op::kScatter, RectUse::kForbidden, 0, kMaxLevel},
    {kLayerProcessWaveHorizontal, Op::kWaveHorizontal, RectUse::kClamped, 1, kNoLimit},
    {kLayerProcessWaveVertical, Op::kWaveVertical, RectUse::kClamped, 1, kNoLimit},
    {kLayerProcessWave, Op::kWave, RectUse::kClamped, 1, kNoLimit},
    {kLayerProcessTwirl, Op::kTwirl, RectUse::kClamped, 1, kNoLimit},
    {kLayerProcessNegative, Op::kNegative, RectUse::kClamped, 0, 1},
    {kLayerProcessFill, Op::kFill, RectUse::kClamped, 1, kNoLimit},
    {kLayerProcessFillAlpha, Op::kFillAlpha, RectUse::kClamped, 1, kNoLimit},
    {kLayerProcessFillPixel, Op::kFillPixel, RectUse::kClamped, 1, kNoLimit},
};

// Consulted only when no kFirstOps selector is present, after the text style and the text have
// been applied to the source.
constexpr OpRow kPlacedOps[] = {
    {kLayerProcessPaste, Op::kPaste, RectUse::kFree, 1, kNoLimit},
    {kLayerProcessPasteOpacity, Op::kPasteOpacity, RectUse::kFree, 1, kNoLimit},
    {kLayerProcessMix, Op::kMix, RectUse::kFree, 1, kNoLimit},
    {kLayerProcessRuleTransition, Op::kRule, RectUse::kFree, 1, kNoLimit},
    {kLayerProcessKeepDifferences, Op::kKeepDifferences, RectUse::kFree, 1, kNoLimit},
    {kLayerProcessKeepMatches, Op::kKeepMatches, RectUse::kFree, 1, kNoLimit},
    {kLayerProcessTrim, Op::kTrim, RectUse::kClamped, 0, 15},
    {kLayerProcessMargin, Op::kMargin, RectUse::kFree, 1, kNoLimit},
    {kLayerProcessCopy, Op::kCopy, RectUse::kClamped, 1, kNoLimit},
    {kLayerProcessCopyPixels, Op::kCopyPixels, RectUse::kClamped, 1, kNoLimit},
    {kLayerProcessSwap, Op::kSwap, RectUse::kForbidden, 1, kNoLimit},
    {kLayerProcessSwapAll, Op::kSwapAll, RectUse::kForbidden, 1, kNoLimit},
    {kLayerProcessGpuRefresh, Op::kGpuRefresh, RectUse::kClamped, 1, kNoLimit},
    {kLayerProcessGpuRender, Op::kGpuRender, RectUse::kClamped, 1, kNoLimit},
};

// Index i of both arrays gives destination i + 1's name parameter and number parameter.
constexpr int kDestinationNames[] = {kLayerProcessDest1, kLayerProcessDest2, kLayerProcessDest3};
constexpr int kDestinationNumbers[] = {kLayerProcessDest1Number, kLayerProcessDest2Number, kLayerProcessDest3Number};

// What one LAYER_PROCESS instruction works with.
struct Job {
  Engine& engine;
  Evaluator& ev;
  LayerNode* source;
  // An entry stays null when that destination is not given or its node has no record.
  LayerNode* dest[3] = {nullptr, nullptr, nullptr};
  const OpRow* row = nullptr;
  // Filled by ValueOf before the destinations are resolved; both are 0 when absent.
  int64_t value = 0, value2 = 0;
  // The rectangle as the operation reads it.
  int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;

  LayerRecord& Src() const { return *source->record; }
  // Null when destination i + 1 was not given.
  LayerRecord* Dest(int i) const { return dest[i] ? dest[i]->record.get() : nullptr; }
  std::string_view CommandName() const { return CommandNameOf(engine, Opcode::LAYER_PROCESS); }
  std::string_view ParameterName(int parameter) const {
    return engine.commands.ParameterName(static_cast<int>(Opcode::LAYER_PROCESS), parameter);
  }
  // Tests presence, not value, so an explicit x1 of 0 still counts as a rectangle.
  bool HasRectangle() const {
    return ev.Has(kLayerProcessX1) || ev.Has(kLayerProcessY1) || ev.Has(kLayerProcessX2) || ev.Has(kLayerProcessY2);
  }
  // The node whose pixels the result replaces: destination 1, or the source.
  LayerNode* Target() const { return dest[0] ? dest[0] : source; }
  // Compares the rectangle after HandleLayerProcess has set defaults and clamped x2 and y2; Fill
  // uses it to choose the hasAlpha flag.
  bool WholeLayer() const {
    const LayerRecord& r = Src();
    return x1 == 0 && y1 == 0 && x2 == r.width - 1 && y2 == r.height - 1;
  }
};

Bitmap ViewOf(LayerRecord& r) {
  // Stride is width × 4 bytes, four bytes per pixel.
  return {r.pixels.data(), r.width, r.height, static_cast<size_t>(r.width) * 4};
}

// Marks a changed layer (a set's own canvas with MarkSetDirty).
void Touch(Engine& engine, LayerNode* node) {
  if (node->isGroup) {
    MarkSetDirty(node);
  } else {
    MarkDirty(node);
  }
  // Set on every touch so the layer tree is known to have changed this frame.
  engine.layers.layersChanged = true;
}

// A located argument as an integer, whatever kind the title's command table
// gives it; 0 when absent. False when its evaluation failed (reported).
bool ValueOf(Engine& engine, int parameter, int64_t& value) {
  Evaluator& ev = engine.evaluator;
  value = 0;
  // An absent argument is not an error: V is 0 and evaluation goes on.
  if (!ev.Has(parameter)) return true;
  const ArgumentSlot& slot = ev.Arg(parameter);
  if (engine.commands.ParameterKind(static_cast<int>(Opcode::LAYER_PROCESS), parameter) != ParamKind::kLocated ||
      !slot.expression) {
    // Parameters that are not located, or carry no expression, use the value already stored in the
    // slot.
    value = slot.value;
    return true;
  }
  // A failed evaluation sets ev.failed, which turns into false here and makes the caller return
  // -1.
  value = EvaluateInteger(engine, slot.category, slot.expression, slot.length);
  return !ev.failed;
}

// A name argument with its number appended as ".N" when given.
std::string NameWithNumber(Evaluator& ev, int nameParameter, int numberParameter) {
  std::string name(ev.TextOf(nameParameter));
  // A name "bg" with number 3 gives "bg.3".
  if (ev.Has(numberParameter)) name += "." + std::to_string(ev.Int(numberParameter));
  return name;
}

// A fresh buffer for width × height, with the size and memory reports of
// any layer buffer. The result keeps the layer buffer's shape.
bool NewImage(Engine& engine, OwnedImage& image, int64_t width, int64_t height, std::string_view name) {
  LayerRecord scratch;
  // Clamping to kMaxLayerSize + 1 keeps the int cast from wrapping, so an oversized request
  // reaches AllocateLayerPixels as a size just past the limit.
  const int w = static_cast<int>(std::clamp<int64_t>(width, 0, kMaxLayerSize + 1));
  const int h = static_cast<int>(std::clamp<int64_t>(height, 0, kMaxLayerSize + 1));
  if (AllocateLayerPixels(engine, scratch, w, h, name) != 0) return false;
  // The scratch record only lends its allocation; its buffer becomes the image and the record is
  // discarded.
  image.bytes = std::move(scratch.pixels);
  image.width = w;
  image.height = h;
  return true;
}

// Gives `node`'s record the image as its pixels and size.
void Install(Job& job, LayerNode* node, OwnedImage& image, uint8_t hasAlpha) {
  LayerRecord& r = *node->record;
  // Touched before and after the swap of pixels so both the old and the new content are marked.
  Touch(job.engine, node);
  r.pixels = std::move(image.bytes);
  r.width = image.width;
  r.height = image.height;
  r.hasAlpha = hasAlpha;
  Touch(job.engine, node);
}

bool ValueInRange(Job& job) {
  const OpRow& row = *job.row;
  // A kNoLimit row has low 1 above high -1, which turns the check off.
  if (row.low > row.high) return true;
  if (job.value >= row.low && job.value <= row.high) return true;
  // Reports the V parameter's name, the offending value and the range, and stops the command.
  ReportError(job.engine, kErrorRange, Fatal::kYes, job.CommandName(), job.ParameterName(kLayerProcessValue),
              job.value, row.low, row.high);
  return false;
}

// The rectangle operations' area: R with its left and top cut at 0; false
// when nothing of it lies on the layer.
bool RectangleOnLayer(Job& job, int& left, int& top, int& width, int& height) {
  const LayerRecord& r = job.Src();
  const int64_t l = std::max<int64_t>(job.x1, 0), t = std::max<int64_t>(job.y1, 0);
  // x1 -5, x2 20 on a 10-wide layer give left 0, right 9, width 10.
  const int64_t right = std::min<int64_t>(job.x2, r.width - 1), bottom = std::min<int64_t>(job.y2, r.height - 1);
  if (l > right || t > bottom) return false;
  left = static_cast<int>(l);
  top = static_cast<int>(t);
  width = static_cast<int>(right - l + 1);
  height = static_cast<int>(bottom - t + 1);
  return true;
}

// Runs `work` on R: in place in the source, or on a copy of R that becomes
// destination 1. `work` returns false after a failure it reported.
template <class Work>
int OnRectangle(Job& job, Work&& work, int hasAlphaRule = -1) {
  int left, top, width, height;
  // A rectangle wholly off the layer does nothing and counts as success.
  if (!RectangleOnLayer(job, left, top, width, height)) return 0;
  LayerRecord& src = job.Src();
  const Bitmap area = ViewOf(src).Sub(left, top, width, height);
  // With no destination the work writes straight into the source's pixels inside R.
  if (!job.dest[0]) {
    Touch(job.engine, job.source);
    if (!work(area)) return -1;
    // hasAlphaRule -1 keeps the layer's flag; 0 or 1 replaces it once the work has succeeded.
    if (hasAlphaRule >= 0) src.hasAlpha = static_cast<uint8_t>(hasAlphaRule);
    Touch(job.engine, job.source);
    return 0;
  }
  OwnedImage image;
  if (!NewImage(job.engine, image, width, height, job.dest[0]->name)) return -1;
  // R is copied into the new image first, so the work sees the source pixels and the source stays
  // untouched.
  CopyPixels(area, image.View());
  if (!work(image.View())) return -1;
  Install(job, job.dest[0], image, hasAlphaRule >= 0 ? static_cast<uint8_t>(hasAlphaRule) : src.hasAlpha);
  return 0;
}

// Runs `make(out)` into a new image of the given size that becomes the
// target's pixels.
template <class Make>
int IntoNewImage(Job& job, int width, int height, uint8_t hasAlpha, Make&& make) {
  LayerNode* target = job.Target();
  OwnedImage image;
  // The image is named after the node it will replace, which is destination 1 or the source.
  if (!NewImage(job.engine, image, width, height, target->name)) return -1;
  if (!make(image.View())) return -1;
  Install(job, target, image, hasAlpha);
  return 0;
}

// --- resizes ---------------------------------------------------------------------

int Resize(Job& job) {
  Engine& engine = job.engine;
  Evaluator& ev = job.ev;
  LayerRecord& src = job.Src();
  // A size in hundredths wins; otherwise the pixel size is scaled by 100 with WrapMul, so width
  // 320 gives 32000.
  const int64_t out100[2] = {ev.Has(kLayerProcessWidthHundredths) ? ev.Int(kLayerProcessWidthHundredths)
                                                                    : WrapMul(ev.Int(kLayerProcessWidth), 100),
                             ev.Has(kLayerProcessHeightHundredths) ? ev.Int(kLayerProcessHeightHundredths)
                                                                     : WrapMul(ev.Int(kLayerProcessHeight), 100)};
  const int sizeParameters[2][2] = {{kLayerProcessWidthHundredths, kLayerProcessWidth},
                                    {kLayerProcessHeightHundredths, kLayerProcessHeight}};
  for (int i = 0; i < 2; ++i) {
    // 150 hundredths give size 1 and pass; 99 hundredths give 0 and are refused.
    const int64_t size = out100[i] / 100;
    if (size >= 1 && size <= kMaxLayerSize) continue;
    // The report names whichever parameter was actually given for that axis.
    const int parameter = ev.Has(sizeParameters[i][0]) ? sizeParameters[i][0] : sizeParameters[i][1];
    ReportError(engine, kErrorRange, Fatal::kYes, job.CommandName(), job.ParameterName(parameter), size, 1,
                kMaxLayerSize);
    return -1;
  }
  // Filters 25..28 work only with the value 1; other values change nothing.
  if (job.row->op != Op::kResizeNearest && ev.Int(job.row->parameter) != 1) return 0;
  ResizeRegion area;
  // The corners are clamped to ±4 × kMaxLayerSize so the int casts cannot overflow.
  area.x1 = static_cast<int>(std::clamp<int64_t>(job.x1, -kMaxLayerSize * 4, kMaxLayerSize * 4));
  area.y1 = static_cast<int>(std::clamp<int64_t>(job.y1, -kMaxLayerSize * 4, kMaxLayerSize * 4));
  area.x2 = static_cast<int>(std::clamp<int64_t>(job.x2, -kMaxLayerSize * 4, kMaxLayerSize * 4));
  area.y2 = static_cast<int>(std::clamp<int64_t>(job.y2, -kMaxLayerSize * 4, kMaxLayerSize * 4));
  // Source edges in hundredths: the given value, or the rectangle corner × 100, clamped to ±2^40.
  auto hundredths = [&ev](int parameter, int64_t pixels) {
    return std::clamp<int64_t>(ev.Has(parameter) ? ev.Int(parameter) : pixels * 100, -(int64_t{1} << 40),
                               int64_t{1} << 40);
  };
  area.left = hundredths(kLayerProcessSourceLeft, area.x1);
  area.top = hundredths(kLayerProcessSourceTop, area.y1);
  area.right = hundredths(kLayerProcessSourceRight, area.x2);
  area.bottom = hundredths(kLayerProcessSourceBottom, area.y2);
  area.outWidth100 = out100[0];
  area.outHeight100 = out100[1];
  // Output size in whole pixels, already checked to be 1..kMaxLayerSize.
  const int width = static_cast<int>(out100[0] / 100), height = static_cast<int>(out100[1] / 100);

  const Bitmap from = ViewOf(src);
  // Every non-resize operation is listed and does nothing, so each enumerator is handled; only the
  // supersampled filter can fail.
  auto run = [&](const Bitmap& out) {
    switch (job.row->op) {
      case Op::kResizeNearest: ResizeNearest(engine, from, area, out); return true;
      case Op::kResizeBilinear: ResizeBilinear(engine, from, area, out); return true;
      case Op::kResizeCubic: ResizeCubic(from, area, out); return true;
      case Op::kResizeSupersampled:
        if (ResizeSupersampled(engine, from, area, out)) return true;
        ReportError(engine, kErrorFileReadMemory, Fatal::kYes, job.source->name);
        return false;
      case Op::kResizeArea: ResizeArea(engine.imageOps.rows, from, area, out); return true;
      case Op::kRotate: case Op::kSaturation: case Op::kColourBalance: case Op::kSepia: case Op::kBrightness:
      case Op::kThreshold: case Op::kFlip: case Op::kMirror: case Op::kMosaic: case Op::kBlur:
      case Op::kBlurHorizontal: case Op::kBlurVertical: case Op::kShadow: case Op::kAlphaBlur:
      case Op::kBlurRunning: case Op::kScatter: case Op::kWaveHorizontal: case Op::kWaveVertical: case Op::kWave:
      case Op::kTwirl: case Op::kNegative: case Op::kFill: case Op::kFillAlpha: case Op::kFillPixel:
      case Op::kPaste: case Op::kPasteOpacity: case Op::kMix: case Op::kRule: case Op::kKeepDifferences:
      case Op::kKeepMatches: case Op::kTrim: case Op::kMargin: case Op::kCopy: case Op::kCopyPixels:
      case Op::kSwap: case Op::kSwapAll: case Op::kGpuRefresh: case Op::kGpuRender:
        break;
    }
    return true;
  };
  // A GPU-flagged source drawn into a larger destination keeps the
  // destination's buffer and size and fills its top-left part.
  LayerRecord* d = job.Dest(0);
  // All five conditions must hold: a separate destination with pixels, bigger on both axes, and a
  // source whose gpuFlagB is 1.
  if (d && d != &src && src.gpuFlagB == 1 && d->HasPixels() && d->width > width && d->height > height) {
    Touch(engine, job.dest[0]);
    if (!run(ViewOf(*d).Sub(0, 0, width, height))) return -1;
    d->hasAlpha = src.hasAlpha;
    Touch(engine, job.dest[0]);
    return 0;
  }
  // Otherwise the target (destination 1, or the source) gets a new buffer of exactly the output
  // size.
  return IntoNewImage(job, width, height, src.hasAlpha, run);
}

// --- rotation ---------------------------------------------------------------------

int RotateLayer(Job& job) {
  if (job.HasRectangle()) {
    ReportErrorNoArgs(job.engine, kErrorRectangleRotation, Fatal::kYes);
    return -1;
  }
  // Variants other than 1 and 2 leave everything as it is.
  const int64_t variant = job.ev.Int(kLayerProcessRotate);
  if (variant != 1 && variant != 2) return 0;
  LayerRecord& src = job.Src();
  const int64_t degrees = SafeRem(job.value, 360);
  if (degrees == 0) {
    // A zero turn changes nothing in place; it only copies when the result goes to a different
    // layer.
    if (!job.dest[0] || job.Dest(0) == &src) return 0;
    return IntoNewImage(job, src.width, src.height, src.hasAlpha, [&](const Bitmap& out) {
      CopyPixels(ViewOf(src), out);
      return true;
    });
  }
  // Turns by 0 or 180 degrees keep the source's flag; any other angle marks the result as having
  // alpha.
  const uint8_t hasAlpha = degrees % 180 == 0 ? src.hasAlpha : 1;
  // The output always keeps the source's width and height, whatever the angle.
  return IntoNewImage(job, src.width, src.height, hasAlpha, [&](const Bitmap& out) {
    Rotate(ViewOf(src), degrees, static_cast<int>(variant), out);
    return true;
  });
}

// --- operations on the rectangle ------------------------------------------------------

int Colour(Job& job, ColourOp op) {
  const ImageOpRows& rows = job.engine.imageOps.rows;
  return OnRectangle(job, [&](const Bitmap& area) {
    // V is cast to int here; its range was checked against the row in ValueInRange.
    ApplyColour(rows, op, area, static_cast<int>(job.value));
    return true;
  });
}

int Blur(Job& job, BlurPasses passes, BlurChannels channels, bool clearColours) {
  const ImageOpRows& rows = job.engine.imageOps.rows;
  return OnRectangle(job, [&](const Bitmap& area) {
    if (!BoxBlur(rows, area, static_cast<int>(job.value), passes, channels, job.engine.imageOps.scratch,
                 &job.engine)) {
      // A false return from BoxBlur is reported with the source's name and makes the command
      // return -1.
      ReportError(job.engine, kErrorFileReadMemory, Fatal::kYes, job.source->name);
      return false;
    }
    // Shadow blurs only alpha and then sets each colour byte to 0, leaving a black shape with soft
    // edges.
    if (clearColours) {
      for (int y = 0; y < area.height; ++y) {
        uint8_t* row = area.Row(y);
        for (int x = 0; x < area.width; ++x) row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0;
      }
    }
    return true;
  });
}

// An operation that reads the rectangle while it writes: its result goes
// to a scratch image first.
template <class Make>
int ThroughScratch(Job& job, Make&& make) {
  // Unlike OnRectangle, make reads the whole source through offsets, so pixels outside R can feed
  // the result inside R.
  int left, top, width, height;
  if (!RectangleOnLayer(job, left, top, width, height)) return 0;
  LayerRecord& src = job.Src();
  OwnedImage image;
  const std::string& name = job.Target()->name;
  // The scratch image is named after the node it will replace, destination 1 or the source.
  if (!NewImage(job.engine, image, width, height, name)) return -1;
  if (!make(ViewOf(src), left, top, image.View())) return -1;
  if (job.dest[0]) {
    Install(job, job.dest[0], image, src.hasAlpha);
    return 0;
  }
  Touch(job.engine, job.source);
  // The finished result is copied back over R only after make has read all it needs, so no source
  // pixel is read after being overwritten.
  CopyPixels(image.View(), ViewOf(src).Sub(left, top, width, height));
  Touch(job.engine, job.source);
  return 0;
}

// Which way the rows and columns of a wave are shifted.
enum class WaveAxes : uint8_t { kHorizontal, kVertical, kBoth };

int Waves(Job& job, WaveAxes axes) {
  WaveParams wave;
  // Each axis not selected gets amplitude 0; V is the amplitude and V2 the phase.
  wave.horizontal = axes != WaveAxes::kVertical ? job.value : 0;
  wave.vertical = axes != WaveAxes::kHorizontal ? job.value : 0;
  wave.phase = job.value2;
  return ThroughScratch(job, [&](const Bitmap& src, int left, int top, const Bitmap& out) {
    Wave(src, left, top, left + out.width - 1, top + out.height - 1, wave, out);
    return true;
  });
}

int TwirlArea(Job& job) {
  return ThroughScratch(job, [&](const Bitmap& src, int left, int top, const Bitmap& out) {
    if (Twirl(job.engine.imageOps, src, left, top, job.value, out)) return true;
    ReportErrorNoArgs(job.engine, kErrorOutOfMemory, Fatal::kYes);
    return false;
  });
}

int Fill(Job& job) {
  // V as 32 bits; the fill variants read different parts of it.
  const uint32_t v = static_cast<uint32_t>(job.value);
  const bool whole = job.WholeLayer();
  switch (job.row->op) {
    case Op::kFill:
      return OnRectangle(job, [&](const Bitmap& area) {
        // Only the low 24 bits of V are used; the top byte is forced to 255, so this fill is
        // always opaque and keeps the layer's flag.
        FillImage(area, 0xFF000000u | (v & 0xFFFFFFu));
        return true;
      });
    case Op::kFillAlpha: {
      // Only the low byte of V is used, as the new alpha of every pixel in R.
      const uint8_t alpha = static_cast<uint8_t>(v & 0xFF);
      return OnRectangle(
          job,
          [&](const Bitmap& area) {
            FillImageAlpha(area, alpha);
            return true;
          },
          alpha == 0xFF && whole ? 0 : 1);
    }
    case Op::kResizeNearest: case Op::kResizeBilinear: case Op::kResizeCubic: case Op::kResizeSupersampled:
    case Op::kResizeArea: case Op::kRotate: case Op::kSaturation: case Op::kColourBalance: case Op::kSepia:
    case Op::kBrightness: case Op::kThreshold: case Op::kFlip: case Op::kMirror: case Op::kMosaic: case Op::kBlur:
    case Op::kBlurHorizontal: case Op::kBlurVertical: case Op::kShadow: case Op::kAlphaBlur: case Op::kBlurRunning:
    case Op::kScatter: case Op::kWaveHorizontal: case Op::kWaveVertical: case Op::kWave: case Op::kTwirl:
    case Op::kNegative: case Op::kFillPixel: case Op::kPaste: case Op::kPasteOpacity: case Op::kMix: case Op::kRule:
    case Op::kKeepDifferences: case Op::kKeepMatches: case Op::kTrim: case Op::kMargin: case Op::kCopy:
    case Op::kCopyPixels: case Op::kSwap: case Op::kSwapAll: case Op::kGpuRefresh: case Op::kGpuRender:
      break;
  }
  // kFillPixel writes the full 32-bit V, whose top byte is the alpha.
  return OnRectangle(
      job,
      [&](const Bitmap& area) {
        FillImage(area, v);
        return true;
      },
      (v >> 24) == 0xFF && whole ? 0 : 1);
}

// The whole layer as the rectangle (mosaic and scatter refuse rectangles).
int WholeLayerOp(Job& job, ErrorNumber refused, void (*apply)(Job&, const Bitmap&)) {
  // Giving any rectangle parameter is refused with the operation's own error number.
  if (job.HasRectangle()) {
    ReportErrorNoArgs(job.engine, refused, Fatal::kYes);
    return -1;
  }
  return OnRectangle(job, [&](const Bitmap& area) {
    apply(job, area);
    return true;
  });
}

// --- layer onto layer ------------------------------------------------------------------

int NeedDestination(Job& job) {
  ReportError(job.engine, kErrorDestinationNeeded, Fatal::kYes, job.CommandName(),
              job.ParameterName(job.row->parameter));
  return -1;
}

int Placed(Job& job, int64_t pasteX) {
  const Op op = job.row->op;
  // Rule needs 3 destinations, mix 2, the rest 1; the last needed one is written.
  const int needed = op == Op::kRule ? 3 : op == Op::kMix ? 2 : 1;
  for (int i = 0; i < needed; ++i) {
    if (!job.dest[i]) return NeedDestination(job);
  }
  Engine& engine = job.engine;
  LayerRecord& src = job.Src();
  // Pasting a layer onto itself reads a copy.
  OwnedImage copy;
  Bitmap from = ViewOf(src);
  for (int i = 0; i < needed; ++i) {
    // The copy is made once, even when several destinations are the source itself.
    if (job.Dest(i) == &src && copy.bytes.empty()) {
      if (!NewImage(engine, copy, src.width, src.height, job.source->name)) return -1;
      CopyPixels(from, copy.View());
      from = copy.View();
    }
  }
  LayerNode* targetNode = job.dest[needed - 1];
  LayerRecord& target = *targetNode->record;
  Touch(engine, targetNode);
  // The flag is set even when the target has no pixels and nothing else is written.
  target.hasAlpha = 1;
  if (target.HasPixels()) {
    switch (op) {
      case Op::kPaste:
      case Op::kPasteOpacity: {
        // Source opacity clamped to 0..256; 0 pastes nothing.
        const int o = std::clamp<int>(src.opacity, 0, 256);
        if (o == 0) break;
        // pasteX is x1, or the position returned by text drawing in HandleLayerProcess.
        const Placement at = PlaceOnto(src.width, src.height, pasteX, job.y1, target.width, target.height);
        PasteOver(engine.imageOps.rows, engine.compositor.tables.div.data(),
                  op == Op::kPaste ? PasteForm::kUnion : PasteForm::kUnionWithTargetOpacity, from, ViewOf(target), at, o,
                  std::clamp<int>(target.opacity, 0, 256));
        break;
      }
      case Op::kMix: {
        LayerRecord& first = *job.Dest(0);
        if (!first.HasPixels()) break;
        // The placement is limited to the smaller of destination 1 and the target on each axis.
        const Placement at = PlaceOnto(src.width, src.height, pasteX, job.y1, std::min(first.width, target.width),
                                       std::min(first.height, target.height));
        // Weight V + 1 clamped to 0..256, so V 127 gives 128.
        const int w = static_cast<int>(std::clamp<int64_t>(job.value + 1, 0, 256));
        MixInto(from, ViewOf(first), ViewOf(target), at, w);
        break;
      }
      case Op::kRule: {
        LayerRecord& first = *job.Dest(0);
        LayerRecord& rule = *job.Dest(1);
        if (!first.HasPixels() || !rule.HasPixels()) break;
        // Destinations 1 and 2 are read at the source's coordinates: only
        // the part of the source they both cover is placed.
        const int sw = std::min({src.width, first.width, rule.width});
        const int sh = std::min({src.height, first.height, rule.height});
        const Placement at = PlaceOnto(sw, sh, pasteX, job.y1, target.width, target.height);
        int32_t weights[256];
        // V 0 gives progress 256, V 255 gives 1; V2 is clamped into a signed 16-bit range.
        const int progress = 256 - static_cast<int>(std::clamp<int64_t>(job.value, 0, 255));
        BuildTransitionWeights(progress, static_cast<int>(std::clamp<int64_t>(job.value2, -32768, 32767)), 256,
                               weights);
        // A source copy may stand in for a destination that is the source.
        const Bitmap firstView = job.Dest(0) == &src ? from : ViewOf(first);
        const Bitmap ruleView = job.Dest(1) == &src ? from : ViewOf(rule);
        RuleInto(from, firstView, ruleView, ViewOf(target), at, weights, job.value);
        break;
      }
      case Op::kKeepDifferences:
      case Op::kKeepMatches: {
        const Placement at = PlaceOnto(src.width, src.height, pasteX, job.y1, target.width, target.height);
        // Compares the source with the target at the placement and keeps pixels by the chosen
        // form.
        Compare(engine.imageOps.rows,
                op == Op::kKeepDifferences ? CompareForm::kKeepDifferences : CompareForm::kKeepMatches, from,
                ViewOf(target), at);
        break;
      }
      case Op::kResizeNearest: case Op::kResizeBilinear: case Op::kResizeCubic: case Op::kResizeSupersampled:
      case Op::kResizeArea: case Op::kRotate: case Op::kSaturation: case Op::kColourBalance: case Op::kSepia:
      case Op::kBrightness: case Op::kThreshold: case Op::kFlip: case Op::kMirror: case Op::kMosaic:
      case Op::kBlur: case Op::kBlurHorizontal: case Op::kBlurVertical: case Op::kShadow: case Op::kAlphaBlur:
      case Op::kBlurRunning: case Op::kScatter: case Op::kWaveHorizontal: case Op::kWaveVertical: case Op::kWave:
      case Op::kTwirl: case Op::kNegative: case Op::kFill: case Op::kFillAlpha: case Op::kFillPixel:
      case Op::kTrim: case Op::kMargin: case Op::kCopy: case Op::kCopyPixels: case Op::kSwap: case Op::kSwapAll:
      case Op::kGpuRefresh: case Op::kGpuRender:
        break;
    }
  }
  Touch(engine, targetNode);
  return 0;
}

// --- canvas ------------------------------------------------------------------------------

int Trim(Job& job) {
  LayerRecord& src = job.Src();
  int left, top, right, bottom;
  // A layer without a visible pixel has nothing to trim to; it stays.
  if (!OpaqueBounds(ViewOf(src), left, top, right, bottom)) {
    left = 0;
    top = 0;
    right = src.width - 1;
    bottom = src.height - 1;
  }
  const int64_t bits = job.value;
  // Bit 2 trims the left, 1 the right, 8 the top, 4 the bottom: V 3 keeps columns left..right and
  // every row.
  const int x0 = bits & 2 ? left : 0, x1 = bits & 1 ? right : src.width - 1;
  const int y0 = bits & 8 ? top : 0, y1 = bits & 4 ? bottom : src.height - 1;
  // With nothing to trim and no destination the source stays as it is.
  if (!job.dest[0] && x0 == 0 && y0 == 0 && x1 == src.width - 1 && y1 == src.height - 1) return 0;
  return IntoNewImage(job, x1 - x0 + 1, y1 - y0 + 1, src.hasAlpha, [&](const Bitmap& out) {
    CopyPixels(ViewOf(src).Sub(x0, y0, out.width, out.height), out);
    return true;
  });
}

int Margin(Job& job) {
  LayerRecord& src = job.Src();
  Evaluator& ev = job.ev;
  // Margins not given are 0.
  const int64_t left = ev.Int(kLayerProcessX1), right = ev.Int(kLayerProcessX2);
  const int64_t top = ev.Int(kLayerProcessY1), bottom = ev.Int(kLayerProcessY2);
  const int64_t width = WrapAdd(WrapAdd(src.width, left), right);
  const int64_t height = WrapAdd(WrapAdd(src.height, top), bottom);
  // Refuses a canvas that would not be positive, or any margin above 2^32 in size.
  if (width <= 0 || height <= 0 || std::abs(left) > (int64_t{1} << 32) || std::abs(right) > (int64_t{1} << 32) ||
      std::abs(top) > (int64_t{1} << 32) || std::abs(bottom) > (int64_t{1} << 32)) {
    ShowSystemMessage(job.engine, kBadCanvasText);
    return -1;
  }
  // A canvas that grows on any side gets the alpha flag, since its new border is transparent.
  const bool grows = left > 0 || right > 0 || top > 0 || bottom > 0;
  return IntoNewImage(job, static_cast<int>(std::min<int64_t>(width, kMaxLayerSize + 1)),
                      static_cast<int>(std::min<int64_t>(height, kMaxLayerSize + 1)), grows ? 1 : src.hasAlpha,
                      [&](const Bitmap& out) {
                        // The border is mid grey with alpha 0.
                        FillImage(out, 0x00808080u);
                        // A negative margin crops: left -10 drops the source's first 10 columns.
                        const Placement at = PlaceOnto(src.width, src.height, left, top, out.width, out.height);
                        if (at.width > 0) {
                          CopyPixels(ViewOf(src).Sub(at.srcX, at.srcY, at.width, at.height),
                                     out.Sub(at.dstX, at.dstY, at.width, at.height));
                        }
                        return true;
                      });
}

// --- copy and swap ---------------------------------------------------------------------------

// Everything a layer shows and stores except its pixels, its size, its
// place in the tree and the compositor's marks.
void CopyAttributes(const LayerRecord& from, LayerRecord& to) {
  to.ruleLayerName = from.ruleLayerName;
  to.userValueA = from.userValueA;
  to.userValueB = from.userValueB;
  to.x = from.x;
  to.y = from.y;
  to.opacity = from.opacity;
  to.ruleProgress = from.ruleProgress;
  to.ruleVagueness = from.ruleVagueness;
  to.hasAlpha = from.hasAlpha;
  to.blendMode = from.blendMode;
  to.visible = from.visible;
  to.pendingVisible = from.pendingVisible;
  to.pendingVisibleSet = from.pendingVisibleSet;
  to.pendingOpacity = from.pendingOpacity;
  to.pendingOpacitySet = from.pendingOpacitySet;
  to.gpuFlagB = from.gpuFlagB;
  to.tileCountX = from.tileCountX;
  to.tileCountY = from.tileCountY;
  to.tileWidths = from.tileWidths;
  to.tileHeights = from.tileHeights;
  to.xHundredths = from.xHundredths;
  to.yHundredths = from.yHundredths;
  to.scaleX = from.scaleX;
  to.scaleY = from.scaleY;
  to.originX = from.originX;
  to.originY = from.originY;
  to.viewOffsetX = from.viewOffsetX;
  to.viewOffsetY = from.viewOffsetY;
  to.userValueC = from.userValueC;
  to.yaw = from.yaw;
  to.pitch = from.pitch;
  to.roll = from.roll;
  to.effectLevel = from.effectLevel;
  to.tintColour = from.tintColour;
  to.userFlag = from.userFlag;
  to.secondLayerName = from.secondLayerName;
  to.secondLayerLevel = from.secondLayerLevel;
  to.sourceName = from.sourceName;
  to.playerFactor1 = from.playerFactor1;
  to.playerFactor2 = from.playerFactor2;
  to.playerFactor3 = from.playerFactor3;
  to.playerSwitch = from.playerSwitch;
  to.blendTimelineLevel = from.blendTimelineLevel;
}

// An E-mote layer's player moves with the copy.
void MovePlayer(Job& job, LayerRecord& src, LayerRecord& dst) {
  // Only a layer in texture mode 2 with a player hands it over, and never to itself.
  if (src.textureMode != 2 || src.emotePlayer == 0 || &src == &dst) return;
  dst.textureMode = 2;
  dst.emotePlayer = src.emotePlayer;  // a player dst had is replaced
  dst.sourceName = src.sourceName;
  // The source drops back to mode 1 with no player and no source name.
  src.textureMode = 1;
  src.emotePlayer = 0;
  src.sourceName.clear();
  // For copy_pixels the factors move and the source's are reset; copy has already copied them
  // through CopyAttributes.
  if (job.row->op == Op::kCopyPixels) {
    dst.playerFactor1 = src.playerFactor1;
    dst.playerFactor2 = src.playerFactor2;
    dst.playerFactor3 = src.playerFactor3;
    dst.playerSwitch = src.playerSwitch;
    src.playerFactor1 = src.playerFactor2 = src.playerFactor3 = 1.0f;
    src.playerSwitch = 1;
  }
}

int Copy(Job& job) {
  if (!job.dest[0]) {
    ReportErrorNoArgs(job.engine, kErrorCopyDestination, Fatal::kYes);
    return -1;
  }
  LayerRecord& src = job.Src();
  LayerRecord& dst = *job.Dest(0);
  int left, top, width, height;
  // A rectangle off the layer copies no pixels, but attributes and the player are still handled.
  if (RectangleOnLayer(job, left, top, width, height)) {
    OwnedImage image;
    if (!NewImage(job.engine, image, width, height, job.dest[0]->name)) return -1;
    CopyPixels(ViewOf(src).Sub(left, top, width, height), image.View());
    Install(job, job.dest[0], image, src.hasAlpha);
  }
  Touch(job.engine, job.dest[0]);
  // Attributes are copied only for copy (64), and skipped when both nodes share one record.
  if (job.row->op == Op::kCopy && &dst != &src) CopyAttributes(src, dst);
  MovePlayer(job, src, dst);
  Touch(job.engine, job.dest[0]);
  return 0;
}

int Swap(Job& job) {
  if (job.HasRectangle()) {
    ReportErrorNoArgs(job.engine, kErrorRectangleSwap, Fatal::kYes);
    return -1;
  }
  if (!job.dest[0]) {
    ReportErrorNoArgs(job.engine, kErrorSwapDestination, Fatal::kYes);
    return -1;
  }
  LayerNode* a = job.source;
  LayerNode* b = job.dest[0];
  // A swap with itself changes nothing.
  if (a == b) return 0;
  Touch(job.engine, a);
  Touch(job.engine, b);
  // Names and order keys trade places, so each name leads to the other node, which takes the
  // other's place in the order.
  std::swap(a->name, b->name);
  ++job.engine.layers.shapeChanges;  // the names now lead to the other nodes
  a->nameHash = NodeNameHash(a->name, a->isGroup);
  b->nameHash = NodeNameHash(b->name, b->isGroup);
  // Both keys are read before either move, so the second move does not see the first one's result.
  const int64_t keyA = a->orderKey, keyB = b->orderKey;
  MoveLayer(job.engine, a, keyB);
  MoveLayer(job.engine, b, keyA);
  LayerRecord& ra = *a->record;
  LayerRecord& rb = *b->record;
  // Two nodes can share one record; then swapping its fields would undo itself and is skipped.
  if (&ra != &rb) {
    std::swap(ra.x, rb.x);
    std::swap(ra.y, rb.y);
    std::swap(ra.xHundredths, rb.xHundredths);
    std::swap(ra.yHundredths, rb.yHundredths);
    // swap_all also trades visibility, opacity, rule settings and blend mode; swap trades only the
    // position.
    if (job.row->op == Op::kSwapAll) {
      std::swap(ra.visible, rb.visible);
      std::swap(ra.opacity, rb.opacity);
      std::swap(ra.ruleProgress, rb.ruleProgress);
      std::swap(ra.ruleVagueness, rb.ruleVagueness);
      std::swap(ra.blendMode, rb.blendMode);
    }
  }
  Touch(job.engine, a);
  Touch(job.engine, b);
  return 0;
}

// --- the operation ------------------------------------------------------------------------------

int Run(Job& job, int64_t pasteX) {
  switch (job.row->op) {
    case Op::kResizeNearest:
    case Op::kResizeBilinear:
    case Op::kResizeCubic:
    case Op::kResizeSupersampled:
    case Op::kResizeArea: return Resize(job);
    case Op::kRotate: return RotateLayer(job);
    case Op::kSaturation: return Colour(job, ColourOp::kSaturation);
    case Op::kColourBalance: return Colour(job, ColourOp::kColourBalance);
    case Op::kSepia: return Colour(job, ColourOp::kSepia);
    case Op::kBrightness: return Colour(job, ColourOp::kBrightness);
    case Op::kThreshold: return Colour(job, ColourOp::kThreshold);
    case Op::kNegative: return Colour(job, ColourOp::kNegative);
    case Op::kFlip:
      return OnRectangle(job, [](const Bitmap& area) {
        FlipVertical(area);
        return true;
      });
    case Op::kMirror:
      return OnRectangle(job, [](const Bitmap& area) {
        MirrorHorizontal(area);
        return true;
      });
    case Op::kMosaic:
      return WholeLayerOp(job, kErrorRectangleMosaic,
                          [](Job& j, const Bitmap& area) { Mosaic(area, static_cast<int>(j.value)); });
    case Op::kScatter:
      return WholeLayerOp(job, kErrorRectangleScatter, [](Job& j, const Bitmap& area) {
        ImageOpsState& state = j.engine.imageOps;
        // The scatter generator is seeded once, from the process start time, on its first use.
        if (!state.randSeeded) {
          state.randState = static_cast<uint32_t>(j.engine.process.startTime);
          state.randSeeded = true;
        }
        Scatter(state, area, static_cast<int>(j.value));
      });
    case Op::kBlur:
    case Op::kBlurRunning:
    case Op::kBlurHorizontal:
    case Op::kBlurVertical: {
      const BlurPasses passes = job.row->op == Op::kBlurHorizontal ? BlurPasses::kHorizontal
                                : job.row->op == Op::kBlurVertical ? BlurPasses::kVertical
                                                                   : BlurPasses::kBoth;
      // The alpha channel is blurred only when the layer has alpha; otherwise only the colours
      // are.
      return Blur(job, passes, job.Src().hasAlpha ? BlurChannels::kAll : BlurChannels::kColour, false);
    }
    case Op::kShadow: return Blur(job, BlurPasses::kBoth, BlurChannels::kAlpha, true);
    case Op::kAlphaBlur: return Blur(job, BlurPasses::kBoth, BlurChannels::kAlpha, false);
    case Op::kWaveHorizontal: return Waves(job, WaveAxes::kHorizontal);
    case Op::kWaveVertical: return Waves(job, WaveAxes::kVertical);
    case Op::kWave: return Waves(job, WaveAxes::kBoth);
    case Op::kTwirl: return TwirlArea(job);
    case Op::kFill:
    case Op::kFillAlpha:
    case Op::kFillPixel: return Fill(job);
    case Op::kPaste:
    case Op::kPasteOpacity:
    case Op::kMix:
    case Op::kRule:
    case Op::kKeepDifferences:
    case Op::kKeepMatches: return Placed(job, pasteX);
    case Op::kTrim: return Trim(job);
    case Op::kMargin: return Margin(job);
    case Op::kCopy:
    case Op::kCopyPixels: return Copy(job);
    case Op::kSwap:
    case Op::kSwapAll: return Swap(job);
    case Op::kGpuRefresh:
    case Op::kGpuRender:
      // Carried out by the GPU renderer, which this engine does not have:
      // the arguments are checked and nothing changes.
      return 0;
  }
  return 0;
}

const OpRow* FirstPresent(Evaluator& ev, const OpRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // First match in table order wins.
    if (ev.Has(rows[i].parameter)) return &rows[i];
  }
  return nullptr;
}

// Finds or makes destination i; -1 after a report, 0 otherwise.
int ResolveDestination(Job& job, int i) {
  Engine& engine = job.engine;
  // A destination not given is left null without error.
  if (!job.ev.Has(kDestinationNames[i])) return 0;
  std::string path;
  const int kind = NormaliseName(engine, path, NameWithNumber(job.ev, kDestinationNames[i], kDestinationNumbers[i]),
                                 engine.variables.layerBasePath, Spaces::kRefused);
  if (kind < 0) return -1;
  // Kind 1 means the name was written as a layer set, which a destination cannot be.
  if (kind == 1) {
    ReportErrorNoArgs(engine, kErrorImageOnSet, Fatal::kYes);
    return -1;
  }
  LayerNode* node = FindLayer(engine, path, NodeKind::kLeaf);
  // A missing destination is created as a leaf with order key 1.
  if (!node) node = CreateLayer(engine, path, 1);
  if (!node) return -1;
  // A node without a record is treated as not given.
  if (!node->record) return 0;
  job.dest[i] = node;
  return 0;
}

}  // namespace

int HandleLayerProcess(Engine& engine) {
  if (FetchArguments(engine, Opcode::LAYER_PROCESS) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  // The image-op kernels are chosen on first use.
  if (!engine.imageOps.rowsChosen) SelectImageOpKernels(engine);

  std::string path;
  const int kind = NormaliseName(engine, path, NameWithNumber(ev, kLayerProcessName, kLayerProcessNumber),
                                 engine.variables.layerBasePath, Spaces::kRefused);
  if (kind < 0) return -1;
  LayerNode* source = FindLayer(engine, path, kind == 1 ? NodeKind::kGroup : NodeKind::kLeaf);
  // A missing source, or one without pixels, ends the command without error.
  if (!source || !source->record || !source->record->HasPixels()) return 0;

  Job job{engine, ev, source};
  if (!ValueOf(engine, kLayerProcessValue, job.value) || !ValueOf(engine, kLayerProcessValue2, job.value2)) return -1;
  for (int i = 0; i < 3; ++i) {
    if (ResolveDestination(job, i) != 0) return -1;
  }

  job.row = FirstPresent(ev, kFirstOps, std::size(kFirstOps));
  // Starts at x1; text drawing may move it to where the text ended.
  int64_t pasteX = ev.Int(kLayerProcessX1);
  if (!job.row) {
    ImageOpsState& state = engine.imageOps;
    if (ev.Has(kLayerProcessTextStyle)) {
      const int64_t slot = ev.Int(kLayerProcessTextStyle);
      // A text style outside 0..kTextStyleSlots - 1 is refused.
      if (slot < 0 || slot >= kTextStyleSlots) {
        ReportError(engine, kErrorRange, Fatal::kYes, job.CommandName(), job.ParameterName(kLayerProcessTextStyle),
                    slot, 0, kTextStyleSlots - 1);
        return -1;
      }
      state.textStyleSlot = static_cast<int>(slot);
    }
    const bool drawText = ev.Has(kLayerProcessDrawText);
    if (drawText) {
      if (!ev.Has(kLayerProcessText)) {
        Trace(engine, "LAYER_PROCESS: draw_text without a text");
        return -1;
      }
      Touch(engine, source);
      // The text is drawn into the source before any placed operation, which then starts at the
      // returned x.
      pasteX = DrawTextIntoLayer(engine, *source->record, state.textStyleSlot, ev.TextOf(kLayerProcessText), pasteX,
                                 ev.Int(kLayerProcessY1), job.value);
      Touch(engine, source);
    }
    job.row = FirstPresent(ev, kPlacedOps, std::size(kPlacedOps));
    if (!job.row) {
      // With neither text nor a placed operation the style slot falls back to 0; after drawn text
      // it is kept.
      if (!drawText) state.textStyleSlot = 0;
      return 0;
    }
  }

  if (!ValueInRange(job)) return -1;
  const LayerRecord& src = *source->record;
  // x1 and y1 are not clamped here; RectangleOnLayer cuts them at 0 for operations on R.
  job.x1 = ev.Int(kLayerProcessX1);
  job.y1 = ev.Int(kLayerProcessY1);
  // Absent x2 and y2 default to the layer's last column and row.
  job.x2 = ev.Has(kLayerProcessX2) ? ev.Int(kLayerProcessX2) : src.width - 1;
  job.y2 = ev.Has(kLayerProcessY2) ? ev.Int(kLayerProcessY2) : src.height - 1;
  // kFree rows keep x2 and y2 as given; all others clamp them onto the layer.
  if (job.row->rect != RectUse::kFree) {
    job.x2 = std::clamp<int64_t>(job.x2, 0, src.width - 1);
    job.y2 = std::clamp<int64_t>(job.y2, 0, src.height - 1);
  }
  return Run(job, pasteX);
}

}  // namespace korvas
