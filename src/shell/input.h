// Input state: keys, mouse and joysticks as scripts read them.
//
// Scripts never see input events. Once per frame the input step folds the
// keyboard, the mouse buttons, the wheel, mouse movement and up to sixteen
// joysticks into one space of 1024 key indexes, and a small state machine
// turns each index's down bit into counters: a held key counts up from 1 in
// the frame it went down, a released one counts down from -1 in the frame it
// went up. Scripts read (and may assign) those counters through the key
// system variables; the text writer reads them for its skip, advance and
// click-wait keys.
//
//   index               meaning
//   0                   any key of the keyboard list
//   1, 2, 4             left, right, middle mouse button
//   3                   the cancel key (taken as the keyboard reports it)
//   5, 6                wheel forward, backward (one frame per notch), or
//                       the first and second extra mouse button
//   7                   the mouse moved in this frame
//   8..255              virtual-key codes (the keyboard list counts)
//   384 + 36 j + 0..3   joystick j (0..15): up, down, left, right
//   384 + 36 j + 4..35  joystick j: buttons 1..32
//
// Two sides meet here. The pump (the main thread) records what the window
// events say: which keys and buttons are down, the last wheel turn, that the
// mouse moved, the last key and click, a left click that may start a window
// drag; the poll before each frame notes which game window is active and
// where the mouse is in every window. The input step (the frame's thread)
// takes that record, runs the state machine, reads the joysticks, hides
// and shows the cursor, updates the pause and starts window drags. In
// threaded mode the two sides run on different threads, so what they
// share is atomic; one frame of delay is acceptable.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace korvas {

struct Engine;
struct PlatformEvent;

inline constexpr int kKeyIndexCount = 1024;
inline constexpr int kKeyAny = 0;
inline constexpr int kKeyMouseLeft = 1;
inline constexpr int kKeyMouseRight = 2;
inline constexpr int kKeyCancel = 3;
inline constexpr int kKeyMouseMiddle = 4;
inline constexpr int kKeyWheelForward = 5;
inline constexpr int kKeyWheelBackward = 6;
inline constexpr int kKeyMouseMoved = 7;
inline constexpr int kKeyboardKeys = 256;  // indexes the keyboard record covers
inline constexpr int kMaxJoysticks = 16;
inline constexpr int kJoystickKeyBase = 384;
inline constexpr int kJoystickKeyStride = 36;
inline constexpr int kJoystickButtons = 32;

inline constexpr uint8_t kKeyDownBit = 0x80;
inline constexpr uint8_t kPhaseReleased = 0;
inline constexpr uint8_t kPhaseHeld = 2;

// The joystick key index of joystick `j`'s entry (0..3 directions, 4..35
// buttons 1..32).
constexpr int JoystickKey(int j, int entry) { return kJoystickKeyBase + kJoystickKeyStride * j + entry; }

// The keys of the keyboard that get counters, in the order the input step
// runs them; index 0 is down when any of them is.
inline constexpr std::array<uint8_t, 117> kKeyboardList = {
    8,   9,   13,  16,  17,  18,  19,  27,  32,  33,  34,  35,  36,  37,  38,  39,  40,  44,  45,  46,
    47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  65,  66,  67,  68,  69,  70,  71,  72,  73,
    74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  96,  97,  98,
    99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118,
    119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 144, 145, 160,
    161, 162, 163, 164, 165, 186, 187, 188, 189, 190, 191, 192, 219, 220, 221, 222, 226};

struct KeyState {
  uint8_t current = 0;  // bit 7: down in this frame
  uint8_t phase = 0;    // 0 released, 2 held
  int64_t counter = 0;  // > 0 frames held, < 0 minus frames since release, 0 never used
  int64_t presses = 0;  // times the key went down since start
};

struct InputState {
  std::array<KeyState, kKeyIndexCount> keys{};

  // --- recorded by the pump and the poll (main thread) ---------------------
  // Down (0x80) or not, by virtual-key code; the mouse buttons at 1, 2, 4
  // and the extra buttons at 5, 6, as the system's keyboard state has them.
  std::array<std::atomic<uint8_t>, kKeyboardKeys> keyboard{};
  // One bit per key of `keyboard` that went down since the last input step,
  // so that a press let go before the step (a touchpad's tap) still counts
  // for one frame.
  std::array<std::atomic<uint64_t>, kKeyboardKeys / 64> pressedSinceStep{};
  std::atomic<int32_t> wheelDelta{0};    // the last turn, 120 per notch forward
  std::atomic<uint8_t> mouseMoved{0};    // 0x80 after a mouse move
  std::atomic<int32_t> activeWindow{-1};  // the first active game window at the poll; -1 none
  std::atomic<int64_t> lastKey{0};       // integer system variable 135
  std::atomic<int64_t> lastClick{0};     // 136: 1 left, 2 right, 4 middle
  // A left click that may start a window drag: window index + 1 (0 none)
  // and where it was, in canvas pixels.
  std::atomic<int32_t> dragClickWindow{0};
  std::atomic<int32_t> dragClickX{0}, dragClickY{0};

  // --- the frame's side --------------------------------------------------
  int joystickCount = 0;  // slots asked for at start-up; 0: no joysticks this run
  // Cursor auto-hide (set by the cursor command): after a key of the
  // keyboard, the cursor hides once `autoHideDelay` ms have passed, and
  // comes back with the mouse.
  bool autoHide = true;
  uint32_t autoHideDelay = 2500;
  // The full-screen menu bar is shown (the menus draw it).
  bool menuBarShown = false;
};

// Start-up: the joystick slots.
void InitInput(Engine& engine);
// The pump's part: keys, buttons, the wheel and mouse moves of one event.
void RecordInputEvent(Engine& engine, const PlatformEvent& event, int windowIndex);
// The main thread's poll before a frame: the active window and the mouse
// positions; with no window active every key is let go.
void PollInput(Engine& engine);
// The per-frame input step, before the scripts run.
void InputStep(Engine& engine);
// The full-screen menu bar's step after the frame wait: the bar shows while
// the pointer is at the top edge (drawn by the widgets, widgets.cpp).
void MenuBarStep(Engine& engine);

// The state machine for one key index, from its down bit.
inline void AdvanceKey(KeyState& key) {
  const bool down = (key.current & kKeyDownBit) != 0;
  if (key.phase == kPhaseHeld) {
    if (down) {
      ++key.counter;
    } else {
      key.counter = -1;
      key.phase = kPhaseReleased;
    }
  } else if (down) {
    key.counter = 1;
    key.phase = kPhaseHeld;
    ++key.presses;
  } else {
    --key.counter;
  }
}

// A counter as a script assigns it: a held key keeps a positive value, a
// released one a negative value; anything else stores 0. The phase stays,
// so the state machine goes on from there.
void AssignKeyCounter(KeyState& key, int64_t value);

// The per-key system variables (134 and 137..537) are read and stored
// through core/system_readers.h: ReadKeyVariable answers a number in those
// ranges with its value for `element` (0 outside the ranges it answers);
// StoreKeyVariable stores into the input tables, ignoring elements outside a
// variable's range, and is false for a number that is not an assignable key
// variable.
bool StoreKeyVariable(Engine& engine, int32_t number, int64_t element, int64_t value);

}  // namespace korvas
