// The headless backend: a complete platform without a display.
//
// Its clock is virtual. It starts at 0 and moves only when the engine sleeps,
// and the frame wait sleeps away whatever is left of the frame period, so
// every frame step advances the clock by exactly one period and a run is
// the same, bit for bit, every time. Windows are memory frames; input comes
// from a script of timed events; message boxes take their default button and
// are written to stderr; the null audio device pulls PCM at the pace of the
// virtual clock and can write what it pulled to a WAV file.
//
// Helper threads that pace themselves by the clock (the sound thread) join
// it through `JoinClock` and run in step with it: the engine's sleep moves
// the clock to the next moment a helper wakes, lets that helper run until it
// sleeps again, and goes on. The audio device is pulled for every stretch of
// time in between, so the mix, the helpers' passes and the engine's frames
// fall at the same virtual moments on every run. That holds as long as a
// helper looks at what the engine's thread changes only while it is awake
// on the clock (not before its first sleep, not after it left), and
// finishes whatever the engine waits for before it cancels its clock.
//
// Input script: one event per line, `<ms> <event> [arguments]`, delivered
// once the virtual clock has reached <ms>; `#` starts a comment. The format
// is described for title developers in docs/formats.md.
//   key-down <vk> | key-up <vk> | mouse-move <x> <y> | mouse-down <button>
//   mouse-up <button> | wheel <notches> | activate | deactivate | close
//   drop <path> | quit | resize <width> <height> | maximize | minimize
//   restore | expose
//   joy-axes <slot> <x> <y> | joy-button-down <slot> <button>
//   joy-button-up <slot> <button> | joy-connect <slot> | joy-disconnect <slot>
//   menu <command id>     choose the item with this identifier in the open
//                         menu (or in the menu bar when no menu is open)
//   compose <text> <cursor>  an input method's unfinished text, its cursor
//                         in characters (`compose <cursor>` alone: none)
//   commit <text>         the input method commits the text: it is typed
// and two lines for dialogs, taken in the order the file writes them:
//   answer ok|cancel|yes|no|edit|exit|<button index>
//   text <words...>
// The first message box or dialog shown once the clock has reached <ms>
// takes the next answer instead of its default button, pressing the
// button of that name (each answer is used once); an answer that names a
// button the dialog does not have presses its default button and says so
// on stderr. A `text` line types the rest of the line (UTF-8) into the
// edit of the next dialog with an edit shown once the clock has reached
// <ms>: such a dialog takes every due text written before the answer it
// takes, in order, and then its answer; dialogs without an edit leave the
// texts for the next one. A dialog or menu open when the file holds no
// more answers, texts or `menu` lines takes its default.
//
// Key codes and numbers may be written in decimal or as 0x hexadecimal;
// the keys of editing also by name (left, right, up, down, home, end,
// shift, ctrl, backspace, delete, insert, enter, escape, tab).
// Buttons and the wheel act where the last mouse-move (or the engine's
// CURSOR, whichever came last) left the pointer.
// The joystick lines change the device in that slot as a real device would
// (a slot is connected by its first line): axes 0..65535 with 0x7FFF at
// rest, buttons 1..32.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <utility>

#include "base/byte_reader.h"
#include "platform/posix/posix_platform.h"

