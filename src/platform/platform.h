// The platform layer: everything the engine asks of the operating system.
//
// The engine was designed around one desktop system's window manager, timer,
// sound mixer and process services. None of those exist here, so every call
// the engine makes into the outside world goes through this one narrow class.
// It is written from what the engine needs, not from what any system offers:
// a millisecond clock that wraps like an unsigned 32-bit counter, windows
// identified by small integers, a pump that turns whatever the system
// delivers into a handful of engine events, a way to put a 32-bit BGRA frame
// on a window, a message box, named locks, processes, shared memory, the
// clipboard, one pull-style audio stream and the mixer of looping sound
// buffers that the sound thread streams into.
//
// Two backends implement it. `sdl` opens real windows. `headless` has no
// window at all: its clock is virtual and only moves when the engine sleeps,
// so a run advances exactly one frame period per frame and is reproducible
// bit for bit; presented frames are kept in memory for `--screenshot`; input
// comes from a script of events; message boxes take their default button.
//
// Required services are pure virtual. Optional ones have defaults that do
// nothing and are announced through `HasFeature`. Every text crossing this
// interface is UTF-8: conversion from the engine's Shift-JIS happens once, at
// the call site, through `base/text_codec.h`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_watcher.h"
#include "platform/shared_memory.h"

namespace korvas {

using WindowId = int;  // 0 = no window; ids are given out by CreateWindow
inline constexpr WindowId kNoWindow = 0;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A 32-bit frame: bytes blue, green, red, alpha; rows top-down.
struct FrameView {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row
};

enum class PlatformFeature {
  kWindows,        // real windows exist (false for headless)
  kForeignWindow,  // can draw into a window created by another process
  kClipboard,
  kAudio,
  kTray,           // a tray host shows notification-area icons
};

enum class EventType {
  kQuit,            // the system asks the whole program to end
  kClose,           // a window's close button
  kActivate,        // a window became the active one
  kDeactivate,
  kKeyDown,         // key = virtual-key code of the engine's key table; the
  kKeyUp,           //   left and right modifiers come as their own codes (0xA0..0xA5)
  kMouseMove,       // x, y in window client coordinates (buttons and wheel carry them too)
  kMouseButtonDown, // button 0 left, 1 right, 2 middle, 3 and 4 the extra buttons
  kMouseButtonUp,
  kMouseWheel,      // wheel = notches, positive away from the user
  kDropFiles,       // files = UTF-8 paths; a folder ends in '/'
  kResize,          // width, height of the client area
  kExpose,          // the window must be presented again
  kActivateRequest, // a second instance asks this one to come to the front
  kMaximize,        // the window was maximized (reported before its new size)
  kMinimize,        // the window was minimized
  kRestore,         // the window left the maximized or minimized state
  kTextInput,       // text = UTF-8 typed, or committed by an input method
  kTextComposition, // text = an input method's unfinished text (empty: none
                    //   any more), key = its cursor in characters
  kMenuCommand,     // key = a menu command identifier chosen outside the engine's menus
  kTrayClick,       // the tray icon: button 0 left button down, 1 its menu asked for
};

struct PlatformEvent {
  EventType type = EventType::kQuit;
  WindowId window = kNoWindow;
  int key = 0;
  int button = 0;
  int x = 0, y = 0;
  int wheel = 0;
  int width = 0, height = 0;
  std::vector<std::string> files;
  std::string text;
};

enum class WindowStyle : uint32_t {
  kResizable = 1u << 0,
  kBorderless = 1u << 1,
  kAlwaysOnTop = 1u << 2,
  kHidden = 1u << 3,  // created hidden, shown by ShowWindow
};
constexpr uint32_t operator|(WindowStyle a, WindowStyle b) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b);
}

struct WindowDesc {
  std::string title;  // UTF-8
  int x = -1, y = -1;  // -1: let the system place it
  int width = 640, height = 480;  // client area
  uint32_t style = 0;  // WindowStyle bits
  WindowId owner = kNoWindow;
};

enum class CursorShape {
  kArrow, kHand, kWait, kCross, kIBeam, kNone,
  kUpArrow, kSizeNwse, kSizeNesw, kSizeWe, kSizeNs, kSizeAll, kNo, kAppStarting, kHelp,
};

