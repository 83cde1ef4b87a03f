// The SDL2 backend: real windows, input, audio, clipboard and message boxes.
//
// Keys become the engine's virtual-key codes through the one table in
// sdl_input.cpp. Joysticks and game controllers are read through SDL's
// joystick API into sixteen fixed slots; the main thread's pump copies
// their state for the frame step, which may run on its own thread.
//
// Frames are put on a window through its window surface: the engine has
// already scaled the picture (software presentation), so presenting is a
// plain copy of a rectangle. Only the main thread talks to the display:
// window changes and frames that come from the frame thread (threaded
// titles) are queued and carried out by the main thread's next pump.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/portal_chooser.h"
#include "platform/posix/tray_sni.h"
#include "platform/sdl/sdl_input.h"

namespace korvas {
namespace {

// A joystick slot: the device in it, and the device it last held, so that
// a device plugged in again gets its old slot back.
struct JoystickSlot {
  // The open device, or null for an empty slot.
  SDL_Joystick* joystick = nullptr;
  // SDL's instance id of the open device, -1 when the slot is empty; SDL_JOYDEVICEREMOVED is
  // matched against it.
  SDL_JoystickID instance = -1;
  // Survives unplugging, so OpenJoystick can return a device of the same GUID to this slot.
  SDL_JoystickGUID guid{};
  // Set by the first device the slot takes and never cleared.
  bool everUsed = false;
};

// One slot as ReadJoystick sees it, copied whole from the main thread's readings.
struct JoystickSnapshot {
  bool connected = false;
  JoystickState state;
};

struct SdlWindow {
  SDL_Window* window = nullptr;
  // Wrapped by WrapForeignWindow; never destroyed through SDL here.
  bool foreign = false;
  // The client area as last presented, kept by Keep for LastPresentedFrame.
  CapturedFrame frame;
  // Whether kMaximize has been sent and not yet answered by kRestore; it keeps SIZE_CHANGED and
  // MAXIMIZED from reporting one maximize twice.
  bool maximizedReported = false;
};

class SdlPlatform final : public PosixPlatform {
 public:
  // Hints are set before SDL_Init, which reads them. NO_SIGNAL_HANDLERS stops SDL from installing
  // its own SIGINT and SIGTERM handlers.
  SdlPlatform() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Closing the last window is a close request like any other: the engine
    // may ask before it ends.
    SDL_SetHint("SDL_QUIT_ON_LAST_WINDOW_CLOSE", "0");
    // Joysticks are read whichever window has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // An input method's composition arrives whole, however long it grows.
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    // Only video and events decide whether the backend exists; a failure here makes
    // CreateSdlPlatform return null.
    ok_ = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    if (ok_) {
      SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
      SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
      SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
      // A joystick failure leaves the backend usable with zero slots, because JoystickSlots then
      // returns 0.
      joysticksOk_ = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    }
  }
  // Audio is closed first, so the callback into this object stops before anything else goes.
  // SDL_Quit runs only when SDL_Init succeeded.
  ~SdlPlatform() override {
    CloseAudio();
    for (JoystickSlot& slot : joystickSlots_) {
      if (slot.joystick) SDL_JoystickClose(slot.joystick);
    }
    for (auto& [id, w] : windows_) {
      if (!w.foreign) SDL_DestroyWindow(w.window);
    }
    if (ok_) SDL_Quit();
  }

  bool ok() const { return ok_; }

  const char* Name() const override { return "sdl"; }
  // The listed features are the only ones reported; any other value returns false.
  bool HasFeature(PlatformFeature feature) const override {
    switch (feature) {
      case PlatformFeature::kWindows:
      case PlatformFeature::kClipboard:
      case PlatformFeature::kForeignWindow:
      case PlatformFeature::kAudio:
      case PlatformFeature::kTray:
        return true;
    }
    return false;
  }

  uint32_t Milliseconds() override { return SDL_GetTicks(); }
  void Sleep(uint32_t milliseconds) override {
    // Lets a main thread that waits instead of polling still carry out the frame thread's queued
    // display calls.
    if (OnMainThread()) RunPosted();
    SDL_Delay(milliseconds);
  }

  // Per call: queued display calls run, a dragged window moves, and tray clicks become queued
  // events. Queued events then go out before SDL's, one event per call. Joysticks are sampled only
  // once SDL's queue is empty, so their snapshot refreshes when a poll drains everything.
  bool PollEvent(PlatformEvent& event) override {
    RunPosted();
    FollowDrag();
    std::vector<int> trayClicks;
    {
      std::lock_guard lock(trayLock_);
      if (tray_) trayClicks = tray_->Pump();
    }
    {
      for (int button : trayClicks) {
        PlatformEvent click;
        click.type = EventType::kTrayClick;
        click.button = button;
        PushPendingEvent(click);
      }
    }
    if (TakePendingEvent(event)) return true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (Translate(e, event)) return true;
    }
    SnapshotJoysticks();
    return false;
  }