namespace korvas {
namespace {

struct HeadlessWindow {
  WindowDesc desc;
  bool visible = false;
  bool fullScreen = false;
  Rect client;
  CapturedFrame frame;  // the client area as last presented
};

// A change to a joystick slot; the engine reads the slot when it polls.
struct JoystickChange {
  enum class Kind : uint8_t { kNone, kAxes, kButtonDown, kButtonUp, kConnect, kDisconnect };
  Kind kind = Kind::kNone;
  int slot = 0;
  uint32_t x = kJoystickAxisRest, y = kJoystickAxisRest;
  int button = 0;  // 1..32
};

struct ScriptedEvent {
  uint32_t time = 0;
  PlatformEvent event;
  JoystickChange joystick;  // kind kNone: `event` is delivered
};

struct HeadlessJoystick {
  bool connected = false;
  JoystickState state;
};

// A number in decimal or 0x hexadecimal; false when the word is not one.
bool ReadNumber(std::istringstream& words, int64_t& value) {
  std::string word;
  if (!(words >> word)) return false;
  char* end = nullptr;
  value = std::strtoll(word.c_str(), &end, 0);
  return end && *end == '\0' && end != word.c_str();
}
template <class T>
bool ReadNumbers(std::istringstream& words, T& first) {
  int64_t v = 0;
  if (!ReadNumber(words, v)) return false;
  first = static_cast<T>(v);
  return true;
}
template <class T, class... Rest>
bool ReadNumbers(std::istringstream& words, T& first, Rest&... rest) {
  return ReadNumbers(words, first) && ReadNumbers(words, rest...);
}

// A key by its code, or by the name of a key of editing.
bool ReadKey(std::istringstream& words, int& key) {
  static constexpr std::pair<std::string_view, int> kNamedKeys[] = {
      {"backspace", 0x08}, {"tab", 0x09},  {"enter", 0x0D},  {"shift", 0xA0}, {"ctrl", 0xA2},
      {"escape", 0x1B},    {"end", 0x23},  {"home", 0x24},   {"left", 0x25},  {"up", 0x26},
      {"right", 0x27},     {"down", 0x28}, {"insert", 0x2D}, {"delete", 0x2E},
  };
  const std::streampos at = words.tellg();
  std::string word;
  if (!(words >> word)) return false;
  for (const auto& [name, code] : kNamedKeys) {
    if (word == name) {
      key = code;
      return true;
    }
  }
  words.clear();
  words.seekg(at);
  return ReadNumbers(words, key);
}

// An `answer` or `text` line, kept in the file's order.
struct DialogLine {
  enum class Kind : uint8_t { kAnswer, kText };
  Kind kind = Kind::kAnswer;
  uint32_t time = 0;
  std::string words;  // the answer's word or the text to type
  bool used = false;
};

class HeadlessPlatform final : public PosixPlatform {
 public:
  explicit HeadlessPlatform(const HeadlessOptions& options) : options_(options) {
    if (!options.inputScript.empty()) LoadInputScript(options.inputScript);
  }
  ~HeadlessPlatform() override { CloseAudio(); }

  const char* Name() const override { return "headless"; }
  bool HasFeature(PlatformFeature feature) const override {
    switch (feature) {
      case PlatformFeature::kAudio:
      case PlatformFeature::kClipboard:
        return true;
      case PlatformFeature::kWindows:
      case PlatformFeature::kForeignWindow:
      case PlatformFeature::kTray:
        return false;
    }
    return false;
  }

  uint32_t Milliseconds() override { return clock_; }

  void Sleep(uint32_t milliseconds) override {
    std::lock_guard serial(sleepSerial_);
    std::unique_lock lock(clockLock_);
    const uint64_t target = now_ + milliseconds;
    for (;;) {
      clockMoved_.wait(lock, [&] { return HelpersAsleep(); });
      if (now_ >= target) return;
      uint64_t next = target;
      for (const Sleeper* h : helpers_) {
        if (!h->cancelled && h->wakeAt > now_ && h->wakeAt < next) next = h->wakeAt;
      }
      const uint64_t step = next - now_;
      now_ = next;
      clock_ = static_cast<uint32_t>(now_);
      PumpAudio(step);
      for (Sleeper* h : helpers_) {
        if (h->waiting && h->wakeAt <= now_) h->waiting = false;
      }
      clockMoved_.notify_all();
    }
  }

  std::unique_ptr<ThreadClock> JoinClock() override {
    auto clock = std::make_unique<HelperClock>(*this);
    std::lock_guard lock(clockLock_);
    helpers_.push_back(&clock->sleeper);
    return clock;
  }

  bool PollEvent(PlatformEvent& event) override {
    if (TakePendingEvent(event)) return true;
    while (nextScripted_ < script_.size() && static_cast<int32_t>(clock_ - script_[nextScripted_].time) >= 0) {
      const ScriptedEvent& due = script_[nextScripted_++];
      if (due.joystick.kind != JoystickChange::Kind::kNone) {
        ChangeJoystick(due.joystick);
        continue;
      }
      event = due.event;
      if (event.window == kNoWindow && !windows_.empty()) event.window = windows_.begin()->first;
      Apply(event);
      return true;
    }
    return false;
  }

