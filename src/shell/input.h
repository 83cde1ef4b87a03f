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
//   5, 6                wheel forward, backward (one frame per notch)
//   7                   the mouse moved in this frame
//   8..255              virtual-key codes (the keyboard list counts)
//   384 + 36 j + 0..3   joystick j (0..15): up, down, left, right
//   384 + 36 j + 4..35  joystick j: buttons 1..32
#pragma once

#include <array>
#include <cstdint>

namespace korvas {

struct Engine;

inline constexpr int kKeyIndexCount = 1024;
inline constexpr int kKeyAny = 0;
inline constexpr int kKeyMouseLeft = 1;
inline constexpr int kKeyMouseRight = 2;
inline constexpr int kKeyMouseMiddle = 4;
inline constexpr int kKeyWheelForward = 5;
inline constexpr int kKeyWheelBackward = 6;
inline constexpr int kKeyMouseMoved = 7;
inline constexpr int kMaxJoysticks = 16;
inline constexpr int kJoystickKeyBase = 384;
inline constexpr int kJoystickKeyStride = 36;

// The joystick key index of joystick `j`'s entry (0..3 directions, 4..35
// buttons 1..32).
constexpr int JoystickKey(int j, int entry) { return kJoystickKeyBase + kJoystickKeyStride * j + entry; }

struct KeyState {
  uint8_t current = 0;  // bit 7: down in this frame
  uint8_t phase = 0;    // 0 released, 2 held
  int64_t counter = 0;  // > 0 frames held, < 0 minus frames since release, 0 never used
  int64_t presses = 0;  // times the key went down since start
};

struct InputState {
  std::array<KeyState, kKeyIndexCount> keys{};
};

// Not yet built beyond the pause update: the per-frame input step.
void InputStep(Engine& engine);
// The main thread's input poll between frames.
void PollInput(Engine& engine);
// The menu-bar step after the frame wait.
void MenuBarStep(Engine& engine);

}  // namespace korvas