// A notification-area icon: a 16 × 16 BGRA picture (empty: the program's
// own icon) and its tip.
struct TrayIconDesc {
  std::vector<uint8_t> bgra;
  int width = 0, height = 0;
  std::string tip;  // UTF-8
};

enum class MessageBoxButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class MessageBoxIcon { kNone, kInformation, kWarning, kError, kQuestion };
enum class MessageBoxResult { kOk, kCancel, kYes, kNo };

struct MessageBoxDesc {
  WindowId owner = kNoWindow;
  std::string caption;  // UTF-8
  std::string text;     // UTF-8
  MessageBoxButtons buttons = MessageBoxButtons::kOk;
  MessageBoxIcon icon = MessageBoxIcon::kNone;
  int defaultButton = 0;  // index into the button row, left to right
  // Extra buttons with their own labels (for example the error dialog's
  // "edit" and "exit"); when not empty they replace `buttons` and the result
  // is the index of the chosen one through `customChoice`.
  std::vector<std::string> customButtons;
  // The word an input file's `answer` line names each extra button by
  // ("edit", "exit"), in the order of `customButtons`.
  std::vector<std::string> customButtonWords;
};

// What the desktop's folder chooser gave.
struct FolderChoice {
  enum class Outcome : uint8_t { kUnavailable, kChosen, kCancelled };
  Outcome outcome = Outcome::kUnavailable;
  std::string folder;  // UTF-8, absolute, when chosen
};

struct MessageBoxAnswer {
  MessageBoxResult result = MessageBoxResult::kOk;
  int customChoice = 0;
};

struct DisplayInfo {
  Rect bounds;        // desktop coordinates
  Rect workArea;
  int bitsPerPixel = 32;
  int refreshRate = 60;  // Hz; 0 when unknown
  bool primary = false;
};

// A mode a display can be switched to.
struct DisplayMode {
  int width = 0, height = 0;
  int bitsPerPixel = 32;
  bool operator==(const DisplayMode&) const = default;
};

// One pull-style output stream of interleaved signed 16-bit PCM.
struct AudioSpec {
  int sampleRate = 44100;
  int channels = 2;
  int framesPerBuffer = 1024;
};
// Fills `out` completely (silence where there is nothing to play). Runs on
// the backend's audio thread, or for headless inside Sleep.
using AudioCallback = std::function<void(std::span<int16_t> out)>;

// The layout of the PCM in a sound buffer: little-endian, interleaved,
// 8-bit unsigned or 16-bit signed samples.
struct PcmFormat {
  int channels = 2;
  int sampleRate = 44100;
  int bitsPerSample = 16;
  int BlockAlign() const { return channels * bitsPerSample / 8; }
  int BytesPerSecond() const { return sampleRate * BlockAlign(); }
};

// Levels in hundredths of a decibel. Volume 0 is the recorded level and
// -10000 silence; pan -10000 is the left speaker only (the right channel
// attenuated by 100 dB), +10000 the right one.
inline constexpr int32_t kSilentAttenuation = -10000;

// One looping buffer of PCM that plays through the device's mixer, the way
// the engine's sound thread streams every sound: the buffer holds a second of
// audio, the mixer plays it round and round from the play cursor, and the
// thread writes new data into the half the cursor has left. Buffers start
// stopped, zeroed, at cursor 0. Every call may come from any thread.
class SoundBuffer {
 public:
  virtual ~SoundBuffer() = default;
  virtual uint32_t Size() const = 0;
  // Byte offset of the next frame the mixer plays.
  virtual uint32_t PlayCursor() = 0;
  // Copies `bytes` in at `offset`, going on at 0 past the end; false when
  // the range does not fit the buffer.
  virtual bool Write(uint32_t offset, std::span<const uint8_t> bytes) = 0;
  // Copies out the bytes at `offset` (wrapping) into `out`; false as Write.
  virtual bool Read(uint32_t offset, std::span<uint8_t> out) = 0;
  virtual void Play() = 0;  // looping, from the cursor
  virtual void Stop() = 0;  // the cursor stays
  virtual void SetVolume(int32_t hundredths) = 0;  // -10000..0
  virtual void SetPan(int32_t hundredths) = 0;     // -10000..10000
  virtual void SetFrequency(uint32_t hertz) = 0;   // 0: the recorded rate
};