  WindowId CreateWindow(const WindowDesc& desc) override {
    WindowId id = nextWindow_++;
    HeadlessWindow& w = windows_[id];
    w.desc = desc;
    w.client = {desc.x < 0 ? 0 : desc.x, desc.y < 0 ? 0 : desc.y, desc.width, desc.height};
    w.visible = (desc.style & static_cast<uint32_t>(WindowStyle::kHidden)) == 0;
    if (active_ == kNoWindow) {
      // The first window gets the focus, as a desktop would give it.
      active_ = id;
      PlatformEvent activate;
      activate.type = EventType::kActivate;
      activate.window = id;
      PushPendingEvent(activate);
    }
    return id;
  }
  void DestroyWindow(WindowId window) override {
    windows_.erase(window);
    if (active_ == window) active_ = kNoWindow;
  }
  void ShowWindow(WindowId window, bool show) override {
    if (auto* w = Find(window)) w->visible = show;
  }
  void SetWindowTitle(WindowId window, std::string_view title) override {
    if (auto* w = Find(window)) w->desc.title = title;
  }
  void SetWindowClientSize(WindowId window, int width, int height) override {
    if (auto* w = Find(window)) {
      w->client.width = width;
      w->client.height = height;
    }
  }
  void SetWindowPosition(WindowId window, int x, int y) override {
    if (auto* w = Find(window)) {
      w->client.x = x;
      w->client.y = y;
    }
  }
  Rect WindowClientRect(WindowId window) override {
    auto* w = Find(window);
    return w ? w->client : Rect{};
  }
  void SetFullScreen(WindowId window, bool fullScreen) override {
    if (auto* w = Find(window)) {
      w->fullScreen = fullScreen;
      if (fullScreen) w->client = {0, 0, kScreenWidth, kScreenHeight};
    }
  }
  void RaiseWindow(WindowId window) override {
    if (Find(window)) active_ = window;
  }
  bool IsWindowActive(WindowId window) override { return window == active_ && deactivated_ == false; }

  void Present(WindowId window, const FrameView& frame, Rect source, Rect destination) override {
    auto* w = Find(window);
    if (!w) return;
    CapturedFrame& out = w->frame;
    if (out.width != w->client.width || out.height != w->client.height) {
      out.width = w->client.width;
      out.height = w->client.height;
      out.bgra.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
    }
    // The columns inside both the frame and the window, one copy per row.
    const int firstCol = std::max({0, -source.x, -destination.x});
    const int endCol = std::min({source.width, frame.width - source.x, out.width - destination.x});
    if (endCol <= firstCol) return;
    const size_t rowBytes = static_cast<size_t>(endCol - firstCol) * 4;
    for (int row = 0; row < source.height; ++row) {
      int sy = source.y + row, dy = destination.y + row;
      if (sy < 0 || sy >= frame.height || dy < 0 || dy >= out.height) continue;
      const int sx = source.x + firstCol, dx = destination.x + firstCol;
      std::memcpy(&out.bgra[(static_cast<size_t>(dy) * out.width + dx) * 4],
                  frame.pixels + static_cast<size_t>(sy) * frame.stride + static_cast<size_t>(sx) * 4, rowBytes);
    }
  }

  CapturedFrame LastPresentedFrame(WindowId window) override {
    auto* w = Find(window);
    return w ? w->frame : CapturedFrame{};
  }

