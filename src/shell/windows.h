// Game windows and display modes.
//
// A title shows its pictures in up to four game windows: the main window
// (slot 0), which exists for the whole run, and three sub windows that
// scripts open when they first address them. Each window shows one layer
// set, whose root canvas is the window's picture, and keeps its own mouse
// position in canvas pixels.
//
// The main window has three screen states: windowed, full screen and
// maximized. In every state the picture is shown at the view size, which is
// computed from the game size (the canvas), the mode size (what the picture
// may fill: the client area or the monitor) and the scaling mode (none, fit,
// fill, stretch). In full screen and maximized state the view is centred in
// the mode, and what is left over are black bars (letterboxing). A windowed
// main window that the user resizes keeps the game's aspect: its client area
// becomes the view itself.
//
// The window procedure of the system this engine grew up on is
// `HandleWindowEvent`: the main loop's pump hands it every platform event.
// It never runs scripts. It records what the next frame consumes (mouse
// positions, requests published to scripts, dropped files) and changes the
// display state; the frame step presents with what it finds.
//
// Two threads meet here in threaded mode: the main thread runs the pump, the
// frame thread presents. `DisplayState::lock` guards the view and the scratch
// frame they share; the mouse fields are atomic values read one frame late.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/presentation.h"

namespace korvas {

struct Engine;
struct LayerRecord;
template <class Record>
struct ObjectNode;

inline constexpr int kGameWindowCount = 4;
inline constexpr int kMaxMonitors = 16;
inline constexpr int kMaxViewWidth = 8192;

// What closing a window does (the close button, or the system asking).
enum class CloseBehaviour : uint8_t {
  kReport = 0,       // publish the close request to scripts; nothing closes
  kAsk = 1,          // ask "終了します。よろしいですか？"; Yes ends the program
  kEnd = 2,          // end the program
  kCloseWindow = 3,  // close this sub window only
};

struct GameWindow {
  int32_t index = 0;
  int32_t x = 0, y = 0;            // position asked for by scripts (sub windows)
  int32_t width = 640, height = 480;  // canvas; window 0: the game size
  int32_t opacity = 256;           // stored for scripts
  bool visible = true;
  CloseBehaviour closeBehaviour = CloseBehaviour::kAsk;
  bool maximizable = false;
  bool minimizable = true;
  std::string title = " ";  // Shift-JIS; never empty
  ObjectNode<LayerRecord>* layerSet = nullptr;  // the layer set shown here
  std::string menuName;     // Shift-JIS path in the menu tree
  Rect dirtyRect;
  WindowId handle = kNoWindow;
  bool active = false;
  bool minimized = false;
  // The mouse in canvas pixels; outside: off the canvas; far outside: off
  // the canvas and its letterbox bars. The pump writes them, the frame
  // reads them.
  std::atomic<int32_t> mouseX{0}, mouseY{0};
  std::atomic<bool> mouseOutside{true};
  std::atomic<bool> mouseFarOutside{true};
  // Which mouse events bring an auto-hidden cursor back (main window), and
  // the auto-hide timer.
  bool showOnMove = true, showOnButton = true, showOnWheel = true;
  bool hideTimerRunning = false;
  uint32_t hideTimerStart = 0;
  // The layer (absolute path, Shift-JIS) whose non-black pixels drag the
  // window when clicked; empty: none.
  std::string dragLayer;
  // Something was presented since the window was last blanked.
  bool shown = false;
  // The whole picture must be presented again (exposed, activated).
  std::atomic<bool> repaintPending{false};
};

enum class ScalingMode : uint8_t { kNone = 0, kFit = 1, kFill = 2, kStretch = 3 };

struct ViewSize {
  int32_t width = 0, height = 0;
  friend bool operator==(const ViewSize&, const ViewSize&) = default;
};

struct DisplayState {
  bool fullScreen = false;
  bool maximizedMode = false;  // the main window is maximized: letterboxed like full screen
  ViewSize monitor;  // the monitor the main window is on
  ViewSize mode;     // full screen: the screen; maximized: the client; windowed: the view
  ViewSize view;     // the size at which the picture is shown
  int32_t viewLeft = 0, viewTop = 0;  // the view's place in the client area
  ViewSize savedMode, savedView;      // taken when maximized mode begins
  int monitorIndex = 0;
  bool resizable = false;  // the windowed main window may be resized (keeping the aspect)
  // The scaled picture: view width × 4 × (view height + 1) + 4 bytes.
  std::vector<uint8_t> scratchFrame;

  // User settings from the engine settings file (ApplyDisplaySettings);
  // the built-in defaults hold until it is read.
  ScalingMode scalingMode = ScalingMode::kFit;
  bool changeResolution = true;  // full screen switches the display to a mode near the game size
  int smoothing = 1;             // 1 bilinear, 0 nearest, other: plain stretch (nearest)
  bool captionDoubleClick = false;
  bool screenSaverSuppression = true;
  bool startFullScreen = false;