// The mixed output of sound buffers.
class SoundDevice {
 public:
  virtual ~SoundDevice() = default;
  // A buffer of `bytes` bytes (a whole number of frames) in `format`; null
  // when the device cannot play the format (1 or 2 channels of 8 or 16 bits
  // at 100 to 200000 Hz).
  virtual std::unique_ptr<SoundBuffer> CreateBuffer(const PcmFormat& format, uint32_t bytes) = 0;
};

// The sleep of a helper thread that paces itself by the engine's clock (the
// sound thread). With a real clock it is a plain sleep. With the headless
// virtual clock the helper runs in step with it: time moves only while the
// engine sleeps, a helper wakes at the moment its sleep ends on the virtual
// clock, and the engine's sleep goes on only once the helper sleeps again.
// Create it on the engine's thread before starting the helper, and destroy
// it when the helper ends.
class ThreadClock {
 public:
  virtual ~ThreadClock() = default;
  virtual void Sleep(uint32_t milliseconds) = 0;
  // Makes every sleep from now on return at once (a helper that must end).
  virtual void Cancel() = 0;
};

class NamedLock {
 public:
  virtual ~NamedLock() = default;
};

struct ProcessOptions {
  std::string workingDirectory;  // empty: inherit
  bool detached = false;         // no wait handle kept (relaunch)
  // Variables added to (or replacing) the inherited environment.
  std::vector<std::pair<std::string, std::string>> environment;
};

class Process {
 public:
  virtual ~Process() = default;
  // Exit status once the process has ended, nothing while it runs.
  virtual std::optional<int> Poll() = 0;
  virtual int Wait() = 0;
};

// One joystick as the input step reads it: each axis 0..0xFFFF with exactly
// 0x7FFF at rest (no dead zone), bit k of `buttons` for button k + 1.
inline constexpr uint32_t kJoystickAxisRest = 0x7FFF;
struct JoystickState {
  uint32_t x = kJoystickAxisRest;
  uint32_t y = kJoystickAxisRest;
  uint32_t buttons = 0;
};
inline constexpr int kMaxJoystickSlots = 16;

struct CapturedFrame {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;  // width * height * 4, rows top-down
};

struct MemoryStatus {
  uint64_t totalBytes = 0;
  uint64_t availableBytes = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual const char* Name() const = 0;
  virtual bool HasFeature(PlatformFeature feature) const { return false; }

  // --- time ---------------------------------------------------------------
  // Milliseconds since an arbitrary origin, wrapping at 2^32.
  virtual uint32_t Milliseconds() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;

  // --- events -------------------------------------------------------------
  virtual bool PollEvent(PlatformEvent& event) = 0;