  void SetCursorVisible(bool visible) override {}
  void SetTextInput(WindowId window, bool on) override { textInput_ = on; }
  int JoystickSlots() override { return kMaxJoystickSlots; }
  bool ReadJoystick(int slot, JoystickState& state) override {
    if (slot < 0 || slot >= kMaxJoystickSlots) return false;
    std::lock_guard lock(joystickMutex_);
    const HeadlessJoystick& j = joysticks_[static_cast<size_t>(slot)];
    if (!j.connected) return false;
    state = j.state;
    return true;
  }
  void CursorPosition(int& x, int& y) override {
    x = cursorX_;
    y = cursorY_;
  }
  // The pointer goes where the engine puts it, as a desktop's does, and
  // stays there until the input file moves it again.
  void WarpCursor(WindowId window, int x, int y) override {
    if (!Find(window)) return;
    const Rect r = WindowClientRect(window);
    cursorX_ = r.x + x;
    cursorY_ = r.y + y;
  }

  std::vector<DisplayInfo> Displays() override {
    DisplayInfo d;
    d.bounds = {0, 0, kScreenWidth, kScreenHeight};
    d.workArea = d.bounds;
    d.bitsPerPixel = 32;
    d.refreshRate = 60;
    d.primary = true;
    return {d};
  }

  // No desktop: no program opens files here.
  std::string AssociatedProgram(const std::string&) override { return {}; }

  // A typical monitor's list, largest first, with a 16-bit mode among them.
  std::vector<DisplayMode> DisplayModes(int display) override {
    if (display != 0) return {};
    return {{1920, 1080, 32}, {1680, 1050, 32}, {1600, 900, 32}, {1366, 768, 32}, {1280, 1024, 32},
            {1280, 720, 16},  {1280, 720, 32},  {1024, 768, 32}, {1024, 576, 32}, {800, 600, 32}};
  }
  bool SetFullScreenMode(WindowId window, const DisplayMode& mode) override {
    auto* w = Find(window);
    const std::vector<DisplayMode> modes = DisplayModes(0);
    if (!w || std::find(modes.begin(), modes.end(), mode) == modes.end()) return false;
    w->fullScreen = true;
    w->client = {0, 0, mode.width, mode.height};
    return true;
  }

  // A dialog with an edit (text input on) takes its answer only after the
  // texts written before it, waiting for those not yet due.
  std::optional<std::string> TakeScriptedAnswer() override {
    DialogLine* scripted = NextAnswer(textInput_ ? Texts::kFirst : Texts::kSkipped);
    if (!scripted) return std::nullopt;
    scripted->used = true;
    return scripted->words;
  }
  std::optional<std::string> TakeScriptedText() override {
    for (DialogLine& line : dialogLines_) {
      if (line.used) continue;
      if (line.kind == DialogLine::Kind::kAnswer || !Due(line.time)) return std::nullopt;
      line.used = true;
      return line.words;
    }
    return std::nullopt;
  }
  // Only answers, `menu` lines and (for a dialog with an edit) texts keep
  // a dialog or menu waiting: the clicks and keys of a file written for
  // the game do not.
  bool ScriptedInputEnded() override {
    for (size_t i = nextScripted_; i < script_.size(); ++i) {
      if (script_[i].joystick.kind == JoystickChange::Kind::kNone &&
          script_[i].event.type == EventType::kMenuCommand) {
        return false;
      }
    }
    const bool textsCount = textInput_;
    return std::none_of(dialogLines_.begin(), dialogLines_.end(), [&](const DialogLine& l) {
      return !l.used && (l.kind == DialogLine::Kind::kAnswer || textsCount);
    });
  }
  void MinimizeWindow(WindowId window) override {
    if (Find(window)) {
      PlatformEvent minimize;
      minimize.type = EventType::kMinimize;
      minimize.window = window;
      PushPendingEvent(minimize);
    }
  }

