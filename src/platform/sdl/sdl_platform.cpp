// The SDL2 backend: real windows, input, audio, clipboard and message boxes.
//
// Frames are put on a window through its window surface: the engine has
// already scaled the picture (software presentation), so presenting is a
// plain copy of a rectangle. Only the main thread talks to the display:
// window changes and frames that come from the frame thread (threaded
// titles) are queued and carried out by the main thread's next pump.
#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/posix_platform.h"

namespace korvas {
namespace {

// SDL key codes to the virtual-key codes the engine's key table uses.
struct KeyMapping {
  SDL_Keycode sdl;
  int vk;
};
constexpr KeyMapping kKeyMap[] = {
    {SDLK_BACKSPACE, 0x08}, {SDLK_TAB, 0x09},      {SDLK_RETURN, 0x0D},   {SDLK_KP_ENTER, 0x0D},
    {SDLK_LSHIFT, 0x10},    {SDLK_RSHIFT, 0x10},   {SDLK_LCTRL, 0x11},    {SDLK_RCTRL, 0x11},
    {SDLK_LALT, 0x12},      {SDLK_RALT, 0x12},     {SDLK_PAUSE, 0x13},    {SDLK_CAPSLOCK, 0x14},
    {SDLK_ESCAPE, 0x1B},    {SDLK_SPACE, 0x20},    {SDLK_PAGEUP, 0x21},   {SDLK_PAGEDOWN, 0x22},
    {SDLK_END, 0x23},       {SDLK_HOME, 0x24},     {SDLK_LEFT, 0x25},     {SDLK_UP, 0x26},
    {SDLK_RIGHT, 0x27},     {SDLK_DOWN, 0x28},     {SDLK_PRINTSCREEN, 0x2C}, {SDLK_INSERT, 0x2D},
    {SDLK_DELETE, 0x2E},    {SDLK_KP_0, 0x60},     {SDLK_KP_1, 0x61},     {SDLK_KP_2, 0x62},
    {SDLK_KP_3, 0x63},      {SDLK_KP_4, 0x64},     {SDLK_KP_5, 0x65},     {SDLK_KP_6, 0x66},
    {SDLK_KP_7, 0x67},      {SDLK_KP_8, 0x68},     {SDLK_KP_9, 0x69},     {SDLK_KP_MULTIPLY, 0x6A},
    {SDLK_KP_PLUS, 0x6B},   {SDLK_KP_MINUS, 0x6D}, {SDLK_KP_PERIOD, 0x6E}, {SDLK_KP_DIVIDE, 0x6F},
    {SDLK_F1, 0x70},        {SDLK_F2, 0x71},       {SDLK_F3, 0x72},       {SDLK_F4, 0x73},
    {SDLK_F5, 0x74},        {SDLK_F6, 0x75},       {SDLK_F7, 0x76},       {SDLK_F8, 0x77},
    {SDLK_F9, 0x78},        {SDLK_F10, 0x79},      {SDLK_F11, 0x7A},      {SDLK_F12, 0x7B},
    {SDLK_NUMLOCKCLEAR, 0x90}, {SDLK_SCROLLLOCK, 0x91}, {SDLK_SEMICOLON, 0xBA}, {SDLK_EQUALS, 0xBB},
    {SDLK_COMMA, 0xBC},     {SDLK_MINUS, 0xBD},    {SDLK_PERIOD, 0xBE},   {SDLK_SLASH, 0xBF},
    {SDLK_BACKQUOTE, 0xC0}, {SDLK_LEFTBRACKET, 0xDB}, {SDLK_BACKSLASH, 0xDC}, {SDLK_RIGHTBRACKET, 0xDD},
    {SDLK_QUOTE, 0xDE},
};

int VirtualKey(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
  for (const auto& m : kKeyMap) {
    if (m.sdl == key) return m.vk;
  }
  return 0;
}

struct SdlWindow {
  SDL_Window* window = nullptr;
  bool foreign = false;
  CapturedFrame frame;
  bool maximizedReported = false;
};

// Folders arrive with a trailing '/'.
std::string MarkFolder(std::string path) {
  struct stat st;
  if (!path.empty() && path.back() != '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) path += '/';
  return path;
}

class SdlPlatform final : public PosixPlatform {
 public:
  SdlPlatform() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Closing the last window is a close request like any other: the engine
    // may ask before it ends.
    SDL_SetHint("SDL_QUIT_ON_LAST_WINDOW_CLOSE", "0");
    ok_ = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    if (ok_) {
      SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
      SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
      SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
    }
  }
  ~SdlPlatform() override {
    CloseAudio();
    for (auto& [id, w] : windows_) {
      if (!w.foreign) SDL_DestroyWindow(w.window);
    }
    if (ok_) SDL_Quit();
  }

  bool ok() const { return ok_; }

  const char* Name() const override { return "sdl"; }
  bool HasFeature(PlatformFeature feature) const override {
    switch (feature) {
      case PlatformFeature::kWindows:
      case PlatformFeature::kClipboard:
      case PlatformFeature::kForeignWindow:
      case PlatformFeature::kAudio:
        return true;
    }
    return false;
  }

  uint32_t Milliseconds() override { return SDL_GetTicks(); }
  void Sleep(uint32_t milliseconds) override {
    if (OnMainThread()) RunPosted();
    SDL_Delay(milliseconds);
  }

  bool PollEvent(PlatformEvent& event) override {
    RunPosted();
    if (TakePendingEvent(event)) return true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (Translate(e, event)) return true;
    }
    return false;
  }