  // --- windows ------------------------------------------------------------
  virtual WindowId CreateWindow(const WindowDesc& desc) = 0;
  virtual void DestroyWindow(WindowId window) = 0;
  virtual void ShowWindow(WindowId window, bool show) = 0;
  virtual void SetWindowTitle(WindowId window, std::string_view title) = 0;
  virtual void SetWindowClientSize(WindowId window, int width, int height) = 0;
  virtual void SetWindowPosition(WindowId window, int x, int y) = 0;
  virtual Rect WindowClientRect(WindowId window) = 0;  // x, y on the desktop
  virtual void SetWindowResizable(WindowId window, bool resizable) {}
  virtual void SetFullScreen(WindowId window, bool fullScreen) = 0;
  virtual void SetMaximized(WindowId window, bool maximized) {}
  virtual void RaiseWindow(WindowId window) = 0;
  virtual void SetAlwaysOnTop(WindowId window, bool onTop) {}
  virtual void MinimizeWindow(WindowId window) {}
  // Draws attention to the window's taskbar entry `count` times, every
  // `intervalMs` milliseconds.
  virtual void FlashWindow(WindowId window, int count, int intervalMs) {}
  // Cuts the window to the union of `runs` (client coordinates); false
  // where the desktop has no shaped windows.
  virtual bool SetWindowShape(WindowId window, int width, int height, std::span<const Rect> runs) { return false; }
  // A strip of `height` pixels above the client area for the engine's own
  // menu bar (0 removes it), as a desktop's menu bar takes its height from
  // the window: client coordinates, sizes and presents leave it out, mouse
  // events over it come with a negative y, and `PresentMenuBar` draws it.
  // Full screen has no strip. Where the backend has none the engine's bar
  // is reached by other means (headless: the input file).
  virtual void SetMenuBarHeight(WindowId window, int height) {}
  virtual void PresentMenuBar(WindowId window, const FrameView& bar) {}
  // Text typed into the window arrives as kTextInput events while on (the
  // input method composes into them).
  virtual void SetTextInput(WindowId window, bool on) {}
  // Where the text goes (client coordinates: the caret's line), so that the
  // input method puts its candidate window beside it.
  virtual void SetTextInputArea(WindowId window, Rect caret) {}
  virtual bool IsWindowActive(WindowId window) = 0;
  // Puts a frame's source rectangle on the window's destination rectangle
  // (client coordinates). The sizes are equal: scaling is the engine's own.
  virtual void Present(WindowId window, const FrameView& frame, Rect source, Rect destination) = 0;
  // A window created by another process, named by its system id (the
  // screen-saver preview). kNoWindow where that is not possible.
  virtual WindowId WrapForeignWindow(uint64_t nativeId) { return kNoWindow; }
  // The frame last presented on a window, as it was handed to Present
  // (for `--screenshot` and tests); empty when nothing was presented.
  virtual CapturedFrame LastPresentedFrame(WindowId window) = 0;

  // --- cursor -------------------------------------------------------------
  virtual void SetCursorVisible(bool visible) = 0;
  virtual void SetCursorShape(CursorShape shape) {}
  // Desktop coordinates of the pointer.
  virtual void CursorPosition(int& x, int& y) = 0;
  virtual void WarpCursor(WindowId window, int x, int y) {}

  // A cursor from a BGRA picture with its hot spot, for the windows of
  // this program; false when the system refuses it.
  virtual bool SetCustomCursor(const uint8_t* bgra, int width, int height, int hotX, int hotY) { return false; }

  // Moves `window` with the pointer while the left button stays down, as if
  // its caption had been grabbed.
  virtual void DragWindow(WindowId window) {}

  // --- joysticks ----------------------------------------------------------
  // The number of joystick slots (at most kMaxJoystickSlots), asked once at
  // start-up; 0: no joystick input for the whole run. A device keeps its
  // slot while others come and go.
  virtual int JoystickSlots() { return 0; }
  // The state of the device in `slot`; false when the slot is empty. May be
  // called from the frame thread.
  virtual bool ReadJoystick(int slot, JoystickState& state) { return false; }

  // --- displays -----------------------------------------------------------
  virtual std::vector<DisplayInfo> Displays() = 0;
  // The modes display `display` offers; empty where modes cannot change.
  virtual std::vector<DisplayMode> DisplayModes(int display) { return {}; }
  // Full screen with the window's display switched to `mode`; leaving full
  // screen gives the display its desktop mode back. False when the display
  // refused the mode (the window is then not full screen).
  virtual bool SetFullScreenMode(WindowId window, const DisplayMode& mode) { return false; }
  // Whether the system's screen saver may start while the engine runs.
  virtual void AllowScreenSaver(bool allow) {}

  // --- dialogs ------------------------------------------------------------
  virtual MessageBoxAnswer ShowMessageBox(const MessageBoxDesc& desc) = 0;

  // Scripted runs (headless): the next due `answer` of the input file for
  // a dialog the engine draws itself, the next due `text` for a dialog
  // with an edit (one written before the next answer), and whether the
  // file has nothing more to deliver (an open dialog then takes its
  // default).
  virtual std::optional<std::string> TakeScriptedAnswer() { return std::nullopt; }
  virtual std::optional<std::string> TakeScriptedText() { return std::nullopt; }
  virtual bool ScriptedInputEnded() { return false; }