  MessageBoxAnswer ShowMessageBox(const MessageBoxDesc& desc) override {
    std::fprintf(stderr, "[%s]\n%s\n", desc.caption.c_str(), desc.text.c_str());
    std::fflush(stderr);
    static constexpr MessageBoxResult kRows[4][3] = {
        {MessageBoxResult::kOk, MessageBoxResult::kOk, MessageBoxResult::kOk},
        {MessageBoxResult::kOk, MessageBoxResult::kCancel, MessageBoxResult::kCancel},
        {MessageBoxResult::kYes, MessageBoxResult::kNo, MessageBoxResult::kNo},
        {MessageBoxResult::kYes, MessageBoxResult::kNo, MessageBoxResult::kCancel},
    };
    const int row = static_cast<int>(desc.buttons);
    int choice = desc.defaultButton;
    if (desc.customButtons.empty() && (choice < 0 || choice > 2)) choice = 0;
    if (DialogLine* scripted = NextAnswer(Texts::kSkipped)) {
      scripted->used = true;
      std::fprintf(stderr, "(answered: %s)\n", scripted->words.c_str());
      choice = ButtonOf(desc, scripted->words, choice);
    }
    MessageBoxAnswer answer;
    if (!desc.customButtons.empty()) {
      answer.customChoice = choice;
      return answer;
    }
    answer.result = kRows[row][choice];
    return answer;
  }

  std::optional<std::string> ClipboardText() override { return clipboard_; }
  bool SetClipboardText(std::string_view text) override {
    clipboard_ = std::string(text);
    return true;
  }

  bool OpenAudio(const AudioSpec& spec, AudioCallback callback) override {
    std::lock_guard lock(clockLock_);
    audioSpec_ = spec;
    audio_ = std::move(callback);
    audioFraction_ = 0;
    if (!options_.audioCapture.empty()) {
      capture_ = std::fopen(options_.audioCapture.c_str(), "wb");
      if (capture_) WriteWavHeader(0);
    }
    return true;
  }
  void CloseAudio() override {
    std::lock_guard lock(clockLock_);
    audio_ = nullptr;
    if (capture_) {
      WriteWavHeader(captured_);
      std::fclose(capture_);
      capture_ = nullptr;
    }
  }
  void PauseAudio(bool paused) override {
    std::lock_guard lock(clockLock_);
    audioPaused_ = paused;
  }

 private:
  static constexpr int kScreenWidth = 1920;
  static constexpr int kScreenHeight = 1080;

  // A helper thread on the virtual clock: asleep until `wakeAt`, or running.
  struct Sleeper {
    uint64_t wakeAt = 0;
    bool waiting = false;  // false from joining until the first sleep
    bool cancelled = false;
  };

  class HelperClock final : public ThreadClock {
   public:
    explicit HelperClock(HeadlessPlatform& platform) : platform_(platform) {}
    ~HelperClock() override { platform_.Leave(sleeper); }
    void Sleep(uint32_t milliseconds) override { platform_.HelperSleep(sleeper, milliseconds); }
    void Cancel() override { platform_.CancelHelper(sleeper); }
    Sleeper sleeper;

   private:
    HeadlessPlatform& platform_;
  };

  bool HelpersAsleep() const {
    return std::all_of(helpers_.begin(), helpers_.end(), [](const Sleeper* h) { return h->waiting || h->cancelled; });
  }

  void HelperSleep(Sleeper& h, uint32_t milliseconds) {
    std::unique_lock lock(clockLock_);
    if (h.cancelled || milliseconds == 0) return;
    h.wakeAt = now_ + milliseconds;
    h.waiting = true;
    clockMoved_.notify_all();
    clockMoved_.wait(lock, [&] { return !h.waiting || h.cancelled; });
    h.waiting = false;
  }

  void CancelHelper(Sleeper& h) {
    std::lock_guard lock(clockLock_);
    h.cancelled = true;
    clockMoved_.notify_all();
  }

  void Leave(Sleeper& h) {
    std::lock_guard lock(clockLock_);
    helpers_.erase(std::remove(helpers_.begin(), helpers_.end(), &h), helpers_.end());
    clockMoved_.notify_all();
  }

  bool Due(uint32_t time) const { return static_cast<int32_t>(clock_ - time) >= 0; }

  // Whether the texts before an answer go first (a dialog with an edit) or
  // stay for a later dialog.
  enum class Texts : uint8_t { kFirst, kSkipped };
  DialogLine* NextAnswer(Texts texts) {
    for (DialogLine& line : dialogLines_) {
      if (line.used) continue;
      if (line.kind == DialogLine::Kind::kText) {
        if (texts == Texts::kFirst) return nullptr;
        continue;
      }
      if (Due(line.time)) return &line;
    }
    return nullptr;
  }

