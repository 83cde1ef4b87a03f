/*
 * Brings each game window's root layer to the screen and writes PNG screenshots. ReadPresentSource
 * turns the root layer's record into a PresentSource with its pixels, position and changed area.
 * PresentWindow then either paints a window black once it stops showing, skips it when nothing
 * changed, or hands it to Blit, which runs under the display lock. Extra windows are presented
 * unscaled at their layer's position. The main window is centred in full screen or a maximized
 * mode with black bars around it, and is presented straight from the layer buffer or resampled
 * into the display's scratch frame. Screenshots save the main window's last presented frame for
 * the frame numbers the options list.
 */
#include "shell/presentation.h"

#include <algorithm>
#include <cstdio>

#include "core/engine.h"
#include "formats/png_write.h"
#include "graphics/image_ops.h"
#include "graphics/layer.h"
#include "shell/windows.h"

namespace korvas {
namespace {

// PaintBlack sends a black strip of at most this many rows at a time.
constexpr int kBlackStripRows = 16;

bool Empty(const Rect& r) { return r.width <= 0 || r.height <= 0; }

FrameView ViewOf(const PixelSource& p) { return {p.pixels, p.width, p.height, p.stride}; }

// The black bars around the view in the client area of `mode` size.
void PaintBars(Engine& engine, WindowId window, const DisplayState& d) {
  const int left = d.viewLeft, top = d.viewTop;
  // The top and bottom bars span the full mode width, while the side bars cover only the band
  // between them, clamped to the mode. With a 1920x1080 mode and a 1280x960 view centred at (320,
  // 60), the bars are 1920x60 at the top and at row 1020, and 320x960 at columns 0 and 1600.
  const int right = left + d.view.width, bottom = top + d.view.height;
  const int mw = d.mode.width, mh = d.mode.height;
  if (top > 0) PaintBlack(engine, window, {0, 0, mw, top});
  if (bottom < mh) PaintBlack(engine, window, {0, bottom, mw, mh - bottom});
  const int bandTop = std::max(top, 0), bandBottom = std::min(bottom, mh);
  if (left > 0) PaintBlack(engine, window, {0, bandTop, left, bandBottom - bandTop});
  if (right < mw) PaintBlack(engine, window, {right, bandTop, mw - right, bandBottom - bandTop});
}

// The scratch frame as a target of the view size; empty when a view could
// not be given one (the error was reported).
PixelTarget ScratchTarget(DisplayState& d) {
  const size_t w = static_cast<size_t>(d.view.width), h = static_cast<size_t>(d.view.height);
  // The scratch buffer must hold the view's pixels plus one more row and 4 bytes; a smaller buffer
  // yields an empty target and nothing is drawn.
  if (d.scratchFrame.size() < w * 4 + w * 4 * h + 4) return {};
  return {d.scratchFrame.data(), d.view.width, d.view.height, d.view.width * 4};
}

void PresentScratch(Engine& engine, WindowId window, const PixelTarget& scratch, int x, int y) {
  FrameView frame{scratch.pixels, scratch.width, scratch.height, scratch.stride};
  engine.platform.Present(window, frame, {0, 0, scratch.width, scratch.height}, {x, y, scratch.width, scratch.height});
}

enum class Resampler { kNearest, kBilinear };

void Scale(Engine& engine, Resampler how, const PixelTarget& scratch, const PixelSource& root) {
  switch (how) {
    case Resampler::kNearest:
      // The last two arguments are inclusive edges, so the whole root image is resampled.
      ResampleNearest(engine, scratch, root, 0, 0, root.width - 1, root.height - 1);
      return;
    case Resampler::kBilinear:
      ResampleBilinear(engine, ResampleRows(engine), scratch, root, WholeImageSpan(root, scratch));
      return;
  }
}

void Blit(Engine& engine, int index, const PresentSource& source, bool whole) {
  // Once the run is quitting, nothing more is presented.
  if (engine.run.quit) return;
  // An empty changed area is skipped unless a whole repaint is asked for.
  if (Empty(source.dirty) && !whole) return;
  WindowSystem& ws = engine.windows;
  DisplayState& d = ws.display;
  const GameWindow& w = ws.slots[static_cast<size_t>(index)];
  const PixelSource root{source.pixels, source.width, source.height, source.stride};
  const Rect wholeRoot{0, 0, root.width, root.height};
  // The display lock covers the view geometry, the bar flag and the scratch frame until the
  // present is done.
  std::lock_guard lock(d.lock);
  if (d.view.width <= 0 || d.view.height <= 0) return;

  if (index != 0) {
    // Windows other than the main one are never scaled or barred; they are placed at the root
    // layer's x and y.
    engine.platform.Present(w.handle, ViewOf(root), wholeRoot, {source.x, source.y, root.width, root.height});
    return;
  }

  const bool sameSize = d.view.width == root.width && d.view.height == root.height;
  if (d.fullScreen || d.maximizedMode) {
    // The view is centred in the mode: a 1280-wide view in a 1920-wide mode starts at x 320.
    d.viewLeft = (d.mode.width - d.view.width) / 2;
    d.viewTop = (d.mode.height - d.view.height) / 2;
    // The exchange clears the pending flag even when only `whole` triggered the bars.
    if (d.barsPending.exchange(false) || whole) PaintBars(engine, w.handle, d);
    const bool maximizedWindowed = d.maximizedMode && !d.fullScreen;
    Resampler how = Resampler::kNearest;
    // A maximized window that is not full screen is always resampled bilinearly, even when the
    // sizes are equal.
    if ((d.scalingMode != ScalingMode::kNone && d.smoothing == 1) || maximizedWindowed) {
      how = Resampler::kBilinear;
    } else if (sameSize) {
      // Unscaled: straight from the layer buffer.
      engine.platform.Present(w.handle, ViewOf(root), wholeRoot, {d.viewLeft, d.viewTop, root.width, root.height});
      return;
    }
    PixelTarget scratch = ScratchTarget(d);
    // Without a scratch frame of the view's size, this frame is not presented.
    if (!scratch.pixels) return;
    Scale(engine, how, scratch, root);
    PresentScratch(engine, w.handle, scratch, d.viewLeft, d.viewTop);
    return;
  }

  // Windowed presentation has no bars, so the offsets are zeroed; the pop-up position subtracts
  // them as well.
  d.viewLeft = 0;
  d.viewTop = 0;
  if (sameSize) {
    // A 1:1 resample is a copy, so any dirty area presents the layer
    // buffer itself.
    engine.platform.Present(w.handle, ViewOf(root), wholeRoot, {source.x, source.y, root.width, root.height});
    return;
  }
  PixelTarget scratch = ScratchTarget(d);
  if (!scratch.pixels) return;
  // In a window only the smoothing setting chooses the resampler; the scaling mode is not
  // consulted.
  Scale(engine, d.smoothing == 1 ? Resampler::kBilinear : Resampler::kNearest, scratch, root);
  PresentScratch(engine, w.handle, scratch, 0, 0);
}

}  // namespace

PresentSource ReadPresentSource(Engine& engine, int index) {
  PresentSource source;
  const GameWindow& w = engine.windows.slots[static_cast<size_t>(index)];
  // Without a root layer, the default-constructed source is returned.
  if (w.layerSet == nullptr || !w.layerSet->record) return source;
  const LayerRecord& root = *w.layerSet->record;
  // A source counts as visible only when the layer is visible and actually has pixels.
  source.visible = root.visible != 0 && root.HasPixels();
  source.needsPresent = root.needsCompose != 0;
  source.pixels = root.pixels.data();
  source.x = static_cast<int>(root.x);
  source.y = static_cast<int>(root.y);
  source.width = root.width;
  source.height = root.height;
  source.stride = root.width * 4;
  // The area the compositor changed since the last present (inclusive
  // edges); before any compose, the area marked dirty.
  LayerRect changed = root.updateRect;
  // When nothing was composed, the area marked dirty is used instead. With neither, {0, 0, -1, -1}
  // becomes a 0x0 area, which Blit skips unless a whole repaint is asked for.
  if (changed.right < changed.left || changed.bottom < changed.top) {
    changed = root.dirtyValid ? root.dirtyRect : LayerRect{0, 0, -1, -1};
  }
  // The edges are inclusive: left 10 and right 19 give a width of 10.
  source.dirty = {static_cast<int>(changed.left), static_cast<int>(changed.top),
                  static_cast<int>(changed.right - changed.left + 1), static_cast<int>(changed.bottom - changed.top + 1)};
  return source;
}

bool PresentGameWindow(Engine& engine, int index) {
  return PresentWindow(engine, index, ReadPresentSource(engine, index));
}

bool PresentWindow(Engine& engine, int index, const PresentSource& source) {
  WindowSystem& ws = engine.windows;
  GameWindow& w = ws.slots[static_cast<size_t>(index)];
  // Every path returns the quit flag, never whether anything was drawn.
  if (ws.exists[static_cast<size_t>(index)] != 1 || w.handle == kNoWindow) return engine.run.quit;
  // The repaint request is consumed on every call, even when the window is then blanked or
  // skipped.
  const bool repaint = w.repaintPending.exchange(false);
  if (!w.visible || !source.visible || source.pixels == nullptr) {
    // Blacking out happens once, on the change from shown to hidden. A 638-wide canvas blanks 640
    // columns, and a 640-wide one blanks 644.
    if (w.shown) {
      // The canvas area (its width rounded up past a multiple of 4), and
      // the whole client where the picture was shown larger than that.
      w.shown = false;
      const Rect client = engine.platform.WindowClientRect(w.handle);
      PaintBlack(engine, w.handle,
                 {0, 0, std::max((w.width & ~3) + 4, client.width), std::max(w.height, client.height)});
    }
    return engine.run.quit;
  }
  // When nothing was composed and no repaint is pending, the window keeps what it shows.
  if (!source.needsPresent && !repaint) return engine.run.quit;
  w.shown = true;
  // A pending repaint makes Blit redraw the whole picture, including the bars.
  Blit(engine, index, source, repaint);
  return engine.run.quit;
}

void PaintBlack(Engine& engine, WindowId window, Rect area) {
  if (Empty(area)) return;
  std::vector<uint8_t>& strip = engine.windows.presenter.blackStrip;
  const size_t need = static_cast<size_t>(area.width) * 4 * kBlackStripRows;
  // The strip is grown and zero-filled only when it is too small for this width; otherwise it is
  // reused as it is.
  if (strip.size() < need) strip.assign(need, 0);
  FrameView frame{strip.data(), area.width, kBlackStripRows, area.width * 4};
  // A 40-row area goes out as strips of 16, 16 and 8 rows.
  for (int row = 0; row < area.height; row += kBlackStripRows) {
    const int rows = std::min(kBlackStripRows, area.height - row);
    engine.platform.Present(window, frame, {0, 0, area.width, rows}, {area.x, area.y + row, area.width, rows});
  }
}

bool WriteScreenshot(Engine& engine, const std::string& path) {
  const GameWindow& main = engine.windows.slots[0];
  CapturedFrame frame = engine.platform.LastPresentedFrame(main.handle);
  // When the platform holds no presented frame, a black image of the main window's size is written
  // instead.
  if (frame.width == 0) {
    frame.width = main.width;
    frame.height = main.height;
    frame.bgra.assign(static_cast<size_t>(frame.width) * frame.height * 4, 0);
  }
  return WritePng(path, frame.bgra.data(), frame.width, frame.height, frame.width * 4, false);
}

void WriteFrameScreenshots(Engine& engine) {
  const uint64_t frame = engine.run.frameCounter;
  for (const FrameScreenshot& shot : engine.options.frameScreenshots) {
    // Only entries whose frame equals the current frame counter are written, and several entries
    // may share a frame.
    if (static_cast<uint64_t>(shot.frame) != frame) continue;
    if (!WriteScreenshot(engine, shot.path)) {
      std::fprintf(stderr, "korvas: cannot write the screenshot %s\n", shot.path.c_str());
    }
  }
}

void ReportMissedFrameScreenshots(const Engine& engine) {
  const uint64_t frame = engine.run.frameCounter;
  for (const FrameScreenshot& shot : engine.options.frameScreenshots) {
    // Entries whose frame is at or before the last frame step are not reported; every later one
    // is.
    if (static_cast<uint64_t>(shot.frame) <= frame) continue;
    std::fprintf(stderr, "korvas: the run ended after frame step %llu: no screenshot at frame %lld (%s)\n",
                 static_cast<unsigned long long>(frame), static_cast<long long>(shot.frame), shot.path.c_str());
  }
}

}  // namespace korvas