  // The desktop's own chooser of a folder (the XDG desktop portal), shown
  // with `title` and opened at `startFolder` (may be empty); it waits for
  // the player. kUnavailable where there is no such chooser (the engine
  // then asks in a dialog of its own).
  virtual FolderChoice ChooseFolder(std::string_view title, std::string_view startFolder) { return {}; }

  // --- tray icon ----------------------------------------------------------
  // Shows or updates the one notification-area icon; false when no tray
  // host is there. Clicks arrive as kTrayClick events.
  virtual bool SetTrayIcon(const TrayIconDesc& icon) { return false; }
  virtual void RemoveTrayIcon() {}

  // --- clipboard ----------------------------------------------------------
  virtual std::optional<std::string> ClipboardText() { return std::nullopt; }
  virtual bool SetClipboardText(std::string_view text) { return false; }

  // --- audio --------------------------------------------------------------
  // Starts the one output stream; false when there is no device.
  virtual bool OpenAudio(const AudioSpec& spec, AudioCallback callback) { return false; }
  virtual void CloseAudio() {}
  virtual void PauseAudio(bool paused) {}
  // The software mixer (platform/audio_mixer.h) on the output stream at
  // 44.1 kHz stereo; null when there is no device. The stream closes with
  // the returned device.
  virtual std::unique_ptr<SoundDevice> OpenSoundDevice();
  // A clock for a helper thread (see ThreadClock); real sleeps here.
  virtual std::unique_ptr<ThreadClock> JoinClock();

  // --- process services (shared POSIX implementation) ---------------------
  // A lock that no other process can hold under the same name at the same
  // time; null when another process holds it.
  virtual std::unique_ptr<NamedLock> TryLock(std::string_view name) = 0;
  // Starts listening for activation requests sent to `name`; each arrives as
  // a kActivateRequest event.
  virtual void ListenForActivation(std::string_view name) = 0;
  // Asks the process listening on `name` to come to the front.
  virtual bool RequestActivation(std::string_view name) = 0;
  virtual std::unique_ptr<Process> StartProcess(const std::string& program,
                                                const std::vector<std::string>& arguments,
                                                const ProcessOptions& options) = 0;
  // The program the desktop opens `path` with (absolute), or empty.
  virtual std::string AssociatedProgram(const std::string& path) { return {}; }
  virtual std::unique_ptr<SharedMemory> CreateSharedMemory(std::string_view name, size_t size) = 0;
  virtual std::unique_ptr<SharedMemory> OpenSharedMemory(std::string_view name) = 0;
  // A watcher of changed files (file_watcher.h); null where there is none.
  virtual std::unique_ptr<FileWatcher> CreateFileWatcher() { return nullptr; }
  virtual std::string ExecutablePath() = 0;
  virtual std::string DataFolder() = 0;       // per-user application data
  virtual std::string DocumentsFolder() = 0;  // per-user documents
  // The Wine prefix whose registry files (user.reg, system.reg) hold what
  // titles installed on this system keep in the registry: WINEPREFIX, else
  // ~/.wine; empty when neither has one. Ends in '/'.
  virtual std::string RegistryFolder() { return {}; }
  virtual int ProcessorCount() = 0;
  virtual MemoryStatus Memory() = 0;
};

// The backends, from backends.def: a folder and one row each.
enum class Backend : uint8_t {
#define BACKEND(enumerator, name, factory, meaning) enumerator,
#include "platform/backends.def"
#undef BACKEND
};

// Headless options: an input script, and a file that records the PCM the
// null audio device consumed. Other backends ignore them.
struct HeadlessOptions {
  std::string inputScript;
  std::string audioCapture;
};

using BackendFactory = std::unique_ptr<Platform> (*)(const HeadlessOptions& options);

struct BackendRow {
  Backend backend;
  std::string_view name;
  BackendFactory create;
  std::string_view meaning;
};

// Every backend in the order of backends.def.
std::span<const BackendRow> Backends();
// The row of a backend by its name; null when no backend has it.
const BackendRow* FindBackend(std::string_view name);

// A platform on the given backend; null when that backend cannot start here.
std::unique_ptr<Platform> CreatePlatform(Backend backend, const HeadlessOptions& headless = {});

}  // namespace korvas