  // The button index a scripted answer names in this box: its word or its
  // index. An answer naming no button of the box presses `fallback`, the
  // default, and says so.
  static int ButtonOf(const MessageBoxDesc& desc, const std::string& choice, int fallback) {
    static constexpr const char* kWords[4][3] = {
        {"ok", "", ""}, {"ok", "cancel", ""}, {"yes", "no", ""}, {"yes", "no", "cancel"}};
    std::vector<std::string> words;
    if (desc.customButtons.empty()) {
      for (const char* word : kWords[static_cast<int>(desc.buttons)]) {
        if (*word) words.emplace_back(word);
      }
    } else {
      for (size_t i = 0; i < desc.customButtons.size(); ++i) {
        words.push_back(i < desc.customButtonWords.size() ? desc.customButtonWords[i] : std::to_string(i));
      }
    }
    const auto named = std::find(words.begin(), words.end(), choice);
    if (named != words.end()) return static_cast<int>(named - words.begin());
    if (!choice.empty() && choice.size() < 4 && choice.find_first_not_of("0123456789") == std::string::npos &&
        std::atoi(choice.c_str()) < static_cast<int>(words.size())) {
      return std::atoi(choice.c_str());
    }
    std::string list;
    for (const std::string& word : words) list += (list.empty() ? "" : ", ") + word;
    const std::string pressed = fallback >= 0 && static_cast<size_t>(fallback) < words.size() ? words[static_cast<size_t>(fallback)] : "?";
    std::fprintf(stderr, "korvas: input file: 'answer %s' names no button of this dialog (%s); its default '%s' is pressed\n",
                 choice.c_str(), list.c_str(), pressed.c_str());
    return fallback;
  }

  HeadlessWindow* Find(WindowId id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
  }

  void Apply(PlatformEvent& event) {
    switch (event.type) {
      case EventType::kMouseMove: {
        Rect r = WindowClientRect(event.window);
        cursorX_ = r.x + event.x;
        cursorY_ = r.y + event.y;
        break;
      }
      case EventType::kMouseButtonDown:
      case EventType::kMouseButtonUp:
      case EventType::kMouseWheel: {
        Rect r = WindowClientRect(event.window);
        event.x = cursorX_ - r.x;
        event.y = cursorY_ - r.y;
        break;
      }
      case EventType::kActivate:
        active_ = event.window;
        deactivated_ = false;
        break;
      case EventType::kResize:
        SetWindowClientSize(event.window, event.width, event.height);
        break;
      case EventType::kDeactivate:
        deactivated_ = true;
        break;
      case EventType::kQuit:
      case EventType::kClose:
      case EventType::kKeyDown:
      case EventType::kKeyUp:
      case EventType::kDropFiles:
      case EventType::kExpose:
      case EventType::kActivateRequest:
      case EventType::kMaximize:
      case EventType::kMinimize:
      case EventType::kRestore:
      case EventType::kTextInput:
      case EventType::kTextComposition:
      case EventType::kMenuCommand:
      case EventType::kTrayClick:
        break;
    }
  }

  void ChangeJoystick(const JoystickChange& change) {
    if (change.slot < 0 || change.slot >= kMaxJoystickSlots) return;
    std::lock_guard lock(joystickMutex_);
    HeadlessJoystick& j = joysticks_[static_cast<size_t>(change.slot)];
    const uint32_t bit = change.button >= 1 && change.button <= 32 ? 1u << (change.button - 1) : 0;
    switch (change.kind) {
      case JoystickChange::Kind::kNone:
        return;
      case JoystickChange::Kind::kDisconnect:
        j = HeadlessJoystick{};
        return;
      case JoystickChange::Kind::kConnect:
        break;
      case JoystickChange::Kind::kAxes:
        j.state.x = std::min<uint32_t>(change.x, 0xFFFF);
        j.state.y = std::min<uint32_t>(change.y, 0xFFFF);
        break;
      case JoystickChange::Kind::kButtonDown:
        j.state.buttons |= bit;
        break;
      case JoystickChange::Kind::kButtonUp:
        j.state.buttons &= ~bit;
        break;
    }
    j.connected = true;
  }