  // The letterbox bars must be painted black with the next picture.
  std::atomic<bool> barsPending{true};
  // Guards view, mode, offsets and the scratch frame between the pump and a
  // frame thread.
  std::mutex lock;
};

// Values the window events publish to scripts (integer system variables
// 122, 107, 108, 109 and 110); each keeps its value until the next event of
// its kind or until a script assigns to it. The window events write them
// on the main thread while a frame thread's scripts read them.
struct WindowRequests {
  std::atomic<int64_t> lastMenuCommand{0};
  std::atomic<uint8_t> maximize{0};            // window index + 1
  std::atomic<uint8_t> minimize{0};            // window index + 1
  std::atomic<uint8_t> close{0};               // 1
  std::atomic<uint8_t> captionDoubleClick{0};  // window index + 1
};

struct WindowSystem {
  std::array<GameWindow, kGameWindowCount> slots;
  std::array<int8_t, kGameWindowCount> exists = {-1, -1, -1, -1};  // -1 not created, 1 created
  DisplayState display;
  // Desktop figures read once at start (a refresh below 60 is stored as -1).
  int desktopWidth = 0, desktopHeight = 0, desktopDepth = 32, desktopRefresh = 60;
  std::array<Rect, kMaxMonitors> monitors{};
  int monitorCount = 0;
  WindowRequests requests;
  // Dropped files, Shift-JIS with '\' separators, folders ending in '\',
  // and their count as scripts see it (integer system variable 15, which
  // they may write). Both change under the engine's global lock: scripts
  // read them from the frame thread.
  std::vector<std::string> droppedFiles;
  int64_t droppedCount = 0;
  bool screenSaverMode = false;  // the program runs as a screen saver
  Presenter presenter;
};

// --- the view ----------------------------------------------------------------

// The view for a game size shown in a mode size. Pure: `maximizedWindowed`
// forces fit; a view (other than fill) larger than the monitor becomes half
// the monitor.
ViewSize ComputeViewSize(ViewSize game, ViewSize mode, ScalingMode scaling, bool maximizedWindowed,
                         ViewSize monitor);
// Recomputes the view for the main window and resizes the scratch frame when
// the view changed. 0, or -1 after an error report (the scratch frame is then
// empty).
int ComputeView(Engine& engine, ViewSize game, ViewSize mode);
// Resizes the scratch frame for the current view (same limits and reports).
int ResizeScratchFrame(Engine& engine);
// A windowed client size that keeps the game's aspect after the user resized
// the window from `before` to `after`: an edge dragged sideways sets the
// height, an edge dragged up or down sets the width, anything else fits the
// aspect into `after`; each limited by the monitor and no smaller than a
// quarter of the game's shorter side. {0, 0} when nothing fits.
ViewSize AspectClientSize(ViewSize game, ViewSize before, ViewSize after, ViewSize monitor);

// The display codes of the engine settings file, as the settings reader
// finds them: resolution change (index 6: 0 on, 1 off), scaling (index 7:
// 0 fit, 1 fill, 2 stretch, 3 none), rendering (index 8: 0..2 bilinear, 3
// nearest) and the caption double click (index 9). A value outside its
// list leaves the setting as it was.
void ApplyDisplaySettings(DisplayState& display, uint32_t resolution, uint32_t scaling, uint32_t rendering,
                          uint32_t captionDoubleClick);

// --- monitors ------------------------------------------------------------------

// Reads the screen's size, depth and refresh rate and the monitor table.
void ReadDisplayCapabilities(Engine& engine);
void RefreshMonitorTable(Engine& engine);
// The monitor nearest to the window's centre (a usable entry).
int FindWindowMonitor(Engine& engine, WindowId window);

// --- windows -------------------------------------------------------------------

// The four game window records.
int InitGameWindows(Engine& engine);
// The main window, hidden, at the view size. 0 on success.
int CreateMainWindow(Engine& engine);
// The system's screen saver is kept from starting while the suppression
// setting is on, unless the program runs as a screen saver itself.
void ApplyScreenSaverSuppression(Engine& engine);
// A sub window (1..3) of the given canvas size, shown at once. 0 on success,
// -1 when the native window cannot be made.
int CreateSubWindow(Engine& engine, int index, std::string_view titleSjis, int width, int height);
// Full screen on or off for the main window: 1 changed, 0 already so, -1
// the display refuses the mode (the window stays windowed).
int SwitchScreenState(Engine& engine, bool fullScreen);
// The full-screen mode for the game: among the modes with the monitor's
// aspect (width × 1000 / height, whole numbers), at least the game size and
// of the desktop depth, the first that is smaller on both sides than every
// one taken before; none: the monitor's size.
ViewSize PickFullScreenMode(std::span<const DisplayMode> modes, ViewSize monitor, ViewSize game, int depth);
// The initial screen state (full screen when asked for).
void EnterInitialScreenState(Engine& engine);
// Shutdown: leave full screen and destroy the windows.
void CloseGameWindows(Engine& engine);
// What the window procedure does with one platform event.
void HandleWindowEvent(Engine& engine, const PlatformEvent& event);
// The close button of window `index`, by its close behaviour.
void RequestWindowClose(Engine& engine, int index);
// The slot of a native window, or -1.
int WindowSlotOf(const Engine& engine, WindowId window);
bool MainWindowActive(Engine& engine);
// The mouse of window `index` from a client position (canvas pixels, the
// main window's view offset and scale undone).
void SetMouseFromClient(Engine& engine, int index, int clientX, int clientY);
// All windows' mouse positions from the system cursor (the input poll).
void UpdateMousePositions(Engine& engine);
// Marks window `index` for presenting in full with the next frame.
void RequestRepaint(Engine& engine, int index);
// The windowed main window's view becomes `size`; with
// `NativeSize::kFollow` its client area too.
enum class NativeSize : uint8_t { kKeep, kFollow };
int SetMainWindowView(Engine& engine, ViewSize size, NativeSize native);
// A new game size (the main window's canvas): the view follows it.
int ChangeGameSize(Engine& engine, ViewSize game);

// Screen-saver start modes: true when the engine must stop here.
bool ScreenSaverStart(Engine& engine);

}  // namespace korvas