  // A negative x or y centers the window on that axis. Window ids come from a counter and are
  // never reused.
  WindowId CreateWindow(const WindowDesc& desc) override {
    Uint32 flags = 0;
    if (desc.style & static_cast<uint32_t>(WindowStyle::kResizable)) flags |= SDL_WINDOW_RESIZABLE;
    if (desc.style & static_cast<uint32_t>(WindowStyle::kBorderless)) flags |= SDL_WINDOW_BORDERLESS;
    if (desc.style & static_cast<uint32_t>(WindowStyle::kAlwaysOnTop)) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    int x = desc.x < 0 ? SDL_WINDOWPOS_CENTERED : desc.x;
    int y = desc.y < 0 ? SDL_WINDOWPOS_CENTERED : desc.y;
    // Made hidden, and shown once it has its surface: SDL may draw the
    // surface through a renderer that wants a native window made for it,
    // and then puts a new one in the first one's place. A player sees one
    // window open, and the desktop is never told of one that goes at once.
    SDL_Window* w = SDL_CreateWindow(desc.title.c_str(), x, y, desc.width, desc.height, flags | SDL_WINDOW_HIDDEN);
    if (!w) return kNoWindow;
    SDL_GetWindowSurface(w);
    if (!(desc.style & static_cast<uint32_t>(WindowStyle::kHidden))) SDL_ShowWindow(w);
    WindowId id = nextWindow_++;
    windows_[id].window = w;
    // The window counts as active until the system says otherwise: an X
    // server without a window manager never gives a window the focus, and
    // the player's keys and clicks must still reach it.
    if (active_ == kNoWindow) {
      active_ = id;
      PlatformEvent activate;
      activate.type = EventType::kActivate;
      activate.window = id;
      PushPendingEvent(activate);
    }
    return id;
  }
  // Called directly, not through OnMain. A foreign window only leaves the map. The active window
  // id is cleared so IsWindowActive no longer reports it.
  void DestroyWindow(WindowId window) override {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    if (!it->second.foreign) SDL_DestroyWindow(it->second.window);
    windows_.erase(it);
    if (active_ == window) active_ = kNoWindow;
  }
  // Like the window calls below, this posts through OnMain and looks the window up only when the
  // call runs, so a window destroyed in between is skipped.
  void ShowWindow(WindowId window, bool show) override {
    OnMain([=, this] {
      if (auto* w = Find(window)) show ? SDL_ShowWindow(w) : SDL_HideWindow(w);
    });
  }
  void SetWindowTitle(WindowId window, std::string_view title) override {
    OnMain([=, this, text = std::string(title)] {
      if (auto* w = Find(window)) SDL_SetWindowTitle(w, text.c_str());
    });
  }
  void SetWindowClientSize(WindowId window, int width, int height) override {
    OnMain([=, this] {
      // The height asked for is the client area's; the menu bar strip is added on top of it.
      if (auto* w = Find(window)) SDL_SetWindowSize(w, width, height + Bar(window));
    });
  }
  void SetWindowPosition(WindowId window, int x, int y) override {
    OnMain([=, this] {
      if (auto* w = Find(window)) SDL_SetWindowPosition(w, x, y);
    });
  }
  // Screen position and size with the menu bar strip cut off the top; a zero Rect for an unknown
  // window.
  Rect WindowClientRect(WindowId window) override {
    Rect r;
    if (auto* w = Find(window)) {
      SDL_GetWindowPosition(w, &r.x, &r.y);
      SDL_GetWindowSize(w, &r.width, &r.height);
      const int bar = Bar(window);
      r.y += bar;
      r.height -= bar;
    }
    return r;
  }
  // Keeps the client area's size while the strip changes. Example: a 500-pixel-tall window with a
  // 20-pixel bar, given 30, becomes 510 tall. In full screen the height is stored but the window
  // is not resized.
  void SetMenuBarHeight(WindowId window, int height) override {
    OnMain([=, this] {
      SDL_Window* w = Find(window);
      if (!w) return;
      const int before = Bar(window);
      menuBarWindow_ = window;
      menuBarHeight_ = std::max(height, 0);
      if (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) return;
      int width = 0, total = 0;
      SDL_GetWindowSize(w, &width, &total);
      SDL_SetWindowSize(w, width, total - before + menuBarHeight_);
    });
  }
  void PresentMenuBar(WindowId window, const FrameView& bar) override {
    // The pixels are copied because the call may run later on the main thread, after the caller's
    // buffer is gone. A shared_ptr is used because std::function needs a copyable capture.
    auto copy = std::make_shared<std::vector<uint8_t>>(bar.pixels, bar.pixels + static_cast<size_t>(bar.stride) * bar.height);
    OnMain([=, this] {
      // Checked again when the call runs, since the strip may have been removed or full screen
      // entered in the meantime.
      if (Bar(window) <= 0) return;
      const FrameView view{copy->data(), bar.width, bar.height, bar.stride};
      Blit(window, view, {0, 0, bar.width, bar.height}, {0, 0, bar.width, std::min(bar.height, Bar(window))});
    });
  }
  bool SetTrayIcon(const TrayIconDesc& icon) override {
    std::lock_guard lock(trayLock_);
    // tray_ is made on first use and guarded by trayLock_, because PollEvent pumps it and these
    // calls may come from another thread.
    if (!tray_) tray_ = std::make_unique<SniTray>();
    return tray_->Show(icon);
  }
  FolderChoice ChooseFolder(std::string_view title, std::string_view startFolder) override {
    return ChooseFolderThroughPortal(title, startFolder);
  }
  void RemoveTrayIcon() override {
    std::lock_guard lock(trayLock_);
    if (tray_) tray_->Hide();
  }
  void SetAlwaysOnTop(WindowId window, bool onTop) override {
    OnMain([=, this] {
      if (auto* w = Find(window)) SDL_SetWindowAlwaysOnTop(w, onTop ? SDL_TRUE : SDL_FALSE);
    });
  }
  void MinimizeWindow(WindowId window) override {
    OnMain([=, this] {
      if (auto* w = Find(window)) SDL_MinimizeWindow(w);
    });
  }
  // SDL flashes until the window is focused or once; a count of one
  // flashes briefly, more keep it flashing until the player looks.
  void FlashWindow(WindowId window, int count, int intervalMs) override {
    OnMain([=, this] {
      if (auto* w = Find(window)) SDL_FlashWindow(w, count > 1 ? SDL_FLASH_UNTIL_FOCUSED : SDL_FLASH_BRIEFLY);
    });
  }
  void SetTextInput(WindowId window, bool on) override {
    // Text input in SDL is global, not per window.
    OnMain([on] { on ? SDL_StartTextInput() : SDL_StopTextInput(); });
  }
  void SetTextInputArea(WindowId window, Rect caret) override {
    OnMain([=, this] {
      // Caret coordinates are client-relative, so the strip height is added; a zero width or
      // height is raised to 1.
      SDL_Rect r{caret.x, caret.y + Bar(window), std::max(caret.width, 1), std::max(caret.height, 1)};
      SDL_SetTextInputRect(&r);
    });
  }
  bool SetCustomCursor(const uint8_t* bgra, int width, int height, int hotX, int hotY) override {
    if (!bgra || width <= 0 || height <= 0) return false;
    // The pixels are copied for the deferred call, and true is returned once they are accepted.
    // Surface or cursor creation happens later on the main thread, and a failure there is not
    // reported back.
    auto pixels = std::make_shared<std::vector<uint8_t>>(bgra, bgra + static_cast<size_t>(width) * height * 4);
    OnMain([=, this] {
      SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels->data(), width, height, 32, width * 4,
                                                                SDL_PIXELFORMAT_BGRA32);
      if (!surface) return;
      SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
      SDL_FreeSurface(surface);
      if (!cursor) return;
      // The new cursor is set before the old one is freed, so SDL is never left on a freed cursor.
      SDL_SetCursor(cursor);
      if (cursor_) SDL_FreeCursor(cursor_);
      cursor_ = cursor;
    });
    return true;
  }
  void SetWindowResizable(WindowId window, bool resizable) override {
    OnMain([=, this] {
      if (auto* w = Find(window)) SDL_SetWindowResizable(w, resizable ? SDL_TRUE : SDL_FALSE);
    });
  }
  void SetFullScreen(WindowId window, bool fullScreen) override {
    OnMain([=, this] {
      if (auto* w = Find(window)) SDL_SetWindowFullscreen(w, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    });
  }
  void SetMaximized(WindowId window, bool maximized) override {
    OnMain([=, this] {
      if (auto* w = Find(window)) maximized ? SDL_MaximizeWindow(w) : SDL_RestoreWindow(w);
    });
  }
  void RaiseWindow(WindowId window) override {
    OnMain([=, this] {
      if (auto* w = Find(window)) {
        if (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w);
        SDL_ShowWindow(w);
        SDL_RaiseWindow(w);
      }
    });
  }
  // Reads the atomic active_, so the frame thread can ask too.
  bool IsWindowActive(WindowId window) override { return window != kNoWindow && window == active_; }

  // From the main thread the frame goes to the window at once; a frame
  // thread's frame is copied and put on the window by the main thread's
  // next pump, so that only the main thread talks to the display.
  void Present(WindowId window, const FrameView& frame, Rect source, Rect destination) override {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    int width = 0, height = 0;
    SDL_GetWindowSize(it->second.window, &width, &height);
    const int bar = Bar(window);
    height -= bar;
    // The kept copy uses client coordinates without the strip, on the calling thread, before the
    // drawing is done or deferred.
    Keep(it->second, frame, source, destination, width, height);
    if (OnMainThread()) {
      Blit(window, frame, source, {destination.x, destination.y + bar, destination.width, destination.height});
      return;
    }
    // Clips the source to the frame so only existing pixels are copied. For example, source
    // {-10,0,100,50} on an 80-wide frame copies columns 0..79, and the destination moves right by
    // 10 so those pixels land where they would have.
    const int x0 = std::max(source.x, 0), y0 = std::max(source.y, 0);
    const int x1 = std::min(source.x + source.width, frame.width), y1 = std::min(source.y + source.height, frame.height);
    if (x1 <= x0 || y1 <= y0) return;
    // Tightly packed: the row stride of the copy is its width times 4.
    auto copy = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(x1 - x0) * 4 * (y1 - y0));
    for (int y = y0; y < y1; ++y) {
      std::memcpy(copy->data() + static_cast<size_t>(y - y0) * (x1 - x0) * 4,
                  frame.pixels + static_cast<size_t>(y) * frame.stride + static_cast<size_t>(x0) * 4,
                  static_cast<size_t>(x1 - x0) * 4);
    }
    const Rect at{destination.x + (x0 - source.x), destination.y + (y0 - source.y) + bar, x1 - x0, y1 - y0};
    OnMain([this, window, copy, at] {
      FrameView view{copy->data(), at.width, at.height, at.width * 4};
      Blit(window, view, {0, 0, at.width, at.height}, at);
    });
  }

  CapturedFrame LastPresentedFrame(WindowId window) override {
    auto it = windows_.find(window);
    // Returns a copy, or an empty frame for an unknown window.
    return it == windows_.end() ? CapturedFrame{} : it->second.frame;
  }

  // nativeId is the native window handle, passed to SDL as a pointer. Unlike CreateWindow, this
  // does not make the window active.
  WindowId WrapForeignWindow(uint64_t nativeId) override {
    SDL_Window* w = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(nativeId)));
    if (!w) return kNoWindow;
    WindowId id = nextWindow_++;
    windows_[id] = {w, true, {}, false};
    return id;
  }

  void SetCursorVisible(bool visible) override {
    OnMain([visible] { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); });
  }
  void SetCursorShape(CursorShape shape) override {
    SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
    switch (shape) {
      case CursorShape::kArrow: id = SDL_SYSTEM_CURSOR_ARROW; break;
      case CursorShape::kHand: id = SDL_SYSTEM_CURSOR_HAND; break;
      case CursorShape::kWait: id = SDL_SYSTEM_CURSOR_WAIT; break;
      case CursorShape::kCross: id = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
      case CursorShape::kIBeam: id = SDL_SYSTEM_CURSOR_IBEAM; break;
      // Shapes with no SDL system cursor fall back to the arrow.
      case CursorShape::kUpArrow: id = SDL_SYSTEM_CURSOR_ARROW; break;
      case CursorShape::kSizeNwse: id = SDL_SYSTEM_CURSOR_SIZENWSE; break;
      case CursorShape::kSizeNesw: id = SDL_SYSTEM_CURSOR_SIZENESW; break;
      case CursorShape::kSizeWe: id = SDL_SYSTEM_CURSOR_SIZEWE; break;
      case CursorShape::kSizeNs: id = SDL_SYSTEM_CURSOR_SIZENS; break;
      case CursorShape::kSizeAll: id = SDL_SYSTEM_CURSOR_SIZEALL; break;
      case CursorShape::kNo: id = SDL_SYSTEM_CURSOR_NO; break;
      case CursorShape::kAppStarting: id = SDL_SYSTEM_CURSOR_WAITARROW; break;
      case CursorShape::kHelp: id = SDL_SYSTEM_CURSOR_ARROW; break;
      // Hides the pointer and keeps the current cursor object.
      case CursorShape::kNone:
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    if (cursor_) SDL_FreeCursor(cursor_);
    cursor_ = SDL_CreateSystemCursor(id);
    SDL_SetCursor(cursor_);
  }
  // Desktop coordinates, not window-relative ones.
  void CursorPosition(int& x, int& y) override { SDL_GetGlobalMouseState(&x, &y); }
  // The window follows the pointer until the left button is let go; SDL
  // has no call that hands a window to the window manager's own move.
  void DragWindow(WindowId window) override {
    // Records where the pointer and the window are at the start. FollowDrag then keeps their
    // offset on every PollEvent.
    OnMain([=, this] {
      SDL_Window* w = Find(window);
      if (!w) return;
      drag_.window = window;
      SDL_GetGlobalMouseState(&drag_.pointerX, &drag_.pointerY);
      SDL_GetWindowPosition(w, &drag_.windowX, &drag_.windowY);
    });
  }

  // Reports zero slots when the joystick subsystem failed to start.
  int JoystickSlots() override { return joysticksOk_ ? kMaxJoystickSlots : 0; }
  // Reads the snapshot under its mutex, so the frame thread can call it. The state is the one
  // taken when PollEvent last drained SDL's queue.
  bool ReadJoystick(int slot, JoystickState& state) override {
    if (slot < 0 || slot >= kMaxJoystickSlots) return false;
    std::lock_guard lock(joystickMutex_);
    const JoystickSnapshot& s = joystickSnapshot_[static_cast<size_t>(slot)];
    if (!s.connected) return false;
    state = s.state;
    return true;
  }
  void WarpCursor(WindowId window, int x, int y) override {
    OnMain([=, this] {
      if (auto* w = Find(window)) SDL_WarpMouseInWindow(w, x, y);
    });
  }

  // Modes keep SDL's order, and the loop stops at the first mode SDL cannot return. A depth of 24
  // is reported as 32.
  std::vector<DisplayMode> DisplayModes(int display) override {
    std::vector<DisplayMode> out;
    const int count = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < count; ++i) {
      SDL_DisplayMode m;
      if (SDL_GetDisplayMode(display, i, &m) != 0) break;
      int bits = static_cast<int>(SDL_BITSPERPIXEL(m.format));
      if (bits == 24) bits = 32;
      const DisplayMode mode{m.w, m.h, bits};
      // The same size at other refresh rates is one mode here.
      if (std::find(out.begin(), out.end(), mode) == out.end()) out.push_back(mode);
    }
    return out;
  }
  bool SetFullScreenMode(WindowId window, const DisplayMode& mode) override {
    // wanted's zero format and refresh rate let SDL choose them. Only an exact width and height
    // match is accepted. Any failure drops full screen altogether, leaving the window in windowed
    // mode. This uses a real mode change, where SetFullScreen uses the desktop mode.
    auto apply = [this, window, mode] {
      SDL_Window* w = Find(window);
      if (!w) return false;
      SDL_DisplayMode wanted{};
      wanted.w = mode.width;
      wanted.h = mode.height;
      SDL_DisplayMode closest;
      if (!SDL_GetClosestDisplayMode(SDL_GetWindowDisplayIndex(w), &wanted, &closest) ||
          closest.w != mode.width || closest.h != mode.height || SDL_SetWindowDisplayMode(w, &closest) != 0 ||
          SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN) != 0) {
        SDL_SetWindowFullscreen(w, 0);
        return false;
      }
      return true;
    };
    if (OnMainThread()) return apply();
    OnMain([apply] { apply(); });  // a frame thread's request: its outcome shows at the pump
    return true;
  }
  void AllowScreenSaver(bool allow) override {
    OnMain([allow] { allow ? SDL_EnableScreenSaver() : SDL_DisableScreenSaver(); });
  }

  // Display 0 is reported as the primary one; workArea is SDL's usable bounds. Fields SDL cannot
  // supply keep DisplayInfo's defaults.
  std::vector<DisplayInfo> Displays() override {
    std::vector<DisplayInfo> out;
    int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
      DisplayInfo d;
      SDL_Rect r;
      if (SDL_GetDisplayBounds(i, &r) == 0) d.bounds = {r.x, r.y, r.w, r.h};
      if (SDL_GetDisplayUsableBounds(i, &r) == 0) d.workArea = {r.x, r.y, r.w, r.h};
      SDL_DisplayMode mode;
      if (SDL_GetCurrentDisplayMode(i, &mode) == 0) {
        d.bitsPerPixel = static_cast<int>(SDL_BITSPERPIXEL(mode.format));
        if (d.bitsPerPixel == 24) d.bitsPerPixel = 32;
        d.refreshRate = mode.refresh_rate;
      }
      d.primary = i == 0;
      out.push_back(d);
    }
    return out;
  }

  // Button ids are label indices, and with custom labels the answer carries only customChoice.
  // Closing the box without a choice (-1) or a failure of SDL gives defaultButton. An index
  // outside results maps to the first result, so on a Yes/No box a default of 5 answers kYes.
  MessageBoxAnswer ShowMessageBox(const MessageBoxDesc& desc) override {
    std::vector<SDL_MessageBoxButtonData> buttons;
    std::vector<std::string> labels = desc.customButtons;
    std::vector<MessageBoxResult> results;
    if (labels.empty()) {
      switch (desc.buttons) {
        case MessageBoxButtons::kOk:
          labels = {"OK"};
          results = {MessageBoxResult::kOk};
          break;
        case MessageBoxButtons::kOkCancel:
          labels = {"OK", "Cancel"};
          results = {MessageBoxResult::kOk, MessageBoxResult::kCancel};
          break;
        case MessageBoxButtons::kYesNo:
          labels = {"Yes", "No"};
          results = {MessageBoxResult::kYes, MessageBoxResult::kNo};
          break;
        case MessageBoxButtons::kYesNoCancel:
          labels = {"Yes", "No", "Cancel"};
          results = {MessageBoxResult::kYes, MessageBoxResult::kNo, MessageBoxResult::kCancel};
          break;
      }
    }
    for (size_t i = 0; i < labels.size(); ++i) {
      Uint32 flags = static_cast<int>(i) == desc.defaultButton ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
      buttons.push_back({flags, static_cast<int>(i), labels[i].c_str()});
    }
    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
    if (desc.icon == MessageBoxIcon::kError) flags = SDL_MESSAGEBOX_ERROR;
    if (desc.icon == MessageBoxIcon::kWarning) flags = SDL_MESSAGEBOX_WARNING;
    SDL_MessageBoxData data{};
    // Without LEFT_TO_RIGHT, SDL may lay the buttons out in reverse order.
    data.flags = flags | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    data.window = Find(desc.owner);
    data.title = desc.caption.c_str();
    data.message = desc.text.c_str();
    data.numbuttons = static_cast<int>(buttons.size());
    data.buttons = buttons.data();
    int chosen = desc.defaultButton;
    if (SDL_ShowMessageBox(&data, &chosen) != 0 || chosen < 0) chosen = desc.defaultButton;
    MessageBoxAnswer answer;
    answer.customChoice = chosen;
    if (!results.empty()) answer.result = results[static_cast<size_t>(chosen) < results.size() ? chosen : 0];
    return answer;
  }

  std::optional<std::string> ClipboardText() override {
    if (!SDL_HasClipboardText()) return std::nullopt;
    // SDL allocates the returned text, so it is copied and then freed with SDL_free. The result
    // can be an empty string even when a value is returned.
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
  }
  bool SetClipboardText(std::string_view text) override {
    // string_view need not be NUL-terminated, so the text is copied into a string first.
    return SDL_SetClipboardText(std::string(text).c_str()) == 0;
  }

  // Any earlier device is closed first. The callback is stored before the device opens, because
  // SDL calls it on its own audio thread as soon as the device runs. Devices open paused, so
  // playback starts only at SDL_PauseAudioDevice(device_, 0).
  bool OpenAudio(const AudioSpec& spec, AudioCallback callback) override {
    CloseAudio();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    audio_ = std::move(callback);
    SDL_AudioSpec want{};
    want.freq = spec.sampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(spec.channels);
    want.samples = static_cast<Uint16>(spec.framesPerBuffer);
    want.userdata = this;
    // A capture-free lambda converts to the plain function pointer SDL wants; userdata carries
    // this. len is in bytes, so the span holds len/2 interleaved 16-bit samples, and with no
    // callback the buffer is filled with silence.
    want.callback = [](void* self, Uint8* stream, int len) {
      auto* p = static_cast<SdlPlatform*>(self);
      std::span<int16_t> out(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(len) / 2);
      if (p->audio_) {
        p->audio_(out);
      } else {
        std::memset(stream, 0, static_cast<size_t>(len));
      }
    };
    // With no obtained spec and no allowed changes, SDL converts to exactly the requested format.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device_ == 0) {
      audio_ = nullptr;
      return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }
  // The device is closed before audio_ is cleared, so the audio thread has stopped by the time the
  // callback changes.
  void CloseAudio() override {
    if (device_ != 0) {
      SDL_CloseAudioDevice(device_);
      device_ = 0;
    }
    audio_ = nullptr;
  }
  void PauseAudio(bool paused) override {
    if (device_ != 0) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
  }

 private:
  // The main thread is the one that constructed this object.
  bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

  // Runs a display call on the main thread: now when called there, else at
  // its next pump.
  void OnMain(std::function<void()> call) {
    // Calls posted from other threads keep their order. RunPosted swaps the list out under the
    // lock and runs it outside the lock, so a call that posts another queues it for the next run.
    if (OnMainThread()) {
      call();
      return;
    }
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(call));
  }
  void RunPosted() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard lock(postedMutex_);
      calls.swap(posted_);
    }
    for (auto& call : calls) call();
  }

  // ARGB8888 is a packed 32-bit format whose bytes sit in memory as B,G,R,A on little-endian
  // machines. SDL_BlitSurface does not scale, so only the destination's x and y matter. With
  // blending off, pixels are copied as they are, and only the rectangle actually drawn is pushed
  // to the screen.
  void Blit(WindowId window, const FrameView& frame, Rect source, Rect destination) {
    SDL_Window* w = Find(window);
    if (!w) return;
    SDL_Surface* target = SDL_GetWindowSurface(w);
    if (!target) return;
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(frame.pixels), frame.width,
                                                          frame.height, 32, frame.stride, SDL_PIXELFORMAT_ARGB8888);
    if (!src) return;
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
    SDL_Rect s{source.x, source.y, source.width, source.height};
    SDL_Rect d{destination.x, destination.y, destination.width, destination.height};
    SDL_BlitSurface(src, &s, target, &d);  // d becomes the clipped rectangle
    SDL_FreeSurface(src);
    if (d.w > 0 && d.h > 0) SDL_UpdateWindowSurfaceRects(w, &d, 1);
  }

  // The menu bar's strip of a window; none in full screen.
  int Bar(WindowId id) {
    // Non-zero only for the window that holds the engine's menu bar, and only outside full screen.
    if (id != menuBarWindow_ || menuBarHeight_ <= 0) return 0;
    SDL_Window* w = Find(id);
    return w && !(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) ? menuBarHeight_.load() : 0;
  }

  SDL_Window* Find(WindowId id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.window;
  }

  // Linear search over windows_. An SDL id for a window no longer in the map gives kNoWindow.
  WindowId IdOf(Uint32 sdlWindowId) {
    SDL_Window* w = SDL_GetWindowFromID(sdlWindowId);
    for (auto& [id, win] : windows_) {
      if (win.window == w) return id;
    }
    return kNoWindow;
  }

  // The kept frame is sized to the client area and zero-filled again whenever that size changes.
  // Each row is clipped on both sides. For example, a 100-wide source at destination x 600 in a
  // 640-wide area copies 40 pixels per row.
  static void Keep(SdlWindow& w, const FrameView& frame, Rect source, Rect destination, int width, int height) {
    CapturedFrame& out = w.frame;
    if (out.width != width || out.height != height) {
      out.width = width;
      out.height = height;
      out.bgra.assign(static_cast<size_t>(width) * height * 4, 0);
    }
    for (int row = 0; row < source.height; ++row) {
      int sy = source.y + row, dy = destination.y + row;
      if (sy < 0 || sy >= frame.height || dy < 0 || dy >= height) continue;
      int sx = std::max(source.x, 0), dx = destination.x + (sx - source.x);
      int n = std::min({source.width - (sx - source.x), frame.width - sx, width - dx});
      if (dx < 0 || n <= 0) continue;
      std::memcpy(&out.bgra[(static_cast<size_t>(dy) * width + dx) * 4],
                  frame.pixels + static_cast<size_t>(sy) * frame.stride + static_cast<size_t>(sx) * 4,
                  static_cast<size_t>(n) * 4);
    }
  }

  bool Translate(const SDL_Event& e, PlatformEvent& out) {
    out = PlatformEvent{};
    switch (e.type) {
      case SDL_QUIT:
        out.type = EventType::kQuit;
        return true;
      case SDL_WINDOWEVENT: {
        out.window = IdOf(e.window.windowID);
        auto it = windows_.find(out.window);
        // Events for windows not in the map are dropped.
        if (it == windows_.end()) return false;
        SdlWindow& w = it->second;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: out.type = EventType::kClose; return true;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            active_ = out.window;
            out.type = EventType::kActivate;
            return true;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            if (active_ == out.window) active_ = kNoWindow;
            out.type = EventType::kDeactivate;
            return true;
          case SDL_WINDOWEVENT_EXPOSED: out.type = EventType::kExpose; return true;
          case SDL_WINDOWEVENT_MINIMIZED: out.type = EventType::kMinimize; return true;
          case SDL_WINDOWEVENT_MAXIMIZED:
            if (w.maximizedReported) return false;
            w.maximizedReported = true;
            out.type = EventType::kMaximize;
            return true;
          case SDL_WINDOWEVENT_RESTORED:
            w.maximizedReported = false;
            out.type = EventType::kRestore;
            return true;
          case SDL_WINDOWEVENT_SIZE_CHANGED: {
            // The engine learns of a maximize or restore before the size it
            // brings, whatever order the window manager reports them in.
            PlatformEvent resize = out;
            resize.type = EventType::kResize;
            resize.width = e.window.data1;
            resize.height = e.window.data2 - Bar(out.window);
            const bool maximized = (SDL_GetWindowFlags(w.window) & SDL_WINDOW_MAXIMIZED) != 0;
            // Example: a window manager that sends SIZE_CHANGED before MAXIMIZED. The first event
            // goes out as kMaximize with the kResize queued behind it, and the later MAXIMIZED is
            // skipped because maximizedReported is already set. In full screen the flag is left
            // alone and only the resize goes out.
            if (maximized == w.maximizedReported || (SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN)) {
              out = resize;
              return true;
            }
            w.maximizedReported = maximized;
            out.type = maximized ? EventType::kMaximize : EventType::kRestore;
            PushPendingEvent(resize);
            return true;
          }
          default:
            return false;
        }
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        out.type = e.type == SDL_KEYDOWN ? EventType::kKeyDown : EventType::kKeyUp;
        // Without a window manager SDL knows of no focused window: the keys
        // are the active window's.
        out.window = e.key.windowID != 0 ? IdOf(e.key.windowID) : active_.load();
        // The layout is read on each key event. Keys that VirtualKeyOf maps to 0 are not
        // delivered.
        out.key = VirtualKeyOf(e.key.keysym.scancode, e.key.keysym.sym, CurrentKeyLayout(),
                               (e.key.keysym.mod & KMOD_NUM) ? NumLock::kOn : NumLock::kOff);
        return out.key != 0;
      case SDL_TEXTINPUT:
        out.type = EventType::kTextInput;
        out.window = e.text.windowID != 0 ? IdOf(e.text.windowID) : active_.load();
        out.text = e.text.text;
        return true;
      // The input method's unfinished text and its cursor.
      case SDL_TEXTEDITING:
        out.type = EventType::kTextComposition;
        out.window = e.edit.windowID != 0 ? IdOf(e.edit.windowID) : active_.load();
        out.text = e.edit.text;
        // key carries the composition's cursor position.
        out.key = e.edit.start;
        return true;
      case SDL_TEXTEDITING_EXT:
        out.type = EventType::kTextComposition;
        out.window = e.editExt.windowID != 0 ? IdOf(e.editExt.windowID) : active_.load();
        if (e.editExt.text) {
          out.text = e.editExt.text;
          // SDL allocates the extended text and this code frees it after copying.
          SDL_free(e.editExt.text);
        }
        out.key = e.editExt.start;
        return true;
      case SDL_MOUSEMOTION:
        out.type = EventType::kMouseMove;
        out.window = IdOf(e.motion.windowID);
        out.x = e.motion.x;
        out.y = e.motion.y - Bar(out.window);
        return true;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        out.type = e.type == SDL_MOUSEBUTTONDOWN ? EventType::kMouseButtonDown : EventType::kMouseButtonUp;
        out.window = IdOf(e.button.windowID);
        out.x = e.button.x;
        out.y = e.button.y - Bar(out.window);
        switch (e.button.button) {
          case SDL_BUTTON_LEFT: out.button = 0; break;
          case SDL_BUTTON_RIGHT: out.button = 1; break;
          case SDL_BUTTON_MIDDLE: out.button = 2; break;
          case SDL_BUTTON_X1: out.button = 3; break;
          case SDL_BUTTON_X2: out.button = 4; break;
          default: return false;
        }
        return true;
      }
      case SDL_MOUSEWHEEL:
        out.type = EventType::kMouseWheel;
        out.window = IdOf(e.wheel.windowID);
        // Negated for flipped wheels, so one physical direction always gives the same sign;
        // horizontal scrolling is not reported.
        out.wheel = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        return true;
      // One drop of several files arrives file by file between a begin and
      // a complete event; the engine gets them as one drop.
      case SDL_DROPBEGIN:
        dropping_ = true;
        dropped_.clear();
        return false;
      case SDL_DROPFILE:
        if (e.drop.file) {
          // Each path is marked with '/' if it is a folder. A file that arrives without a
          // preceding DROPBEGIN falls through and is delivered on its own at once.
          dropped_.push_back(MarkFolder(e.drop.file));
          SDL_free(e.drop.file);
        }
        if (dropping_) return false;
        [[fallthrough]];
      case SDL_DROPCOMPLETE:
        dropping_ = false;
        if (dropped_.empty()) return false;
        out.type = EventType::kDropFiles;
        out.window = IdOf(e.drop.windowID);
        out.files = std::move(dropped_);
        // Cleared after the move, because a moved-from vector's contents are unspecified.
        dropped_.clear();
        return true;
      case SDL_JOYDEVICEADDED:
        // For ADDED, which is a device index; for REMOVED, it is an instance id.
        OpenJoystick(e.jdevice.which);
        return false;
      case SDL_JOYDEVICEREMOVED:
        CloseJoystick(e.jdevice.which);
        return false;
      default:
        return false;
    }
  }

  // A device that came: into the empty slot it held before, else the first
  // slot never used, else the first empty one. No slot moves.
  void OpenJoystick(int deviceIndex) {
    // Example: slot 0 held pad A (now unplugged) and slot 1 was never used. Pad B arriving goes to
    // slot 1, and pad A returning gets slot 0 back. With every slot occupied, the device is closed
    // and ignored.
    SDL_Joystick* joystick = SDL_JoystickOpen(deviceIndex);
    if (!joystick) return;
    const SDL_JoystickID instance = SDL_JoystickInstanceID(joystick);
    for (const JoystickSlot& slot : joystickSlots_) {
      if (slot.joystick && slot.instance == instance) {
        SDL_JoystickClose(joystick);  // already in its slot (one more reference)
        return;
      }
    }
    const SDL_JoystickGUID guid = SDL_JoystickGetGUID(joystick);
    JoystickSlot* chosen = nullptr;
    for (JoystickSlot& slot : joystickSlots_) {
      if (!slot.joystick && slot.everUsed && SDL_memcmp(&slot.guid, &guid, sizeof guid) == 0) {
        chosen = &slot;
        break;
      }
    }
    for (JoystickSlot& slot : joystickSlots_) {
      if (!chosen && !slot.joystick && !slot.everUsed) chosen = &slot;
    }
    for (JoystickSlot& slot : joystickSlots_) {
      if (!chosen && !slot.joystick) chosen = &slot;
    }
    if (!chosen) {
      SDL_JoystickClose(joystick);
      return;
    }
    *chosen = {joystick, instance, guid, true};
  }

  // guid and everUsed stay, so the slot remembers its device.
  void CloseJoystick(SDL_JoystickID instance) {
    for (JoystickSlot& slot : joystickSlots_) {
      if (slot.joystick && slot.instance == instance) {
        SDL_JoystickClose(slot.joystick);
        slot.joystick = nullptr;
        slot.instance = -1;
      }
    }
  }

  // Axis 0 and 1 are x and y; a hat (the cross pad of many controllers)
  // pushed in a direction takes that axis to its end.
  void SnapshotJoysticks() {
    // The whole snapshot is built without the lock and swapped in under it, so ReadJoystick always
    // sees the readings of one moment. A pressed hat overrides the axis, and a diagonal sets both
    // axes. Buttons beyond 32 are ignored because the mask has 32 bits.
    if (!joysticksOk_) return;
    std::array<JoystickSnapshot, kMaxJoystickSlots> now{};
    for (size_t i = 0; i < now.size(); ++i) {
      SDL_Joystick* j = joystickSlots_[i].joystick;
      if (!j) continue;
      JoystickState& s = now[i].state;
      now[i].connected = true;
      if (SDL_JoystickNumAxes(j) > 0) s.x = JoystickAxisValue(SDL_JoystickGetAxis(j, 0));
      if (SDL_JoystickNumAxes(j) > 1) s.y = JoystickAxisValue(SDL_JoystickGetAxis(j, 1));
      if (SDL_JoystickNumHats(j) > 0) {
        const Uint8 hat = SDL_JoystickGetHat(j, 0);
        if (hat & SDL_HAT_LEFT) s.x = 0;
        if (hat & SDL_HAT_RIGHT) s.x = 0xFFFF;
        if (hat & SDL_HAT_UP) s.y = 0;
        if (hat & SDL_HAT_DOWN) s.y = 0xFFFF;
      }
      const int buttons = std::min(SDL_JoystickNumButtons(j), 32);
      for (int b = 0; b < buttons; ++b) {
        if (SDL_JoystickGetButton(j, b)) s.buttons |= 1u << b;
      }
    }
    std::lock_guard lock(joystickMutex_);
    joystickSnapshot_ = now;
  }

  // Example: the drag started with the pointer at (500,300) and the window at (100,80). With the
  // pointer now at (520,310), the window moves to (120,90). Releasing the left button or losing
  // the window ends the drag.
  void FollowDrag() {
    if (drag_.window == kNoWindow) return;
    SDL_Window* w = Find(drag_.window);
    int x = 0, y = 0;
    const Uint32 buttons = SDL_GetGlobalMouseState(&x, &y);
    if (!w || !(buttons & SDL_BUTTON_LMASK)) {
      drag_.window = kNoWindow;
      return;
    }
    SDL_SetWindowPosition(w, drag_.windowX + x - drag_.pointerX, drag_.windowY + y - drag_.pointerY);
  }

  struct Drag {
    WindowId window = kNoWindow;
    int pointerX = 0, pointerY = 0;
    int windowX = 0, windowY = 0;
  };

  bool ok_ = false;
  bool joysticksOk_ = false;
  std::array<JoystickSlot, kMaxJoystickSlots> joystickSlots_{};
  // Guards only joystickSnapshot_; joystickSlots_ is touched only on the main thread.
  std::mutex joystickMutex_;
  std::array<JoystickSnapshot, kMaxJoystickSlots> joystickSnapshot_{};
  Drag drag_;
  std::thread::id mainThread_ = std::this_thread::get_id();
  // Guards posted_, which other threads fill and RunPosted empties.
  std::mutex postedMutex_;
  std::vector<std::function<void()>> posted_;
  // True between DROPBEGIN and DROPCOMPLETE, while files gather in dropped_.
  bool dropping_ = false;
  std::vector<std::string> dropped_;
  std::map<WindowId, SdlWindow> windows_;
  WindowId nextWindow_ = 1;
  // The window the system last gave the focus (or the first one, until it
  // says otherwise); the frame thread asks too.
  std::atomic<WindowId> active_{kNoWindow};
  // Owned here and freed when a new one replaces it.
  SDL_Cursor* cursor_ = nullptr;
  std::atomic<WindowId> menuBarWindow_{kNoWindow};  // the window with the engine's menu bar strip
  std::atomic<int> menuBarHeight_{0};
  std::mutex trayLock_;
  std::unique_ptr<SniTray> tray_;  // made by the first TRAY_ICON
  // 0 means no device is open.
  SDL_AudioDeviceID device_ = 0;
  // Called on SDL's audio thread.
  AudioCallback audio_;
};

}  // namespace

// Null when SDL's video or events could not start, for example with no display. The options are
// not used.
std::unique_ptr<Platform> CreateSdlPlatform(const HeadlessOptions&) {
  auto p = std::make_unique<SdlPlatform>();
  if (!p->ok()) return nullptr;
  return p;
}

}  // namespace korvas