  void LoadInputScript(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
      std::fprintf(stderr, "korvas: cannot read the input script %s\n", path.c_str());
      return;
    }
    std::string line;
    while (std::getline(in, line)) {
      if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      std::istringstream words(line);
      ScriptedEvent se;
      std::string name;
      if (!(words >> se.time >> name)) continue;
      PlatformEvent& e = se.event;
      JoystickChange& joy = se.joystick;
      bool complete = true;
      if (name == "key-down" || name == "key-up") {
        e.type = name == "key-down" ? EventType::kKeyDown : EventType::kKeyUp;
        complete = ReadKey(words, e.key);
      } else if (name == "compose") {
        e.type = EventType::kTextComposition;
        std::string rest;
        std::getline(words >> std::ws, rest);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.pop_back();
        const size_t space = rest.find_last_of(" \t");
        std::istringstream cursor(space == std::string::npos ? rest : rest.substr(space + 1));
        complete = ReadNumbers(cursor, e.key) && e.key >= 0;
        if (space != std::string::npos) e.text = rest.substr(0, space);
      } else if (name == "commit") {
        e.type = EventType::kTextInput;
        std::getline(words >> std::ws, e.text);
        complete = !e.text.empty();
      } else if (name == "mouse-move") {
        e.type = EventType::kMouseMove;
        complete = ReadNumbers(words, e.x, e.y);
      } else if (name == "mouse-down" || name == "mouse-up") {
        e.type = name == "mouse-down" ? EventType::kMouseButtonDown : EventType::kMouseButtonUp;
        complete = ReadNumbers(words, e.button);
      } else if (name == "wheel") {
        e.type = EventType::kMouseWheel;
        complete = ReadNumbers(words, e.wheel);
      } else if (name == "joy-axes") {
        joy.kind = JoystickChange::Kind::kAxes;
        complete = ReadNumbers(words, joy.slot, joy.x, joy.y);
      } else if (name == "joy-button-down" || name == "joy-button-up") {
        joy.kind = name == "joy-button-down" ? JoystickChange::Kind::kButtonDown : JoystickChange::Kind::kButtonUp;
        complete = ReadNumbers(words, joy.slot, joy.button);
      } else if (name == "joy-connect" || name == "joy-disconnect") {
        joy.kind = name == "joy-connect" ? JoystickChange::Kind::kConnect : JoystickChange::Kind::kDisconnect;
        complete = ReadNumbers(words, joy.slot);
      } else if (name == "activate") {
        e.type = EventType::kActivate;
      } else if (name == "deactivate") {
        e.type = EventType::kDeactivate;
      } else if (name == "close") {
        e.type = EventType::kClose;
      } else if (name == "drop") {
        e.type = EventType::kDropFiles;
        std::string file;
        while (words >> file) e.files.push_back(MarkFolder(file));
      } else if (name == "quit") {
        e.type = EventType::kQuit;
      } else if (name == "resize") {
        e.type = EventType::kResize;
        words >> e.width >> e.height;
      } else if (name == "maximize") {
        e.type = EventType::kMaximize;
      } else if (name == "minimize") {
        e.type = EventType::kMinimize;
      } else if (name == "restore") {
        e.type = EventType::kRestore;
      } else if (name == "expose") {
        e.type = EventType::kExpose;
      } else if (name == "menu") {
        e.type = EventType::kMenuCommand;
        complete = ReadNumbers(words, e.key);
      } else if (name == "text" || name == "answer") {
        DialogLine dialog;
        dialog.kind = name == "text" ? DialogLine::Kind::kText : DialogLine::Kind::kAnswer;
        dialog.time = se.time;
        if (dialog.kind == DialogLine::Kind::kText) {
          std::getline(words >> std::ws, dialog.words);
        } else {
          words >> dialog.words;
        }
        if (dialog.words.empty()) {
          std::fprintf(stderr, "korvas: incomplete input event '%s' in %s\n", name.c_str(), path.c_str());
          continue;
        }
        dialogLines_.push_back(std::move(dialog));
        continue;
      } else {
        std::fprintf(stderr, "korvas: unknown input event '%s' in %s\n", name.c_str(), path.c_str());
        continue;
      }
      if (!complete) {
        std::fprintf(stderr, "korvas: incomplete input event '%s' in %s\n", name.c_str(), path.c_str());
        continue;
      }
      script_.push_back(std::move(se));
    }
    std::stable_sort(script_.begin(), script_.end(),
                     [](const ScriptedEvent& a, const ScriptedEvent& b) { return a.time < b.time; });
  }

