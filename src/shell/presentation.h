// Software presentation: the composed picture of each game window, scaled
// to the view and put on the window.
//
// Every frame the compositor leaves each window's picture in the canvas of
// the window's root layer set. Presenting decides where in the client area
// it goes and at what size, scales it on the CPU (the platform only copies
// rectangles of equal size) and hands it to `Platform::Present`:
//
//   sub window                      the canvas 1:1 at the root's position
//   windowed main window, view ==   the canvas 1:1, straight from the layer
//     canvas size                   buffer (no copy)
//   windowed main window, resized   scaled to the scratch frame at the view
//                                   size (bilinear or nearest), at (0, 0)
//   full screen, maximized          scaled to the scratch frame and put at
//                                   the view offset, black bars around it
//
// A hidden window, or one whose layer set is gone or hidden, is blanked once
// and then left alone until something is shown again.
//
// The picture's source is read through `ReadPresentSource`, the one place
// that knows the layer record; everything else works on `PresentSource`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/resample.h"
#include "platform/platform.h"

namespace korvas {

struct Engine;

// What presentation needs from a window's root layer set.
struct PresentSource {
  bool visible = false;       // a layer set is attached and its root is shown
  bool needsPresent = false;  // the picture changed since the last present
  const uint8_t* pixels = nullptr;  // BGRA, rows top-down, a spare row behind
  int x = 0, y = 0;           // the root's position
  int width = 0, height = 0;
  int stride = 0;
  Rect dirty;                 // the changed area; empty: nothing changed
};

struct Presenter {
  std::vector<uint8_t> blackStrip;  // rows of black for bars and blanking
};

// The root layer set of window `index` as presentation sees it.
PresentSource ReadPresentSource(Engine& engine, int index);

// Presents game window `index` from its layer set; true asks the engine to end.
bool PresentGameWindow(Engine& engine, int index);
// The same from a given source.
bool PresentWindow(Engine& engine, int index, const PresentSource& source);

// Paints a rectangle of a window's client area black.
void PaintBlack(Engine& engine, WindowId window, Rect area);

// `--screenshot`: the main window's client area as it was last presented,
// as PNG (black at the game size when nothing was presented). False when
// the file cannot be written.
bool WriteScreenshot(Engine& engine, const std::string& path);
// `--screenshot-at`: the pictures due after the frame step just ended,
// each as `WriteScreenshot` writes it (a file that cannot be written is
// said on stderr).
void WriteFrameScreenshots(Engine& engine);
// The `--screenshot-at` pictures of frames the run never reached, said on
// stderr at its end.
void ReportMissedFrameScreenshots(const Engine& engine);

}  // namespace korvas