  WindowId CreateWindow(const WindowDesc& desc) override {
    Uint32 flags = 0;
    if (desc.style & static_cast<uint32_t>(WindowStyle::kResizable)) flags |= SDL_WINDOW_RESIZABLE;
    if (desc.style & static_cast<uint32_t>(WindowStyle::kBorderless)) flags |= SDL_WINDOW_BORDERLESS;
    if (desc.style & static_cast<uint32_t>(WindowStyle::kAlwaysOnTop)) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    flags |= (desc.style & static_cast<uint32_t>(WindowStyle::kHidden)) ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    int x = desc.x < 0 ? SDL_WINDOWPOS_CENTERED : desc.x;
    int y = desc.y < 0 ? SDL_WINDOWPOS_CENTERED : desc.y;
    SDL_Window* w = SDL_CreateWindow(desc.title.c_str(), x, y, desc.width, desc.height, flags);
    if (!w) return kNoWindow;
    WindowId id = nextWindow_++;
    windows_[id].window = w;
    return id;
  }
  void DestroyWindow(WindowId window) override {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    if (!it->second.foreign) SDL_DestroyWindow(it->second.window);
    windows_.erase(it);
  }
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
      if (auto* w = Find(window)) SDL_SetWindowSize(w, width, height);
    });
  }
  void SetWindowPosition(WindowId window, int x, int y) override {
    OnMain([=, this] {
      if (auto* w = Find(window)) SDL_SetWindowPosition(w, x, y);
    });
  }
  Rect WindowClientRect(WindowId window) override {
    Rect r;
    if (auto* w = Find(window)) {
      SDL_GetWindowPosition(w, &r.x, &r.y);
      SDL_GetWindowSize(w, &r.width, &r.height);
    }
    return r;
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
  bool IsWindowActive(WindowId window) override {
    auto* w = Find(window);
    return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS) != 0;
  }

  // From the main thread the frame goes to the window at once; a frame
  // thread's frame is copied and put on the window by the main thread's
  // next pump, so that only the main thread talks to the display.
  void Present(WindowId window, const FrameView& frame, Rect source, Rect destination) override {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    int width = 0, height = 0;
    SDL_GetWindowSize(it->second.window, &width, &height);
    Keep(it->second, frame, source, destination, width, height);
    if (OnMainThread()) {
      Blit(window, frame, source, destination);
      return;
    }
    const int x0 = std::max(source.x, 0), y0 = std::max(source.y, 0);
    const int x1 = std::min(source.x + source.width, frame.width), y1 = std::min(source.y + source.height, frame.height);
    if (x1 <= x0 || y1 <= y0) return;
    auto copy = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(x1 - x0) * 4 * (y1 - y0));
    for (int y = y0; y < y1; ++y) {
      std::memcpy(copy->data() + static_cast<size_t>(y - y0) * (x1 - x0) * 4,
                  frame.pixels + static_cast<size_t>(y) * frame.stride + static_cast<size_t>(x0) * 4,
                  static_cast<size_t>(x1 - x0) * 4);
    }
    const Rect at{destination.x + (x0 - source.x), destination.y + (y0 - source.y), x1 - x0, y1 - y0};
    OnMain([this, window, copy, at] {
      FrameView view{copy->data(), at.width, at.height, at.width * 4};
      Blit(window, view, {0, 0, at.width, at.height}, at);
    });
  }

  CapturedFrame LastPresentedFrame(WindowId window) override {
    auto it = windows_.find(window);
    return it == windows_.end() ? CapturedFrame{} : it->second.frame;
  }

  WindowId WrapForeignWindow(uint64_t nativeId) override {
    SDL_Window* w = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(nativeId)));
    if (!w) return kNoWindow;
    WindowId id = nextWindow_++;
    windows_[id] = {w, true, {}, false};
    return id;
  }

  void SetCursorVisible(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
  void SetCursorShape(CursorShape shape) override {
    SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
    switch (shape) {
      case CursorShape::kArrow: id = SDL_SYSTEM_CURSOR_ARROW; break;
      case CursorShape::kHand: id = SDL_SYSTEM_CURSOR_HAND; break;
      case CursorShape::kWait: id = SDL_SYSTEM_CURSOR_WAIT; break;
      case CursorShape::kCross: id = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
      case CursorShape::kIBeam: id = SDL_SYSTEM_CURSOR_IBEAM; break;
      case CursorShape::kNone:
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    if (cursor_) SDL_FreeCursor(cursor_);
    cursor_ = SDL_CreateSystemCursor(id);
    SDL_SetCursor(cursor_);
  }
  void CursorPosition(int& x, int& y) override { SDL_GetGlobalMouseState(&x, &y); }
  void WarpCursor(WindowId window, int x, int y) override {
    OnMain([=, this] {
      if (auto* w = Find(window)) SDL_WarpMouseInWindow(w, x, y);
    });
  }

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
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
  }
  bool SetClipboardText(std::string_view text) override {
    return SDL_SetClipboardText(std::string(text).c_str()) == 0;
  }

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
    want.callback = [](void* self, Uint8* stream, int len) {
      auto* p = static_cast<SdlPlatform*>(self);
      std::span<int16_t> out(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(len) / 2);
      if (p->audio_) {
        p->audio_(out);
      } else {
        std::memset(stream, 0, static_cast<size_t>(len));
      }
    };
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device_ == 0) {
      audio_ = nullptr;
      return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }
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
  bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

  // Runs a display call on the main thread: now when called there, else at
  // its next pump.
  void OnMain(std::function<void()> call) {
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

  SDL_Window* Find(WindowId id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.window;
  }

  WindowId IdOf(Uint32 sdlWindowId) {
    SDL_Window* w = SDL_GetWindowFromID(sdlWindowId);
    for (auto& [id, win] : windows_) {
      if (win.window == w) return id;
    }
    return kNoWindow;
  }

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
        if (it == windows_.end()) return false;
        SdlWindow& w = it->second;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: out.type = EventType::kClose; return true;
          case SDL_WINDOWEVENT_FOCUS_GAINED: out.type = EventType::kActivate; return true;
          case SDL_WINDOWEVENT_FOCUS_LOST: out.type = EventType::kDeactivate; return true;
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
            resize.height = e.window.data2;
            const bool maximized = (SDL_GetWindowFlags(w.window) & SDL_WINDOW_MAXIMIZED) != 0;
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
        out.window = IdOf(e.key.windowID);
        out.key = VirtualKey(e.key.keysym.sym);
        return out.key != 0;
      case SDL_MOUSEMOTION:
        out.type = EventType::kMouseMove;
        out.window = IdOf(e.motion.windowID);
        out.x = e.motion.x;
        out.y = e.motion.y;
        return true;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        out.type = e.type == SDL_MOUSEBUTTONDOWN ? EventType::kMouseButtonDown : EventType::kMouseButtonUp;
        out.window = IdOf(e.button.windowID);
        out.x = e.button.x;
        out.y = e.button.y;
        switch (e.button.button) {
          case SDL_BUTTON_LEFT: out.button = 0; break;
          case SDL_BUTTON_RIGHT: out.button = 1; break;
          case SDL_BUTTON_MIDDLE: out.button = 2; break;
          default: return false;
        }
        return true;
      }
      case SDL_MOUSEWHEEL:
        out.type = EventType::kMouseWheel;
        out.window = IdOf(e.wheel.windowID);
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
        dropped_.clear();
        return true;
      default:
        return false;
    }
  }

  bool ok_ = false;
  std::thread::id mainThread_ = std::this_thread::get_id();
  std::mutex postedMutex_;
  std::vector<std::function<void()>> posted_;
  bool dropping_ = false;
  std::vector<std::string> dropped_;
  std::map<WindowId, SdlWindow> windows_;
  WindowId nextWindow_ = 1;
  SDL_Cursor* cursor_ = nullptr;
  SDL_AudioDeviceID device_ = 0;
  AudioCallback audio_;
};

}  // namespace

std::unique_ptr<Platform> CreateSdlPlatform() {
  auto p = std::make_unique<SdlPlatform>();
  if (!p->ok()) return nullptr;
  return p;
}

}  // namespace korvas
