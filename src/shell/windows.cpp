/*
 * Manages the game's window slots (slot 0 is the main window, the others sub windows) and the main
 * window's display state: the mode (client or display size), the view (the picture's scaled size),
 * the view's centring offset and a scratch frame sized to the view. Fields a frame thread reads
 * (mode, view, offsets, scratch frame, maximized and full-screen flags) are changed under
 * `display.lock`, and any report is made only after the lock is released. Windowed, maximized and
 * full-screen states change through SwitchScreenState, ComputeView and SetWindowedView, each
 * keeping view and scratch frame in step. Platform events reach per-slot handlers through
 * HandleWindowEvent, and mouse positions are mapped from client to canvas coordinates.
 * InitGameWindows must run before CreateMainWindow, and the screen switches need the main window's
 * handle.
 */
#include "shell/windows.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>

#include "base/text_codec.h"
#include "core/engine.h"
#include "core/system_readers.h"
#include "shell/input.h"
#include "shell/menus.h"
#include "shell/widgets.h"

namespace korvas {
namespace {

constexpr const char* kCloseQuestion = "終了します。よろしいですか？";
// Formatted with the view's width and height when the view is wider than kMaxViewWidth.
constexpr const char* kViewTooLarge = "ＣＧサイズが大きすぎます。X=%d, Y=%d";
// Formatted with an empty string and the view's width and height when the scratch frame cannot be
// allocated.
constexpr const char* kNoMemory = "メモリ確保エラーです。[%s](%d, %d)";
// Pause after the first switch to full screen at start-up.
constexpr uint32_t kFullScreenSettleMs = 1500;

// The main window's canvas is the game size.
ViewSize GameSize(const Engine& engine) { return {engine.windows.slots[0].width, engine.windows.slots[0].height}; }

ViewSize MonitorSize(const Engine& engine, int index) {
  const WindowSystem& ws = engine.windows;
  // An index outside the table gives {0,0}, which callers treat as an unknown monitor.
  if (index < 0 || index >= ws.monitorCount) return {};
  return {ws.monitors[static_cast<size_t>(index)].width, ws.monitors[static_cast<size_t>(index)].height};
}

// The windowed view: the game size, or half the monitor when the game does
// not fit on it.
ViewSize WindowedView(ViewSize game, ViewSize monitor) {
  // A game of 1920x1080 on a 1280x1024 monitor gets a 640x512 view; on an unknown monitor the game
  // size is always kept.
  if (monitor.width > 0 && monitor.height > 0 && (game.width > monitor.width || game.height > monitor.height)) {
    return {monitor.width / 2, monitor.height / 2};
  }
  return game;
}

enum class ScratchResult { kOk, kTooWide, kNoMemory };

// Sizes the scratch frame for `view`; the caller holds the display lock and
// reports a failure after releasing it.
ScratchResult SizeScratch(DisplayState& d, ViewSize view) {
  // A too-wide view also frees the old frame, so no stale buffer of another size remains.
  if (view.width > kMaxViewWidth) {
    d.scratchFrame.clear();
    d.scratchFrame.shrink_to_fit();
    return ScratchResult::kTooWide;
  }
  size_t w = static_cast<size_t>(std::max(view.width, 0));
  size_t h = static_cast<size_t>(std::max(view.height, 0));
  try {
    // For a 640x480 view this is 2560 + 1228800 + 4 = 1231364 zeroed bytes: four bytes per pixel,
    // one extra row and four more bytes.
    d.scratchFrame.assign(w * 4 + w * 4 * h + 4, 0);
  } catch (const std::bad_alloc&) {
    d.scratchFrame.clear();
    d.scratchFrame.shrink_to_fit();
    return ScratchResult::kNoMemory;
  }
  return ScratchResult::kOk;
}

// 0 on success; both failures are fatal reports that return -1, the too-wide case after a message
// box.
int ReportScratch(Engine& engine, ScratchResult result, ViewSize view) {
  switch (result) {
    case ScratchResult::kOk:
      return 0;
    case ScratchResult::kTooWide: {
      char text[128];
      std::snprintf(text, sizeof text, kViewTooLarge, view.width, view.height);
      MessageBoxDesc box;
      box.text = text;
      engine.platform.ShowMessageBox(box);
      ReportErrorPlainNoArgs(engine, kErrorOutOfMemory, Fatal::kYes);
      return -1;
    }
    case ScratchResult::kNoMemory:
      Trace(engine, kNoMemory, "", view.width, view.height);
      ReportErrorPlainNoArgs(engine, kErrorFileReadMemory, Fatal::kYes);
      return -1;
  }
  return -1;
}

// The caller holds d.lock. Full screen or maximized centres the view in the mode: mode 1920x1080
// and view 1440x1080 give viewLeft 240 and viewTop 0. Windowed, the view fills the client from its
// corner.
void OffsetFor(DisplayState& d) {
  if (d.fullScreen || d.maximizedMode) {
    d.viewLeft = (d.mode.width - d.view.width) / 2;
    d.viewTop = (d.mode.height - d.view.height) / 2;
  } else {
    d.viewLeft = 0;
    d.viewTop = 0;
  }
}

// Sets mode and view of the windowed main window and its scratch frame.
int SetWindowedView(Engine& engine, ViewSize size) {
  DisplayState& d = engine.windows.display;
  ScratchResult result;
  {
    std::lock_guard lock(d.lock);
    // Windowed, the mode and the view are the same size.
    d.mode = size;
    // The frame is reallocated only when the size changes or none exists yet.
    bool changed = d.view != size || d.scratchFrame.empty();
    d.view = size;
    OffsetFor(d);
    result = changed ? SizeScratch(d, size) : ScratchResult::kOk;
  }
  return ReportScratch(engine, result, size);
}

void DestroySubWindow(Engine& engine, int index) {
  WindowSystem& ws = engine.windows;
  GameWindow& w = ws.slots[static_cast<size_t>(index)];
  // The handle is cleared and `exists` set to -1, so the next WINDOW for this slot makes a new
  // window.
  if (w.handle != kNoWindow) engine.platform.DestroyWindow(w.handle);
  w.handle = kNoWindow;
  w.shown = false;
  w.active = false;
  ws.exists[static_cast<size_t>(index)] = -1;
}

// Closing a window that ends the program: the quit flag, and the loop ends
// as it would on the quit message. The main window stays until shutdown
// (hidden), so that its last picture can still be written out.
void CloseAndEnd(Engine& engine, int index) {
  // The quit flag is set before the window goes, so anything this triggers already sees the
  // program ending.
  engine.run.quit = true;
  if (index == 0) {
    engine.platform.ShowWindow(engine.windows.slots[0].handle, false);
  } else {
    DestroySubWindow(engine, index);
  }
  engine.run.running = false;
}

void OnResize(Engine& engine, int index, ViewSize client) {
  WindowSystem& ws = engine.windows;
  DisplayState& d = ws.display;
  GameWindow& w = ws.slots[static_cast<size_t>(index)];
  if (index != 0) {
    // A sub window's client always snaps back to its canvas size; its window follows the canvas
    // only through ApplyCanvasSize.
    if (client != ViewSize{w.width, w.height}) engine.platform.SetWindowClientSize(w.handle, w.width, w.height);
    return;
  }
  // The monitor table is refreshed first because a resize may follow a move to another monitor.
  RefreshMonitorTable(engine);
  d.monitorIndex = FindWindowMonitor(engine, w.handle);
  d.monitor = MonitorSize(engine, d.monitorIndex);
  if (d.fullScreen || d.maximizedMode) {
    // The system decides the size of a full-screen or maximized client;
    // the picture follows it.
    if (client.width > 0 && client.height > 0 && client != d.mode) {
      d.mode = client;
      ComputeView(engine, GameSize(engine), client);
    }
    d.barsPending = true;
    RequestRepaint(engine, 0);
    return;
  }
  ViewSize target = d.view;
  if (d.resizable) {
    // A resizable window is fitted to the game's aspect, limited to the monitor; a zero width from
    // AspectClientSize keeps the old view. A fixed-size window is set back to its view.
    ViewSize fitted = AspectClientSize(GameSize(engine), d.view, client, d.monitor);
    if (fitted.width > 0) target = fitted;
  }
  if (target != client) engine.platform.SetWindowClientSize(w.handle, target.width, target.height);
  // The view (and its scratch frame) changes only when the fitted size differs, so a plain repaint
  // follows an unchanged size.
  if (target != d.view) SetWindowedView(engine, target);
  RequestRepaint(engine, 0);
}

void OnMaximize(Engine& engine, int index) {
  WindowSystem& ws = engine.windows;
  DisplayState& d = ws.display;
  GameWindow& w = ws.slots[static_cast<size_t>(index)];
  // The request holds slot+1, so 0 means no request and the main window reports 1; it is set even
  // when maximizing is refused.
  ws.requests.maximize = static_cast<uint8_t>(index + 1);
  if (!w.maximizable) {
    engine.platform.SetMaximized(w.handle, false);
    return;
  }
  // Only a windowed main window enters maximized mode; saving mode and view lets OnRestore return
  // to them.
  if (index != 0 || d.fullScreen || d.maximizedMode) return;
  std::lock_guard lock(d.lock);
  d.maximizedMode = true;
  d.savedMode = d.mode;
  d.savedView = d.view;
  d.barsPending = true;
}

void OnMinimize(Engine& engine, int index) {
  WindowSystem& ws = engine.windows;
  GameWindow& w = ws.slots[static_cast<size_t>(index)];
  // Recorded as slot+1, like the maximize request, before the minimizable check.
  ws.requests.minimize = static_cast<uint8_t>(index + 1);
  if (!w.minimizable) {
    engine.platform.SetMaximized(w.handle, false);
    return;
  }
  w.minimized = true;
  w.active = false;
}

void OnRestore(Engine& engine, int index) {
  WindowSystem& ws = engine.windows;
  DisplayState& d = ws.display;
  GameWindow& w = ws.slots[static_cast<size_t>(index)];
  // A restore from minimized only clears the flag and repaints; leaving maximized mode is handled
  // only for the main window while not full screen.
  if (w.minimized) {
    w.minimized = false;
    RequestRepaint(engine, index);
    return;
  }
  if (index != 0 || d.fullScreen || !d.maximizedMode) return;
  ScratchResult result;
  ViewSize view;
  {
    std::lock_guard lock(d.lock);
    d.maximizedMode = false;
    d.mode = d.savedMode;
    d.view = view = d.savedView;
    OffsetFor(d);
    // The scratch frame is always reallocated for the restored view, even if its size is
    // unchanged.
    result = SizeScratch(d, d.view);
  }
  ReportScratch(engine, result, view);
  RequestRepaint(engine, 0);
}

void OnDropFiles(Engine& engine, const std::vector<std::string>& files) {
  // At most 65536 names are kept; the rest of a larger drop is dropped.
  constexpr size_t kMaxDroppedFiles = 65536;
  std::vector<std::string> names;
  names.reserve(std::min(files.size(), kMaxDroppedFiles));
  for (size_t i = 0; i < files.size() && i < kMaxDroppedFiles; ++i) {
    std::string name = Utf8ToSjis(files[i]);
    // The separator is ASCII and never a Shift-JIS trail byte here: the
    // conversion from UTF-8 produces whole characters.
    for (char& c : name) {
      // Paths reach scripts with backslash separators.
      if (c == '/') c = '\\';
    }
    names.push_back(std::move(name));
  }
  // Count and list are swapped together under the global lock, which ReadWindowInteger and
  // StoreWindowInteger also take for the count.
  std::lock_guard lock(engine.threads.globalLock);
  engine.windows.droppedCount = static_cast<int64_t>(names.size());
  engine.windows.droppedFiles = std::move(names);
}

}  // namespace

// --- the view ----------------------------------------------------------------

ViewSize ComputeViewSize(ViewSize game, ViewSize mode, ScalingMode scaling, bool maximizedWindowed,
                         ViewSize monitor) {
  // A zero game side is treated as 1 so the divisions below cannot fault.
  const int64_t gw = game.width == 0 ? 1 : game.width, gh = game.height == 0 ? 1 : game.height;
  const int64_t mw = mode.width, mh = mode.height;
  // True when the mode is at least as wide as the game in aspect. Game 640x480 in mode 1920x1080:
  // 480*1920/640 = 1440 >= 1080, so wider; pillar is 1440x1080 and letter 1920x1440.
  const bool wider = static_cast<double>(mh) <= static_cast<double>(gh) * static_cast<double>(mw) / static_cast<double>(gw);
  const ViewSize pillar{static_cast<int32_t>(gw * mh / gh), static_cast<int32_t>(mh)};
  const ViewSize letter{static_cast<int32_t>(mw), static_cast<int32_t>(gh * mw / gw)};
  // A maximized window is always fitted whole, whatever the scaling setting.
  if (maximizedWindowed) scaling = ScalingMode::kFit;
  ViewSize view;
  switch (scaling) {
    case ScalingMode::kFit:
      view = wider ? pillar : letter;
      break;
    case ScalingMode::kFill:
      // Fill returns at once: its view may exceed the mode and is never limited to the monitor.
      return wider ? letter : pillar;
    case ScalingMode::kStretch:
      view = mode;
      break;
    case ScalingMode::kNone:
      view = game;
      break;
  }
  const bool monitorKnown = monitor.width > 0 && monitor.height > 0;
  // Any other view larger than a known monitor falls back to half the monitor, as WindowedView
  // does.
  if (monitorKnown && (view.width > monitor.width || view.height > monitor.height)) {
    view = {monitor.width / 2, monitor.height / 2};
  }
  return view;
}

int ComputeView(Engine& engine, ViewSize game, ViewSize mode) {
  DisplayState& d = engine.windows.display;
  ScratchResult result = ScratchResult::kOk;
  ViewSize view;
  {
    std::lock_guard lock(d.lock);
    view = ComputeViewSize(game, mode, d.scalingMode, d.maximizedMode && !d.fullScreen, d.monitor);
    const bool changed = view != d.view;
    d.view = view;
    OffsetFor(d);
    // Bars are always redrawn, even when the view is unchanged, because the mode or offset may
    // have changed.
    d.barsPending = true;
    if (changed) result = SizeScratch(d, view);
  }
  return ReportScratch(engine, result, view);
}

// Reallocates the scratch frame at the current view size even when it already has that size.
int ResizeScratchFrame(Engine& engine) {
  DisplayState& d = engine.windows.display;
  ScratchResult result;
  ViewSize view;
  {
    std::lock_guard lock(d.lock);
    view = d.view;
    result = SizeScratch(d, view);
  }
  return ReportScratch(engine, result, view);
}

ViewSize AspectClientSize(ViewSize game, ViewSize before, ViewSize after, ViewSize monitor) {
  const double aspect = game.height < 1 ? 1.0 : static_cast<double>(game.width) / game.height;
  int availableWidth = after.width, availableHeight = after.height;
  if (monitor.width > 0) availableWidth = std::min(availableWidth, monitor.width);
  if (monitor.height > 0) availableHeight = std::min(availableHeight, monitor.height);
  if (availableWidth <= 0 || availableHeight <= 0) return {};
  ViewSize out;
  // Only one dragged side decides the other. Game 640x480 (aspect 1.333), before 640x480, after
  // 800x480: width only, so 800x600 (800/1.333 + 0.5, truncated). When both or neither changed,
  // the tighter side decides.
  const bool widthOnly = after.width != before.width && after.height == before.height;
  const bool heightOnly = after.height != before.height && after.width == before.width;
  if (widthOnly) {
    out = {availableWidth, static_cast<int32_t>(availableWidth / aspect + 0.5)};
  } else if (heightOnly) {
    out = {static_cast<int32_t>(aspect * availableHeight + 0.5), availableHeight};
  } else if (aspect < static_cast<double>(availableWidth) / availableHeight) {
    out = {static_cast<int32_t>(aspect * availableHeight + 0.5), availableHeight};
  } else {
    out = {availableWidth, static_cast<int32_t>(availableWidth / aspect + 0.5)};
  }
  // A dragged edge may push the other side off the monitor: fit again.
  if ((monitor.width > 0 && out.width > monitor.width) || (monitor.height > 0 && out.height > monitor.height)) {
    // The result becomes the new available size with an empty `before`, so the aspect comparison
    // decides this pass; monitor limits make the next pass fit.
    return AspectClientSize(game, {0, 0}, out, monitor);
  }
  if (out.width <= 0 || out.height <= 0) return {};
  // No smaller than a quarter of the game's shorter side.
  const int smallest = std::min(game.width, game.height) / 4;
  // A 640x480 game gives a floor of 120, so a 100-high result becomes 160x120.
  if (out.height < smallest) out = {static_cast<int32_t>(aspect * smallest), smallest};
  return out;
}

void ApplyDisplaySettings(DisplayState& display, uint32_t resolution, uint32_t scaling, uint32_t rendering,
                          uint32_t captionDoubleClick) {
  static constexpr ScalingMode kScaling[4] = {ScalingMode::kFit, ScalingMode::kFill, ScalingMode::kStretch,
                                              ScalingMode::kNone};
  // Values outside each range leave that setting as it was. resolution 0 allows display-mode
  // changes, scaling 0-3 maps through kScaling, rendering 3 turns smoothing off and 0-2 on,
  // captionDoubleClick 1 enables it.
  if (resolution <= 1) display.changeResolution = resolution == 0;
  if (scaling <= 3) display.scalingMode = kScaling[scaling];
  if (rendering <= 3) display.smoothing = rendering == 3 ? 0 : 1;
  if (captionDoubleClick <= 1) display.captionDoubleClick = captionDoubleClick == 1;
}

// --- monitors ------------------------------------------------------------------

void ReadDisplayCapabilities(Engine& engine) {
  WindowSystem& ws = engine.windows;
  std::vector<DisplayInfo> displays = engine.platform.Displays();
  if (!displays.empty()) {
    // The first display listed is taken as the primary one; a refresh rate under 60 is stored as
    // -1.
    const DisplayInfo& primary = displays.front();
    ws.desktopWidth = primary.bounds.width;
    ws.desktopHeight = primary.bounds.height;
    ws.desktopDepth = primary.bitsPerPixel;
    ws.desktopRefresh = primary.refreshRate < 60 ? -1 : primary.refreshRate;
  }
  RefreshMonitorTable(engine);
  // With no window yet FindWindowMonitor gives the first usable monitor.
  ws.display.monitor = MonitorSize(engine, FindWindowMonitor(engine, kNoWindow));
}

void RefreshMonitorTable(Engine& engine) {
  WindowSystem& ws = engine.windows;
  std::vector<DisplayInfo> displays = engine.platform.Displays();
  // Slots beyond the displays found are zeroed, so stale entries read as unusable.
  ws.monitors.fill(Rect{});
  ws.monitorCount = static_cast<int>(std::min<size_t>(displays.size(), kMaxMonitors));
  for (int i = 0; i < ws.monitorCount; ++i) ws.monitors[static_cast<size_t>(i)] = displays[static_cast<size_t>(i)].bounds;
}

int FindWindowMonitor(Engine& engine, WindowId window) {
  const WindowSystem& ws = engine.windows;
  auto usable = [&](int i) {
    const Rect& r = ws.monitors[static_cast<size_t>(i)];
    return r.width > 0 && r.height > 0;
  };
  int found = 0;
  if (window != kNoWindow && ws.monitorCount > 0) {
    Rect client = engine.platform.WindowClientRect(window);
    // The client's centre point is compared with each monitor; its distance is 0 inside a monitor
    // and otherwise the squared distance to the nearest edge pixel, with ties kept by the first
    // monitor.
    const int64_t cx = client.x + client.width / 2, cy = client.y + client.height / 2;
    int64_t best = INT64_MAX;
    for (int i = 0; i < ws.monitorCount; ++i) {
      if (!usable(i)) continue;
      const Rect& r = ws.monitors[static_cast<size_t>(i)];
      const int64_t dx = cx < r.x ? r.x - cx : cx >= r.x + r.width ? cx - (r.x + r.width - 1) : 0;
      const int64_t dy = cy < r.y ? r.y - cy : cy >= r.y + r.height ? cy - (r.y + r.height - 1) : 0;
      const int64_t distance = dx * dx + dy * dy;
      if (distance < best) {
        best = distance;
        found = i;
      }
    }
  }
  // Without a window, or when the chosen monitor is unusable, the first usable monitor is taken;
  // with none usable the answer is 0.
  if (found < ws.monitorCount && usable(found)) return found;
  for (int i = 0; i < ws.monitorCount; ++i) {
    if (usable(i)) return i;
  }
  return 0;
}

// --- windows -------------------------------------------------------------------

int InitGameWindows(Engine& engine) {
  WindowSystem& ws = engine.windows;
  for (int i = 0; i < kGameWindowCount; ++i) {
    GameWindow& w = ws.slots[static_cast<size_t>(i)];
    w.index = i;
    // Only the main window starts maximizable; exists -1 marks each slot as not made.
    w.maximizable = i == 0;
    w.minimizable = true;
    w.closeBehaviour = CloseBehaviour::kAsk;
    w.opacity = 256;
    w.visible = true;
    ws.exists[static_cast<size_t>(i)] = -1;
  }
  return 0;
}

int CreateMainWindow(Engine& engine) {
  WindowSystem& ws = engine.windows;
  DisplayState& d = ws.display;
  GameWindow& w = ws.slots[0];
  RefreshMonitorTable(engine);
  d.monitor = MonitorSize(engine, FindWindowMonitor(engine, kNoWindow));
  w.width = engine.config.gameWidth;
  w.height = engine.config.gameHeight;
  // In screen-saver mode the canvas takes the monitor's size when the monitor is known.
  if (ws.screenSaverMode && d.monitor.width > 0) {
    w.width = d.monitor.width;
    w.height = d.monitor.height;
  }
  w.visible = engine.config.showAtFirstFrame;
  w.title = engine.config.title.empty() ? " " : engine.config.title;
  w.dirtyRect = {0, 0, w.width, w.height};
  d.resizable = engine.config.resizable != 0;

  const ViewSize view = WindowedView(GameSize(engine), d.monitor);
  // The view and scratch frame are set before the window exists, so a failed allocation stops the
  // start before a window appears.
  if (SetWindowedView(engine, view) != 0) return -1;

  WindowDesc desc;
  desc.title = SjisToUtf8(w.title);
  desc.width = view.width;
  desc.height = view.height;
  // The window starts hidden; it is shown later, as EnterInitialScreenState does for full screen.
  desc.style = static_cast<uint32_t>(WindowStyle::kHidden);
  if (d.resizable) desc.style |= static_cast<uint32_t>(WindowStyle::kResizable);
  if (engine.config.windowFrame == 0) desc.style |= static_cast<uint32_t>(WindowStyle::kBorderless);
  if (ws.screenSaverMode) desc.style |= static_cast<uint32_t>(WindowStyle::kAlwaysOnTop);
  w.handle = engine.platform.CreateWindow(desc);
  if (w.handle == kNoWindow) return -1;
  ws.exists[0] = 1;
  // The monitor is found again from the new window, which may sit on another monitor than the
  // first usable one.
  d.monitorIndex = FindWindowMonitor(engine, w.handle);
  d.monitor = MonitorSize(engine, d.monitorIndex);
  ApplyScreenSaverSuppression(engine);
  return 0;
}

void ApplyScreenSaverSuppression(Engine& engine) {
  const WindowSystem& ws = engine.windows;
  // The screen saver is allowed unless suppression is on; screen-saver mode always allows it.
  engine.platform.AllowScreenSaver(!ws.display.screenSaverSuppression || ws.screenSaverMode);
}

int CreateSubWindow(Engine& engine, int index, std::string_view titleSjis, int width, int height) {
  WindowSystem& ws = engine.windows;
  // Slot 0 and out-of-range slots are refused; an existing window is left as it is and counts as
  // success.
  if (index < 1 || index >= kGameWindowCount) return -1;
  GameWindow& w = ws.slots[static_cast<size_t>(index)];
  if (ws.exists[static_cast<size_t>(index)] == 1) return 0;
  w.x = 0;
  w.y = 0;
  w.width = width;
  w.height = height;
  w.visible = true;
  w.maximizable = false;
  w.minimizable = true;
  w.closeBehaviour = CloseBehaviour::kAsk;
  w.opacity = 256;
  // An empty title becomes a single space, as in ApplyTitle.
  w.title = titleSjis.empty() ? std::string(" ") : std::string(titleSjis);
  w.dirtyRect = {0, 0, width, height};
  w.shown = false;
  WindowDesc desc;
  desc.title = SjisToUtf8(w.title);
  desc.x = 0;
  desc.y = 0;
  desc.width = width;
  desc.height = height;
  w.handle = engine.platform.CreateWindow(desc);
  if (w.handle == kNoWindow) return -1;
  ws.exists[static_cast<size_t>(index)] = 1;
  return 0;
}

ViewSize PickFullScreenMode(std::span<const DisplayMode> modes, ViewSize monitor, ViewSize game, int depth) {
  if (monitor.width <= 0 || monitor.height <= 0) return monitor;
  // Aspects are compared in thousandths: a 1920x1080 monitor gives 1777, so 1280x720 (1777)
  // qualifies and 1280x1024 does not.
  const int64_t aspect = int64_t{monitor.width} * 1000 / monitor.height;
  std::optional<ViewSize> best;
  for (const DisplayMode& m : modes) {
    if (m.width <= 0 || m.height <= 0 || int64_t{m.width} * 1000 / m.height != aspect) continue;
    // A mode must hold the whole game and match the desktop depth.
    if (m.width < game.width || m.height < game.height || m.bitsPerPixel != depth) continue;
    // A mode replaces the best only when both sides are strictly smaller; with no match the
    // monitor size is used.
    if (!best || (m.width < best->width && m.height < best->height)) best = ViewSize{m.width, m.height};
  }
  return best.value_or(monitor);
}

namespace {

// Back to the windowed main window (also when entering full screen failed).
void LeaveFullScreen(Engine& engine) {
  WindowSystem& ws = engine.windows;
  DisplayState& d = ws.display;
  Platform& platform = engine.platform;
  const WindowId main = ws.slots[0].handle;
  const bool wasMaximized = d.maximizedMode;
  {
    std::lock_guard lock(d.lock);
    d.fullScreen = false;
    d.maximizedMode = false;
    // The saved sizes are cleared because the windowed view is recomputed from the game and the
    // monitor.
    d.savedMode = {};
    d.savedView = {};
  }
  platform.SetFullScreen(main, false);
  if (wasMaximized) platform.SetMaximized(main, false);
  const ViewSize view = WindowedView(GameSize(engine), d.monitor);
  SetWindowedView(engine, view);
  // While quitting, the window is neither resized nor the cursor moved.
  if (!engine.run.quit) {
    platform.SetWindowClientSize(main, view.width, view.height);
    platform.WarpCursor(main, view.width / 2, view.height / 2);
  }
}

// Full screen at `modeSize` (the monitor's size, or a mode the display
// listed): the desktop as it is, or the display switched to the mode.
// False (and windowed again) when the display refuses the mode.
bool EnterFullScreen(Engine& engine, ViewSize modeSize) {
  WindowSystem& ws = engine.windows;
  DisplayState& d = ws.display;
  Platform& platform = engine.platform;
  const WindowId main = ws.slots[0].handle;
  {
    std::lock_guard lock(d.lock);
    // The windowed mode and view are saved, and the flags set, before the view is computed for the
    // new mode.
    d.savedMode = d.mode;
    d.savedView = d.view;
    d.fullScreen = true;
    d.mode = modeSize;
  }
  ComputeView(engine, GameSize(engine), modeSize);
  // At the monitor's own size the desktop mode is kept; any other size asks the display to switch
  // mode at the desktop depth.
  if (modeSize == d.monitor) {
    platform.SetFullScreen(main, true);
  } else if (!platform.SetFullScreenMode(main, DisplayMode{modeSize.width, modeSize.height, ws.desktopDepth})) {
    LeaveFullScreen(engine);
    // A refused mode is not fatal: the window is already back to windowed.
    ReportErrorPlainNoArgs(engine, kErrorDisplayMode, Fatal::kNo);
    return false;
  }
  platform.WarpCursor(main, modeSize.width / 2, modeSize.height / 2);
  return true;
}

}  // namespace

int SwitchScreenState(Engine& engine, bool fullScreen) {
  WindowSystem& ws = engine.windows;
  DisplayState& d = ws.display;
  GameWindow& main = ws.slots[0];
  // Returns 0 when the state already matches or there is no main window, 1 after a switch and -1
  // when full screen failed.
  if (fullScreen == d.fullScreen || main.handle == kNoWindow) return 0;
  RefreshMonitorTable(engine);
  d.monitorIndex = FindWindowMonitor(engine, main.handle);
  d.monitor = MonitorSize(engine, d.monitorIndex);
  if (fullScreen) {
    ViewSize modeSize = d.monitor;
    // The monitor's size is kept unless display-mode changes are allowed and a listed mode fits.
    if (d.changeResolution) {
      const std::vector<DisplayMode> modes = engine.platform.DisplayModes(d.monitorIndex);
      modeSize = PickFullScreenMode(modes, d.monitor, GameSize(engine), ws.desktopDepth);
    }
    if (!EnterFullScreen(engine, modeSize)) return -1;
  } else {
    LeaveFullScreen(engine);
  }
  d.barsPending = true;
  RequestRepaint(engine, 0);
  return 1;
}

void EnterInitialScreenState(Engine& engine) {
  WindowSystem& ws = engine.windows;
  if (!ws.display.startFullScreen && !ws.screenSaverMode) return;
  // The window is shown only after a successful switch, and the settle pause happens only then.
  if (SwitchScreenState(engine, true) != 1) return;
  if (ws.slots[0].visible) engine.platform.ShowWindow(ws.slots[0].handle, true);
  // The display settles after the switch before the first frame is drawn.
  engine.platform.Sleep(kFullScreenSettleMs);
}

void CloseGameWindows(Engine& engine) {
  WindowSystem& ws = engine.windows;
  // Full screen is left first, so the display mode is restored before any window is destroyed.
  if (ws.display.fullScreen) SwitchScreenState(engine, false);
  for (int i = 0; i < kGameWindowCount; ++i) {
    GameWindow& w = ws.slots[static_cast<size_t>(i)];
    if (w.handle != kNoWindow) engine.platform.DestroyWindow(w.handle);
    w.handle = kNoWindow;
    ws.exists[static_cast<size_t>(i)] = -1;
  }
}

int WindowSlotOf(const Engine& engine, WindowId window) {
  if (window == kNoWindow) return -1;
  for (int i = 0; i < kGameWindowCount; ++i) {
    if (engine.windows.slots[static_cast<size_t>(i)].handle == window) return i;
  }
  return -1;
}

int SetMainWindowView(Engine& engine, ViewSize size, NativeSize native) {
  GameWindow& main = engine.windows.slots[0];
  // kFollow also resizes the platform window; any other value changes only the view.
  if (native == NativeSize::kFollow) engine.platform.SetWindowClientSize(main.handle, size.width, size.height);
  const int result = SetWindowedView(engine, size);
  RequestRepaint(engine, 0);
  return result;
}

int ChangeGameSize(Engine& engine, ViewSize game) {
  WindowSystem& ws = engine.windows;
  DisplayState& d = ws.display;
  ws.slots[0].width = game.width;
  ws.slots[0].height = game.height;
  ws.slots[0].dirtyRect = {0, 0, game.width, game.height};
  int result = 0;
  // Full screen or maximized keeps the mode and rescales the view; windowed, the view becomes the
  // game size 1:1.
  if (d.fullScreen || d.maximizedMode) {
    result = ComputeView(engine, game, d.mode);
  } else {
    result = SetWindowedView(engine, game);
  }
  RequestRepaint(engine, 0);
  return result;
}

void RequestRepaint(Engine& engine, int index) {
  engine.windows.slots[static_cast<size_t>(index)].repaintPending = true;
  // The main window also needs its bars and the menu bar drawn again.
  if (index == 0) engine.windows.display.barsPending = true;
  if (index == 0) engine.menus.widgets().barDirty = true;
}

void RequestWindowClose(Engine& engine, int index) {
  WindowSystem& ws = engine.windows;
  GameWindow& w = ws.slots[static_cast<size_t>(index)];
  switch (w.closeBehaviour) {
    // The report behaviour only sets the close request for the script to read.
    case CloseBehaviour::kReport:
      ws.requests.close = 1;
      return;
    case CloseBehaviour::kAsk: {
      // Yes is the box's first button and its default: a run without a
      // person at the screen (headless) ends when it is asked to close.
      MessageBoxDesc box;
      box.owner = w.handle;
      box.caption = SjisToUtf8(engine.config.title);
      box.text = kCloseQuestion;
      box.buttons = MessageBoxButtons::kYesNo;
      box.icon = MessageBoxIcon::kInformation;
      box.defaultButton = 0;
      // Frames are suspended and the cursor shown while the box is open; any answer but Yes leaves
      // the window open.
      engine.run.frameSuspended = true;
      engine.platform.SetCursorVisible(true);
      MessageBoxAnswer answer = engine.platform.ShowMessageBox(box);
      engine.run.frameSuspended = false;
      if (answer.result != MessageBoxResult::kYes) return;
      CloseAndEnd(engine, index);
      return;
    }
    case CloseBehaviour::kEnd:
      CloseAndEnd(engine, index);
      return;
    case CloseBehaviour::kCloseWindow:
      // The main window cannot close alone: closing it ends the program.
      if (index == 0) {
        CloseAndEnd(engine, index);
      } else {
        DestroySubWindow(engine, index);
      }
      return;
  }
}

void HandleWindowEvent(Engine& engine, const PlatformEvent& event) {
  WindowSystem& ws = engine.windows;
  // Widgets take events first; events they consume reach neither switch.
  if (RouteToWidgets(engine, event)) return;
  const int slot = WindowSlotOf(engine, event.window);
  // This switch handles events that do not need a window slot; events of unknown windows fall
  // through to the check below and are then dropped.
  switch (event.type) {
    case EventType::kTextInput:
    case EventType::kTextComposition:
      return;
    case EventType::kMenuCommand:
      ChooseMenuBarCommand(engine, event.key);
      return;
    case EventType::kTrayClick:
      OnTrayClick(engine, event.button);
      return;
    case EventType::kQuit:
      engine.run.quit = true;
      engine.run.running = false;
      return;
    case EventType::kActivateRequest:
      if (ws.slots[0].handle != kNoWindow) {
        Trace(engine, "another start of this title: the main window comes to the front");
        engine.platform.RaiseWindow(ws.slots[0].handle);
        RequestRepaint(engine, 0);
      }
      return;
    case EventType::kDropFiles:
      OnDropFiles(engine, event.files);
      return;
    case EventType::kKeyDown:
    case EventType::kKeyUp:
      // Keys are recorded even when the slot is -1.
      RecordInputEvent(engine, event, slot);
      return;
    case EventType::kClose:
    case EventType::kActivate:
    case EventType::kDeactivate:
    case EventType::kMouseMove:
    case EventType::kMouseButtonDown:
    case EventType::kMouseButtonUp:
    case EventType::kMouseWheel:
    case EventType::kResize:
    case EventType::kExpose:
    case EventType::kMaximize:
    case EventType::kMinimize:
    case EventType::kRestore:
      break;
  }
  // Window events need a known slot from here on.
  if (slot < 0) return;
  GameWindow& w = ws.slots[static_cast<size_t>(slot)];
  switch (event.type) {
    case EventType::kClose:
      RequestWindowClose(engine, slot);
      return;
    case EventType::kActivate:
    case EventType::kDeactivate:
      w.active = event.type == EventType::kActivate;
      RequestRepaint(engine, slot);
      return;
    case EventType::kMouseMove:
    case EventType::kMouseButtonDown:
    case EventType::kMouseButtonUp:
      SetMouseFromClient(engine, slot, event.x, event.y);
      RecordInputEvent(engine, event, slot);
      return;
    case EventType::kMouseWheel:
      RecordInputEvent(engine, event, slot);
      return;
    case EventType::kResize:
      OnResize(engine, slot, {event.width, event.height});
      return;
    case EventType::kExpose:
      RequestRepaint(engine, slot);
      return;
    case EventType::kMaximize:
      OnMaximize(engine, slot);
      return;
    case EventType::kMinimize:
      OnMinimize(engine, slot);
      return;
    case EventType::kRestore:
      OnRestore(engine, slot);
      return;
    case EventType::kQuit:
    case EventType::kActivateRequest:
    case EventType::kDropFiles:
    case EventType::kKeyDown:
    case EventType::kKeyUp:
    case EventType::kTextInput:
    case EventType::kTextComposition:
    case EventType::kMenuCommand:
    case EventType::kTrayClick:
      return;
  }
}

bool MainWindowActive(Engine& engine) {
  WindowId main = engine.windows.slots[0].handle;
  // With no main window this counts as active.
  return main == kNoWindow || engine.platform.IsWindowActive(main);
}

void SetMouseFromClient(Engine& engine, int index, int clientX, int clientY) {
  WindowSystem& ws = engine.windows;
  DisplayState& d = ws.display;
  GameWindow& w = ws.slots[static_cast<size_t>(index)];
  int64_t x = clientX, y = clientY, extraX = 0, extraY = 0;
  if (index == 0) {
    // A frame thread may be presenting, and placing the view, meanwhile.
    ViewSize view;
    int64_t left = 0, top = 0;
    {
      std::lock_guard lock(d.lock);
      view = d.view;
      left = d.viewLeft;
      top = d.viewTop;
    }
    if (view.width != 0) {
      // Client coordinates are mapped to canvas coordinates: mode 1920x1080, view 1440x1080,
      // viewLeft 240, canvas 640x480, client x 960 gives (960-240)*640/1440 = 320, and extraX is
      // 240*640/1440 = 106.
      x = (x - left) * w.width / view.width;
      extraX = left * w.width / view.width;
    }
    if (view.height != 0) {
      y = (y - top) * w.height / view.height;
      extraY = top * w.height / view.height;
    }
  }
  w.mouseX = static_cast<int32_t>(x);
  w.mouseY = static_cast<int32_t>(y);
  // Outside means off the canvas; far outside means beyond the bars around the view too.
  w.mouseOutside = x < 0 || y < 0 || x >= w.width || y >= w.height;
  w.mouseFarOutside = x < -extraX || y < -extraY || x >= w.width + extraX || y >= w.height + extraY;
}

void UpdateMousePositions(Engine& engine) {
  int cx = 0, cy = 0;
  engine.platform.CursorPosition(cx, cy);
  for (int i = 0; i < kGameWindowCount; ++i) {
    GameWindow& w = engine.windows.slots[static_cast<size_t>(i)];
    // A slot with no window reads as 0,0 and far outside.
    if (w.handle == kNoWindow) {
      w.mouseX = w.mouseY = 0;
      w.mouseOutside = w.mouseFarOutside = true;
      continue;
    }
    Rect client = engine.platform.WindowClientRect(w.handle);
    // Cursor positions are made client-relative before mapping.
    SetMouseFromClient(engine, i, cx - client.x, cy - client.y);
  }
}

bool ReadWindowInteger(Engine& engine, int32_t number, int64_t element, int64_t& value) {
  const WindowSystem& ws = engine.windows;
  switch (number) {
    case kSysScreenBpp:
      value = ws.desktopDepth;
      return true;
    case kSysScreenWidth:
      value = ws.desktopWidth;
      return true;
    case kSysScreenHeight:
      value = ws.desktopHeight;
      return true;
    case kSysDroppedCount: {
      std::lock_guard lock(engine.threads.globalLock);
      value = ws.droppedCount;
      return true;
    }
    case kSysRequestMaximize:
      value = ws.requests.maximize;
      return true;
    case kSysRequestMinimize:
      value = ws.requests.minimize;
      return true;
    case kSysRequestClose:
      value = ws.requests.close;
      return true;
    case kSysRequestCaptionClick:
      value = ws.requests.captionDoubleClick;
      return true;
    case kSysMenuCommand:
      value = ws.requests.lastMenuCommand;
      return true;
    case kSysMouseX:
    case kSysMouseX0:
    case kSysMouseX1:
    case kSysMouseX2:
    case kSysMouseX3:
      // The numbers X0 to X3 pick slots 0 to 3 by their offset from X0; a number below X0 is
      // clamped to slot 0.
      value = ws.slots[static_cast<size_t>(std::max(number - kSysMouseX0, 0))].mouseX;
      return true;
    case kSysMouseY:
    case kSysMouseY0:
    case kSysMouseY1:
    case kSysMouseY2:
    case kSysMouseY3:
      value = ws.slots[static_cast<size_t>(std::max(number - kSysMouseY0, 0))].mouseY;
      return true;
    default:
      return false;
  }
}

bool StoreWindowInteger(Engine& engine, int32_t number, int64_t element, int64_t value) {
  WindowRequests& requests = engine.windows.requests;
  switch (number) {
    case kSysDroppedCount: {
      std::lock_guard lock(engine.threads.globalLock);
      // Taken under the global lock, as OnDropFiles writes it.
      engine.windows.droppedCount = value;
      return true;
    }
    // The request fields are bytes: a script's value is kept in the low byte.
    case kSysRequestMaximize:
      requests.maximize = static_cast<uint8_t>(value);
      return true;
    case kSysRequestMinimize:
      requests.minimize = static_cast<uint8_t>(value);
      return true;
    case kSysRequestClose:
      requests.close = static_cast<uint8_t>(value);
      return true;
    case kSysRequestCaptionClick:
      requests.captionDoubleClick = static_cast<uint8_t>(value);
      return true;
    case kSysMenuCommand:
      // The menu command keeps the full value, unlike the byte-wide requests.
      requests.lastMenuCommand = value;
      return true;
    default:
      return false;
  }
}

}  // namespace korvas