  void PumpAudio(uint32_t milliseconds) {
    if (!audio_ || audioPaused_) return;
    audioFraction_ += static_cast<uint64_t>(milliseconds) * audioSpec_.sampleRate;
    size_t frames = audioFraction_ / 1000;
    audioFraction_ %= 1000;
    std::vector<int16_t> buffer;
    while (frames > 0) {
      size_t n = std::min<size_t>(frames, static_cast<size_t>(audioSpec_.framesPerBuffer));
      buffer.assign(n * audioSpec_.channels, 0);
      audio_(buffer);
      if (capture_) {
        std::fwrite(buffer.data(), sizeof(int16_t), buffer.size(), capture_);
        captured_ += static_cast<uint32_t>(buffer.size() * sizeof(int16_t));
      }
      frames -= n;
    }
  }

  void WriteWavHeader(uint32_t dataBytes) {
    std::fseek(capture_, 0, SEEK_SET);
    int channels = audioSpec_.channels, rate = audioSpec_.sampleRate;
    constexpr size_t kWavHeaderSize = 44;
    std::vector<uint8_t> head;
    head.reserve(kWavHeaderSize);  // one allocation (and GCC's -O3 sees no growth to warn about)
    ByteWriter write(head);
    write.Text("RIFF");
    write.U32(36 + dataBytes);
    write.Text("WAVEfmt ");
    write.U32(16);
    write.U16(1);
    write.U16(static_cast<uint16_t>(channels));
    write.U32(static_cast<uint32_t>(rate));
    write.U32(static_cast<uint32_t>(rate * channels * 2));
    write.U16(static_cast<uint16_t>(channels * 2));
    write.U16(16);
    write.Text("data");
    write.U32(dataBytes);
    std::fwrite(head.data(), 1, head.size(), capture_);
    std::fseek(capture_, 0, SEEK_END);
  }

  HeadlessOptions options_;
  std::atomic<uint32_t> clock_{0};
  // The virtual clock: moved by Sleep alone, one sleeper at a time; the
  // helpers on it, and the audio stream pulled as it moves.
  std::mutex sleepSerial_;
  std::mutex clockLock_;
  std::condition_variable clockMoved_;
  uint64_t now_ = 0;
  std::vector<Sleeper*> helpers_;
  std::map<WindowId, HeadlessWindow> windows_;
  WindowId nextWindow_ = 1;
  WindowId active_ = kNoWindow;
  bool deactivated_ = false;
  // The pointer: moved by the pump (the input file) and by CURSOR, which a
  // frame thread may run.
  std::atomic<int> cursorX_{0}, cursorY_{0};
  std::vector<ScriptedEvent> script_;
  size_t nextScripted_ = 0;
  std::atomic<bool> textInput_{false};  // a dialog with an edit is open
  std::vector<DialogLine> dialogLines_;  // `answer` and `text` lines in the file's order
  std::mutex joystickMutex_;  // the slots change in the pump and are read by the frame step
  std::array<HeadlessJoystick, kMaxJoystickSlots> joysticks_{};
  std::optional<std::string> clipboard_;
  AudioSpec audioSpec_;
  AudioCallback audio_;
  bool audioPaused_ = false;
  uint64_t audioFraction_ = 0;
  std::FILE* capture_ = nullptr;
  uint32_t captured_ = 0;
};

}  // namespace

std::unique_ptr<Platform> CreateHeadlessPlatform(const HeadlessOptions& options) {
  return std::make_unique<HeadlessPlatform>(options);
}

}  // namespace korvas
