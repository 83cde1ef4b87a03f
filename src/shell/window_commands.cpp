// The window commands: WINDOW, WINDOW_HIDE, WINDOW_GET, CURSOR and
// SYSTEM_SET.
//
//   WINDOW window=1 title="Map" width=320 height=240 x=40 y=40
//   WINDOW window=0 menu="bar/" fullscreen=1
//   WINDOW_GET window=1 result=w width=1
//   CURSOR mode=1 delay=3000 shape=11
//   SYSTEM_SET width=1280 height=720 clock2=0
#include <algorithm>

#include "base/text_codec.h"
#include "core/command_support.h"
#include "core/engine.h"
#include "graphics/layer.h"
#include "shell/frame_pacer.h"
#include "shell/input.h"
#include "shell/menus.h"
#include "shell/windows.h"
#include "storage/file_sources.h"

namespace korvas {
namespace {

// Canvas side used for a new sub window when WINDOW gives no canvas width or height, as in `WINDOW
// window=1 title="Map"` making a 128x128 canvas.
constexpr int64_t kDefaultSubWindowSide = 128;
// Cap on the one-row rectangles ApplyShape collects; the shape is refused when the 2000th would be
// needed.
constexpr size_t kMaxShapeRects = 1999;
// Shown in a system message and passed as the failure text when WINDOW names a layer set without
// pixels or with a zero side; the run then ends.
constexpr const char* kEmptyLayerSet = "サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。";

// Saturates a script's 64-bit value into int32: 5000000000 becomes INT32_MAX and -5000000000
// becomes INT32_MIN, so casts never wrap.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Sub windows always count as windowed; the main window only when it is neither full screen nor in
// maximized mode, since in those states the system sets its client size.
bool Windowed(const Engine& engine, int index) {
  const DisplayState& d = engine.windows.display;
  return index != 0 || (!d.fullScreen && !d.maximizedMode);
}

// A layer a window command names, as a node; null after a report or when
// the name names none (`missing` then holds its path).
LayerNode* NamedLayer(Engine& engine, std::string_view name, NodeKind kind, std::string& path, int& status) {
  // A negative status means NormaliseName has already reported, so the caller must stop without a
  // second report; a non-negative status with a null result is a name that resolves but matches no
  // layer.
  status = NormaliseName(engine, path, name, engine.variables.layerBasePath, Spaces::kRefused);
  if (status < 0) return nullptr;
  return FindLayer(engine, path, kind);
}

// Which client side the script gave; ApplyClientSize derives the other one.
enum class Side : uint8_t { kWidth, kHeight };

// Client width (parameter 9) or height (10) with the other side in the
// canvas's aspect, limited to the desktop.
void ApplyClientSize(Engine& engine, int index, Side given, int64_t value) {
  WindowSystem& ws = engine.windows;
  GameWindow& w = ws.slots[static_cast<size_t>(index)];
  // A zero canvas side would divide by zero below, so the call does nothing then, and also when
  // the main window is full screen or maximized.
  if (!Windowed(engine, index) || w.width <= 0 || w.height <= 0) return;
  int64_t width, height;
  if (given == Side::kWidth) {
    width = std::clamp<int64_t>(value, 1, std::max(ws.desktopWidth, 1));
    // With a 320x240 canvas and width=640 the height becomes 640*240/320 = 480; integer division
    // rounds down and the result is at least 1.
    height = std::max<int64_t>(1, width * w.height / w.width);
  } else {
    height = std::clamp<int64_t>(value, 1, std::max(ws.desktopHeight, 1));
    width = std::max<int64_t>(1, height * w.width / w.height);
  }
  const ViewSize size{static_cast<int>(width), static_cast<int>(height)};
  if (index == 0) {
    // The main window goes through SetMainWindowView so the view and scratch frame follow the new
    // client size, not just the platform window.
    SetMainWindowView(engine, size, NativeSize::kFollow);
  } else {
    engine.platform.SetWindowClientSize(w.handle, size.width, size.height);
  }
}

// Canvas size (parameters 7 and 8): the window grows or shrinks by the
// change and keeps its place.
void ApplyCanvasSize(Engine& engine, int index, int32_t width, int32_t height) {
  GameWindow& w = engine.windows.slots[static_cast<size_t>(index)];
  if (!Windowed(engine, index) || width <= 0 || height <= 0) return;
  // Same size: nothing is resized and no dirty rectangle is set.
  if (width == w.width && height == w.height) return;
  // The client grows by the canvas change, not to the canvas size: canvas 320x240 to 400x240 in a
  // 640x480 client gives dw=80 and a 720x480 client, so any scaling the user made is kept.
  const int dw = width - w.width, dh = height - w.height;
  w.width = width;
  w.height = height;
  // The whole new canvas is marked dirty because its old contents no longer match its size.
  w.dirtyRect = {0, 0, width, height};
  if (index == 0) {
    const DisplayState& d = engine.windows.display;
    SetMainWindowView(engine, {std::max(1, d.view.width + dw), std::max(1, d.view.height + dh)}, NativeSize::kFollow);
  } else {
    const Rect client = engine.platform.WindowClientRect(w.handle);
    engine.platform.SetWindowClientSize(w.handle, std::max(1, client.width + dw), std::max(1, client.height + dh));
  }
}

// Parameter 21: the layer set the window shows.
int ApplyLayerSet(Engine& engine, int index, std::string_view name) {
  GameWindow& w = engine.windows.slots[static_cast<size_t>(index)];
  std::string path;
  int status = 0;
  LayerNode* node = NamedLayer(engine, name, NodeKind::kGroup, path, status);
  if (status < 0) return -1;
  if (!node || !node->record) {
    ReportError(engine, kErrorLayerMissing, Fatal::kYes, CommandNameOf(engine, Opcode::WINDOW), path);
    return -1;
  }
  // A set with no pixels is fatal for the whole run: message, failure end and a quit request, not
  // just a command error.
  if (node->record->width <= 0 || node->record->height <= 0 || !node->record->HasPixels()) {
    ShowSystemMessage(engine, kEmptyLayerSet);
    EndRunWithFailure(engine, kEmptyLayerSet);
    engine.RequestQuit();
    return -1;
  }
  // The old set loses its window-root mark only if no other slot still shows it; two windows may
  // share one layer set.
  if (w.layerSet && w.layerSet != node && w.layerSet->record) {
    bool elsewhere = false;
    for (int i = 0; i < kGameWindowCount; ++i) {
      if (i != index && engine.windows.slots[static_cast<size_t>(i)].layerSet == w.layerSet) elsewhere = true;
    }
    if (!elsewhere) w.layerSet->record->isWindowRoot = 0;
  }
  w.layerSet = node;
  // The new set is marked root and dirty before the repaint request, so the next frame composes it
  // in full.
  node->record->isWindowRoot = 1;
  MarkSetDirty(node);
  RequestRepaint(engine, index);
  return 0;
}

// Parameter 23: the window cut to the layer's pixels that are not black.
// False when the shape needs more rectangles than a region may hold.
bool ApplyShape(Engine& engine, int index, std::string_view name) {
  GameWindow& w = engine.windows.slots[static_cast<size_t>(index)];
  std::string path;
  int status = 0;
  LayerNode* node = NamedLayer(engine, name, NodeKind::kLeaf, path, status);
  // An unnamed or missing layer, or one without pixels, leaves the window's shape unchanged and
  // lets the later rows run.
  if (!node || !node->record || !node->record->HasPixels()) return true;
  const LayerRecord& r = *node->record;
  std::vector<Rect> runs;
  // Each row is split into runs of pixels whose first three bytes are not all zero (the fourth
  // byte of each 4-byte pixel is not tested); every run becomes a rectangle one pixel high.
  for (int y = 0; y < r.height; ++y) {
    const uint8_t* row = r.Row(y);
    for (int x = 0; x < r.width;) {
      while (x < r.width && (row[x * 4] | row[x * 4 + 1] | row[x * 4 + 2]) == 0) ++x;
      const int start = x;
      while (x < r.width && (row[x * 4] | row[x * 4 + 1] | row[x * 4 + 2]) != 0) ++x;
      if (x > start) {
        // Checked before pushing, so at most kMaxShapeRects rectangles are ever kept; returning
        // false makes the row return kStop.
        if (runs.size() == kMaxShapeRects) {
          Trace(engine, "WINDOW: the shape of %s needs more than %zu rectangles", path.c_str(), kMaxShapeRects);
          return false;
        }
        runs.push_back({start, y, x - start, 1});
      }
    }
  }
  // A desktop that cannot shape windows is only traced; the command goes on as if the shape had
  // been set.
  if (!engine.platform.SetWindowShape(w.handle, r.width, r.height, runs)) {
    Trace(engine, "WINDOW: this desktop has no shaped windows; the shape of %s is ignored", path.c_str());
  }
  return true;
}

void ApplyMinimize(Engine& engine, int index, int64_t value) {
  GameWindow& w = engine.windows.slots[static_cast<size_t>(index)];
  DisplayState& d = engine.windows.display;
  // Negative values are ignored.
  if (value < 0) return;
  // 0 restores: the window is un-maximized, the main window leaves maximized mode, and the
  // minimized flag is cleared.
  if (value == 0) {
    engine.platform.SetMaximized(w.handle, false);
    if (index == 0) d.maximizedMode = false;
    w.minimized = false;
    RequestRepaint(engine, index);
    return;
  }
  engine.platform.MinimizeWindow(w.handle);
  w.minimized = true;
  // 2 minimizes and keeps the window visible; 1 and any other positive value also hide it.
  if (value != 2) {
    engine.platform.ShowWindow(w.handle, false);
    w.visible = false;
  }
}

// --- WINDOW's attributes, as rows ---------------------------------------------
//
// After the window is made or resized, one row per attribute in the order
// they are applied. A row runs when its parameter (or its second parameter)
// is given.

// The window WINDOW configures.
struct WindowTarget {
  // References held only for one HandleWindow call; `w` is the slot at `index`.
  Engine& engine;
  Evaluator& ev;
  int index;
  GameWindow& w;
};

// What a row asks of the command: go on with the next row, end it after a
// report, or leave the rows after it unapplied (a shape that does not fit).
enum class RowOutcome : uint8_t { kNext, kFailed, kStop };

// One WINDOW attribute; the row runs when `parameter` or `second` was given, and `apply` reads
// their values through the evaluator.
struct WindowAttribute {
  int parameter;
  int second;  // -1: none
  RowOutcome (*apply)(WindowTarget&);
};

// The title is cut at the first NUL, and an empty title is stored as a single space; it is kept in
// Shift-JIS and converted to UTF-8 only for the platform.
RowOutcome ApplyTitle(WindowTarget& t) {
  std::string_view title = t.ev.TextOf(kWindowTitle);
  title = title.substr(0, title.find('\0'));
  t.w.title = title.empty() ? std::string(" ") : std::string(title);
  t.engine.platform.SetWindowTitle(t.w.handle, SjisToUtf8(t.w.title));
  return RowOutcome::kNext;
}

// The platform is called only when visibility changes, but the flag is always stored and a visible
// window always gets a repaint request.
RowOutcome ApplyVisible(WindowTarget& t) {
  const bool visible = t.ev.Int(kWindowVisible) != 0;
  if (visible != t.w.visible) t.engine.platform.ShowWindow(t.w.handle, visible);
  t.w.visible = visible;
  if (visible) RequestRepaint(t.engine, t.index);
  return RowOutcome::kNext;
}

// Runs when x or y is given; a missing coordinate keeps the window's current client position.
RowOutcome ApplyPosition(WindowTarget& t) {
  const Rect at = t.engine.platform.WindowClientRect(t.w.handle);
  t.w.x = Clamp32(t.ev.Int(kWindowX, at.x));
  t.w.y = Clamp32(t.ev.Int(kWindowY, at.y));
  t.engine.platform.SetWindowPosition(t.w.handle, t.w.x, t.w.y);
  return RowOutcome::kNext;
}

RowOutcome ApplyZOrder(WindowTarget& t) {
  Platform& platform = t.engine.platform;
  const int64_t z = t.ev.Int(kWindowZOrder);
  // Valid orders are 0 to 3; 3 is refused for the main window. An out-of-range value ends the
  // command with a fatal report.
  if (z < 0 || z > 3 || (z == 3 && t.index == 0)) {
    ReportErrorNoArgs(t.engine, kErrorWindowOrder, Fatal::kYes);
    return RowOutcome::kFailed;
  }
  // Every order except 1 first clears always-on-top, so a topmost window can be brought back to
  // normal.
  if (z != 1) platform.SetAlwaysOnTop(t.w.handle, false);
  switch (z) {
    case 0: platform.RaiseWindow(t.w.handle); break;
    case 1: platform.SetAlwaysOnTop(t.w.handle, true); break;
    // Order 3 raises the main window rather than this one; order 2 is accepted but only traced.
    case 3: platform.RaiseWindow(t.engine.windows.slots[0].handle); break;
    default: Trace(t.engine, "WINDOW: windows cannot be sent to the bottom here"); break;
  }
  return RowOutcome::kNext;
}

RowOutcome ApplyCloseBehaviour(WindowTarget& t) {
  const int64_t close = t.ev.Int(kWindowCloseBehaviour);
  // The main window allows 0 to 2 and a sub window 0 to 3; values outside share the window-order
  // error.
  if (close < 0 || close > (t.index == 0 ? 2 : 3)) {
    ReportErrorNoArgs(t.engine, kErrorWindowOrder, Fatal::kYes);
    return RowOutcome::kFailed;
  }
  t.w.closeBehaviour = static_cast<CloseBehaviour>(close);
  return RowOutcome::kNext;
}

RowOutcome ApplyMenu(WindowTarget& t) {
  // Only the main window gets a menu bar; a failure there ends the command. A sub window keeps the
  // name and only traces.
  if (t.index == 0) return AttachMainMenu(t.engine, t.ev.TextOf(kWindowMenu)) ? RowOutcome::kNext : RowOutcome::kFailed;
  t.w.menuName = std::string(t.ev.TextOf(kWindowMenu));
  Trace(t.engine, "WINDOW: only the main window shows a menu bar");
  return RowOutcome::kNext;
}

RowOutcome ApplyDragLayer(WindowTarget& t) {
  std::string path;
  // An empty name clears the drag layer; a name that does not normalise leaves the previous drag
  // layer in place.
  if (t.ev.TextOf(kWindowDragLayer).empty()) {
    t.w.dragLayer.clear();
  } else if (NormaliseName(t.engine, path, t.ev.TextOf(kWindowDragLayer), t.engine.variables.layerBasePath) >= 0) {
    t.w.dragLayer = path;
  }
  return RowOutcome::kNext;
}

RowOutcome ApplyFullScreen(WindowTarget& t) {
  // Only the main window switches; any non-zero result of SwitchScreenState (a switch, or -1 after
  // a failed one) marks the shown layer set dirty. The row never stops the command.
  if (t.index == 0 && SwitchScreenState(t.engine, t.ev.Int(kWindowFullScreen) != 0) != 0 && t.w.layerSet) {
    MarkSetDirty(t.w.layerSet);
  }
  return RowOutcome::kNext;
}

// The value is not read: the main window in maximized mode is un-maximized, and any other window
// is maximized.
RowOutcome ApplyMaximize(WindowTarget& t) {
  const bool maximized = t.index == 0 && t.engine.windows.display.maximizedMode;
  t.engine.platform.SetMaximized(t.w.handle, !maximized);
  RequestRepaint(t.engine, t.index);
  return RowOutcome::kNext;
}

RowOutcome ApplyResizable(WindowTarget& t) {
  // Sub windows ignore this row. For the main window the flag is always stored but reaches the
  // platform only while windowed, and OnResize reads it later.
  if (t.index != 0) return RowOutcome::kNext;
  DisplayState& display = t.engine.windows.display;
  display.resizable = t.ev.Int(kWindowResizable) != 0;
  if (Windowed(t.engine, 0)) t.engine.platform.SetWindowResizable(t.w.handle, display.resizable);
  return RowOutcome::kNext;
}

// Rows run in table order, so the layer set is in place before the shape, and full screen is
// applied before minimize, maximize and resizable.
constexpr WindowAttribute kWindowAttributes[] = {
    {kWindowTitle, -1, ApplyTitle},
    {kWindowOpacity, -1,
     [](WindowTarget& t) {
       t.w.opacity = Clamp32(t.ev.Int(kWindowOpacity));
       return RowOutcome::kNext;
     }},
    {kWindowVisible, -1, ApplyVisible},
    {kWindowX, kWindowY, ApplyPosition},
    {kWindowZOrder, -1, ApplyZOrder},
    {kWindowMaximizable, -1,
     [](WindowTarget& t) {
       t.w.maximizable = t.ev.Int(kWindowMaximizable) != 0;
       return RowOutcome::kNext;
     }},
    {kWindowMinimizable, -1,
     [](WindowTarget& t) {
       t.w.minimizable = t.ev.Int(kWindowMinimizable) != 0;
       return RowOutcome::kNext;
     }},
    {kWindowCloseBehaviour, -1, ApplyCloseBehaviour},
    {kWindowFlashCount, -1,
     [](WindowTarget& t) {
       t.engine.platform.FlashWindow(t.w.handle, Clamp32(t.ev.Int(kWindowFlashCount)),
                                     Clamp32(t.ev.Int(kWindowFlashInterval)));
       return RowOutcome::kNext;
     }},
    {kWindowLayerSet, -1,
     [](WindowTarget& t) {
       // A failed layer set stops the command with -1 after ApplyLayerSet's report.
       return ApplyLayerSet(t.engine, t.index, t.ev.TextOf(kWindowLayerSet)) != 0 ? RowOutcome::kFailed
                                                                                 : RowOutcome::kNext;
     }},
    {kWindowMenu, -1, ApplyMenu},
    {kWindowShapeLayer, -1,
     [](WindowTarget& t) {
       // A shape that needs too many rectangles returns kStop: HandleWindow returns 0 and the rows
       // after it (drag layer onward) are not applied.
       return ApplyShape(t.engine, t.index, t.ev.TextOf(kWindowShapeLayer)) ? RowOutcome::kNext : RowOutcome::kStop;
     }},
    {kWindowDragLayer, -1, ApplyDragLayer},
    {kWindowMaximizeBox, -1,
     [](WindowTarget& t) {
       // The value must be exactly 1 to allow maximizing; the flag is left unchanged for the main
       // window in full screen or maximized mode.
       if (Windowed(t.engine, t.index)) t.w.maximizable = t.ev.Int(kWindowMaximizeBox) == 1;
       return RowOutcome::kNext;
     }},
    {kWindowForeground, -1,
     [](WindowTarget& t) {
       if (t.ev.Int(kWindowForeground) == 1) t.engine.platform.RaiseWindow(t.w.handle);
       return RowOutcome::kNext;
     }},
    {kWindowFullScreen, -1, ApplyFullScreen},
    {kWindowMinimize, -1,
     [](WindowTarget& t) {
       ApplyMinimize(t.engine, t.index, t.ev.Int(kWindowMinimize));
       return RowOutcome::kNext;
     }},
    {kWindowMaximize, -1, ApplyMaximize},
    {kWindowResizable, -1, ApplyResizable},
};

// An existing window takes its new client and canvas sizes; a new one is
// made with its title at the canvas size. -1 after a report.
int MakeOrResizeWindow(Engine& engine, int index) {
  Evaluator& ev = engine.evaluator;
  WindowSystem& ws = engine.windows;
  GameWindow& w = ws.slots[static_cast<size_t>(index)];
  // `exists` is 1 for a made window and -1 otherwise.
  if (ws.exists[static_cast<size_t>(index)] == 1) {
    // Client width is applied before client height, so when both are given the height wins and the
    // width is derived from it; the canvas change comes after and grows the client again by its
    // own difference.
    if (ev.Has(kWindowClientWidth)) ApplyClientSize(engine, index, Side::kWidth, ev.Int(kWindowClientWidth));
    if (ev.Has(kWindowClientHeight)) ApplyClientSize(engine, index, Side::kHeight, ev.Int(kWindowClientHeight));
    if (ev.Has(kWindowCanvasWidth) || ev.Has(kWindowCanvasHeight)) {
      // A missing canvas side keeps its current value.
      ApplyCanvasSize(engine, index, Clamp32(ev.Int(kWindowCanvasWidth, w.width)),
                      Clamp32(ev.Int(kWindowCanvasHeight, w.height)));
    }
    return 0;
  }
  const int32_t width = Clamp32(ev.Int(kWindowCanvasWidth, kDefaultSubWindowSide));
  const int32_t height = Clamp32(ev.Int(kWindowCanvasHeight, kDefaultSubWindowSide));
  // A new sub window needs a title; without one the command ends with a fatal report, after the
  // sizes are read.
  if (!ev.Has(kWindowTitle)) {
    ReportErrorNoArgs(engine, kErrorSubWindowTitle, Fatal::kYes);
    return -1;
  }
  // Sides below 1 are raised to 1.
  return CreateSubWindow(engine, index, ev.TextOf(kWindowTitle), std::max(width, 1), std::max(height, 1)) != 0 ? -1 : 0;
}

}  // namespace

int HandleWindow(Engine& engine) {
  if (FetchArguments(engine, Opcode::WINDOW) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  // The window index is evaluated before any other parameter; an index outside the slots ends the
  // command quietly with 0.
  const int index = static_cast<int>(ev.Int(kWindowWindow));
  if (index < 0 || index >= kGameWindowCount) return 0;
  if (MakeOrResizeWindow(engine, index) != 0) return -1;
  // Built after MakeOrResizeWindow so `w` refers to the slot that was just made or resized.
  WindowTarget t{engine, ev, index, engine.windows.slots[static_cast<size_t>(index)]};
  for (const WindowAttribute& a : kWindowAttributes) {
    // A row is skipped only when neither its parameter nor its second parameter is present.
    if (!ev.Has(a.parameter) && (a.second < 0 || !ev.Has(a.second))) continue;
    switch (a.apply(t)) {
      case RowOutcome::kNext: break;
      case RowOutcome::kFailed: return -1;
      case RowOutcome::kStop: return 0;
    }
  }
  return 0;
}

int HandleWindowHide(Engine& engine) {
  if (FetchArguments(engine, Opcode::WINDOW_HIDE) != 0) return -1;
  const int index = static_cast<int>(engine.evaluator.Int(kWindowHideWindow));
  // Hiding the main window is a fatal error, checked before the range test.
  if (index == 0) {
    ReportErrorNoArgs(engine, kErrorHideMainWindow, Fatal::kYes);
    return -1;
  }
  // An out-of-range index or a window not made is ignored.
  if (index < 0 || index >= kGameWindowCount || engine.windows.exists[static_cast<size_t>(index)] != 1) return 0;
  GameWindow& w = engine.windows.slots[static_cast<size_t>(index)];
  engine.platform.ShowWindow(w.handle, false);
  w.visible = false;
  return 0;
}

int HandleWindowGet(Engine& engine) {
  if (FetchArguments(engine, Opcode::WINDOW_GET) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  WindowSystem& ws = engine.windows;
  VariableRef out;
  // No destination: -1 only if the evaluator failed, otherwise the command does nothing.
  if (!DestinationVariable(engine, kWindowGetResult, out)) return ev.failed ? -1 : 0;
  const int index = static_cast<int>(ev.Int(kWindowGetWindow));
  const bool exists = index >= 0 && index < kGameWindowCount && ws.exists[static_cast<size_t>(index)] == 1;
  // Title is answered as text only when no exists, opacity, visible or active query is given; a
  // missing window then yields an empty string.
  if (ev.Has(kWindowGetTitle) && !ev.Has(kWindowGetExists) && !ev.Has(kWindowGetOpacity) &&
      !ev.Has(kWindowGetVisible) && !ev.Has(kWindowGetActive)) {
    return StoreText(engine, out, exists ? std::string_view(ws.slots[static_cast<size_t>(index)].title) : "") ? 0 : -1;
  }
  // Every numeric query on a missing window stores 0, even an exists query.
  if (!exists) return StoreNumber(engine, out, 0) ? 0 : -1;
  const GameWindow& w = ws.slots[static_cast<size_t>(index)];
  const DisplayState& d = ws.display;
  const Rect client = engine.platform.WindowClientRect(w.handle);
  int64_t value = 0;
  // When several queries are given the first in this chain wins; with none given nothing is stored
  // and 0 is returned.
  if (ev.Has(kWindowGetExists)) {
    value = 1;
  } else if (ev.Has(kWindowGetOpacity)) {
    value = w.opacity;
  } else if (ev.Has(kWindowGetVisible)) {
    value = w.visible ? 1 : 0;
  } else if (ev.Has(kWindowGetActive)) {
    value = w.active ? 1 : 0;
  } else if (ev.Has(kWindowGetX)) {
    // Position and client size come from the platform's client rectangle, while canvas size comes
    // from the slot.
    value = client.x;
  } else if (ev.Has(kWindowGetY)) {
    value = client.y;
  } else if (ev.Has(kWindowGetCanvasWidth)) {
    value = w.width;
  } else if (ev.Has(kWindowGetCanvasHeight)) {
    value = w.height;
  } else if (ev.Has(kWindowGetClientWidth)) {
    value = client.width;
  } else if (ev.Has(kWindowGetClientHeight)) {
    value = client.height;
  } else if (ev.Has(kWindowGetFullScreen)) {
    value = index == 0 && d.fullScreen ? 1 : 0;
  } else if (ev.Has(kWindowGetMaximized)) {
    value = index == 0 && d.maximizedMode ? 1 : 0;
  } else if (ev.Has(kWindowGetMonitor)) {
    // The main window reports the monitor recorded at its last resize or switch; a sub window's
    // monitor is found now.
    value = index == 0 ? d.monitorIndex : FindWindowMonitor(engine, w.handle);
  } else if (ev.Has(kWindowGetMinimized)) {
    value = w.minimized ? 1 : 0;
  } else {
    return 0;
  }
  return StoreNumber(engine, out, value) ? 0 : -1;
}

int HandleCursor(Engine& engine) {
  if (FetchArguments(engine, Opcode::CURSOR) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  Interpreter& interp = engine.interp;
  InputState& in = engine.input;
  GameWindow& main = engine.windows.slots[0];
  if (ev.Has(kCursorMode)) {
    // Mode 0 hides the cursor and stops auto-hide, mode 1 turns auto-hide on, mode 2 shows it and
    // stops auto-hide; other values change nothing.
    switch (ev.Int(kCursorMode)) {
      case 0:
        in.autoHide = false;
        main.hideTimerRunning = false;
        interp.cursorHidden = true;
        interp.cursorRequest = -1;
        break;
      case 1:
        in.autoHide = true;
        // Auto-hide shows a hidden cursor only when no hide timer is running; otherwise the timer
        // decides.
        if (interp.cursorHidden && !main.hideTimerRunning) {
          interp.cursorHidden = false;
          interp.cursorRequest = 1;
        }
        break;
      case 2:
        in.autoHide = false;
        main.hideTimerRunning = false;
        interp.cursorHidden = false;
        interp.cursorRequest = 1;
        break;
      default:
        break;
    }
    // cursorRequest is -1 to hide and 1 to show; it is applied at once and reset, so nothing is
    // left pending.
    if (interp.cursorRequest != 0) {
      engine.platform.SetCursorVisible(interp.cursorRequest > 0);
      interp.cursorRequest = 0;
    }
  }
  // A negative delay becomes 0 and a delay above UINT32_MAX becomes UINT32_MAX.
  if (ev.Has(kCursorHideDelay)) in.autoHideDelay = static_cast<uint32_t>(std::clamp<int64_t>(ev.Int(kCursorHideDelay), 0, UINT32_MAX));
  if (ev.Has(kCursorShowOnMove)) main.showOnMove = ev.Int(kCursorShowOnMove) != 0;
  if (ev.Has(kCursorShowOnButton)) main.showOnButton = ev.Int(kCursorShowOnButton) != 0;
  if (ev.Has(kCursorShowOnWheel)) main.showOnWheel = ev.Int(kCursorShowOnWheel) != 0;
  // Runs only if the main window exists; sub windows are never the target.
  if ((ev.Has(kCursorX) || ev.Has(kCursorY)) && main.handle != kNoWindow) {
    const DisplayState& d = engine.windows.display;
    const Rect client = engine.platform.WindowClientRect(main.handle);
    int x = 0, y = 0;
    // The warp starts from the cursor's current client position, so a command giving only x keeps
    // the current y.
    engine.platform.CursorPosition(x, y);
    x -= client.x;
    y -= client.y;
    if (ev.Has(kCursorX)) {
      // Script coordinates are in the picture; viewLeft/viewTop add the centring offset, while the
      // stored mouse position keeps the script's value.
      x = Clamp32(ev.Int(kCursorX)) + d.viewLeft;
      main.mouseX = Clamp32(ev.Int(kCursorX));
    }
    if (ev.Has(kCursorY)) {
      y = Clamp32(ev.Int(kCursorY)) + d.viewTop;
      main.mouseY = Clamp32(ev.Int(kCursorY));
    }
    engine.platform.WarpCursor(main.handle, x, y);
  }
  if (ev.Has(kCursorShape)) {
    static constexpr CursorShape kShapes[] = {
        CursorShape::kArrow,  CursorShape::kIBeam,    CursorShape::kWait,     CursorShape::kCross,
        CursorShape::kUpArrow, CursorShape::kSizeNwse, CursorShape::kSizeNesw, CursorShape::kSizeWe,
        CursorShape::kSizeNs, CursorShape::kSizeAll,  CursorShape::kNo,       CursorShape::kHand,
        CursorShape::kAppStarting, CursorShape::kHelp};
    const int64_t shape = ev.Int(kCursorShape);
    // Only shapes 1 to 13 index the table (11 gives kHand); 0, negatives and larger values give
    // the arrow.
    engine.platform.SetCursorShape(shape >= 1 && shape <= 13 ? kShapes[shape] : CursorShape::kArrow);
  }
  if (ev.Has(kCursorLayer)) {
    std::string path;
    int status = 0;
    LayerNode* node = NamedLayer(engine, ev.TextOf(kCursorLayer), NodeKind::kLeaf, path, status);
    // A failed name normalisation ends the command; a layer that does not exist or has no pixels
    // is ignored silently.
    if (status < 0) return -1;
    if (!node || !node->record || !node->record->HasPixels()) return 0;
    const LayerRecord& r = *node->record;
    // The hot spot defaults to whatever the evaluator returns for an absent parameter; a failed
    // custom cursor shows a message only when the platform reports the kWindows feature.
    if (!engine.platform.SetCustomCursor(r.pixels.data(), r.width, r.height, Clamp32(ev.Int(kCursorHotSpotX)),
                                         Clamp32(ev.Int(kCursorHotSpotY))) &&
        engine.platform.HasFeature(PlatformFeature::kWindows)) {
      ShowSystemMessage(engine, "CURSOR CreateIconIndirect エラー");
    }
  }
  return 0;
}

int HandleSystemSet(Engine& engine) {
  if (FetchArguments(engine, Opcode::SYSTEM_SET) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  if (ev.Has(kSystemSetNoScreenSaver)) {
    engine.windows.display.screenSaverSuppression = ev.Int(kSystemSetNoScreenSaver) != 0;
    ApplyScreenSaverSuppression(engine);
  }
  // The background-run flag is changed only while the main window is active; MainWindowActive is
  // true when there is no main window.
  if (ev.Has(kSystemSetRunInBackground) && MainWindowActive(engine)) {
    engine.pacer.backgroundRun = ev.Int(kSystemSetRunInBackground) != 0;
  }
  // The game size changes only when both sides are given and both are positive; a failing change
  // ends the command.
  if (ev.Has(kSystemSetGameWidth) && ev.Has(kSystemSetGameHeight)) {
    const int64_t width = ev.Int(kSystemSetGameWidth), height = ev.Int(kSystemSetGameHeight);
    if (width > 0 && height > 0 && ChangeGameSize(engine, {Clamp32(width), Clamp32(height)}) != 0) return -1;
  }
  static constexpr int kClocks[kScriptClocks] = {kSystemSetClock1, kSystemSetClock2, kSystemSetClock3, kSystemSetClock4};
  for (size_t i = 0; i < kScriptClocks; ++i) {
    if (!ev.Has(kClocks[i])) continue;
    const int64_t on = ev.Int(kClocks[i]);
    // Clock values other than 0 and 1 are ignored; `i` is the clock's index.
    if (on == 0 || on == 1) SwitchScriptClock(engine, i, on == 1);
  }
  return 0;
}

}  // namespace korvas
