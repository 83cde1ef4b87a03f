/*
 * Turns platform input events into the per-key states that scripts read. RecordInputEvent writes
 * into atomic fields: held keyboard bits, pressedSinceStep masks, a wheel delta, a move flag and a
 * drag click. PollInput notes the active window and clears the keyboard when there is none.
 * InputStep, once per step, swaps those fields out into the keys table and advances each entry
 * with AdvanceKey, then runs joysticks, the cursor auto-hide, the pause state and window dragging.
 * The Read/Store functions map system variable numbers onto key entries through Address.
 */
#include "shell/input.h"

#include <algorithm>

#include "base/system_variables.h"
#include "core/engine.h"
#include "core/system_readers.h"
#include "graphics/layer.h"
#include "shell/frame_pacer.h"
#include "shell/windows.h"

namespace korvas {
namespace {

constexpr uint8_t kVkShift = 0x10;
constexpr uint8_t kVkAlt = 0x12;
constexpr uint8_t kVkF10 = 0x79;
// The six side-specific modifiers run in left/right pairs from here up to kVkRightAlt.
constexpr uint8_t kVkLeftShift = 0xA0;  // then right shift, left and right control, left and right alt
constexpr uint8_t kVkRightAlt = 0xA5;
constexpr int32_t kWheelNotch = 120;

// The key index of each mouse button of a platform event (0 left, 1 right,
// 2 middle, 3 and 4 the extra buttons) and the click kind it publishes.
constexpr int kButtonKeys[5] = {kKeyMouseLeft, kKeyMouseRight, kKeyMouseMiddle, kKeyWheelForward,
                                kKeyWheelBackward};
// Left, right and middle publish click kinds 1, 2 and 4; the extra buttons publish none.
constexpr int kClickKinds[5] = {1, 2, 4, 0, 0};

// The mouse's entries, which a press beyond the window cannot start.
constexpr int kMouseKeys[] = {kKeyMouseLeft, kKeyMouseRight, kKeyMouseMiddle, kKeyWheelForward,
                              kKeyWheelBackward, kKeyMouseMoved};

bool Down(const InputState& in, int vk) { return (in.keyboard[static_cast<size_t>(vk)].load() & kKeyDownBit) != 0; }

void SetDown(InputState& in, int vk, bool down) {
  in.keyboard[static_cast<size_t>(vk)] = down ? kKeyDownBit : 0;
  // Latching the press means a key pressed and released between two steps still reads as down for
  // one step.
  if (down) in.pressedSinceStep[static_cast<size_t>(vk) / 64].fetch_or(uint64_t{1} << (vk % 64));
}

void RecordKey(InputState& in, int vk, bool down) {
  if (vk <= 0 || vk >= kKeyboardKeys) return;
  SetDown(in, vk, down);
  // The keyboard state has a side-less shift, control and alt that is down
  // while either side is.
  if (vk >= kVkLeftShift && vk <= kVkRightAlt) {
    // Worked example: right control 0xA3 gives pair 1, so left is 0xA2 and the side-less key is
    // 0x11; releasing one side leaves 0x11 down while the other side is still held.
    const int left = kVkLeftShift + (vk - kVkLeftShift) / 2 * 2;
    const int sideless = kVkShift + (vk - kVkLeftShift) / 2;
    if (down || !(Down(in, left) || Down(in, left + 1))) SetDown(in, sideless, down);
  }
  if (!down) return;
  // The last key as the system's key-down message names it: side-less for
  // the modifiers, and nothing for alt, F10 and keys pressed with alt held
  // (the system sends those as its own messages).
  const int named = vk >= kVkLeftShift && vk <= kVkRightAlt ? kVkShift + (vk - kVkLeftShift) / 2 : vk;
  // Only key-downs update lastKey.
  if (named == kVkAlt || named == kVkF10 || Down(in, kVkAlt)) return;
  in.lastKey = named;
}

// Each joystick has a stride of entries: up, down, left and right first, then its buttons. A
// failed read clears them all, and every entry is advanced either way.
void RunJoysticks(Engine& engine) {
  InputState& in = engine.input;
  for (int j = 0; j < in.joystickCount; ++j) {
    JoystickState state;
    KeyState* entry = &in.keys[static_cast<size_t>(JoystickKey(j, 0))];
    if (engine.platform.ReadJoystick(j, state)) {
      // No dead zone: only exactly the rest value is neutral.
      entry[0].current = state.y < kJoystickAxisRest ? kKeyDownBit : 0;
      entry[1].current = state.y > kJoystickAxisRest ? kKeyDownBit : 0;
      entry[2].current = state.x < kJoystickAxisRest ? kKeyDownBit : 0;
      entry[3].current = state.x > kJoystickAxisRest ? kKeyDownBit : 0;
      for (int b = 0; b < kJoystickButtons; ++b) {
        // Button bit b is moved into the down bit, bit 7.
        entry[4 + b].current = static_cast<uint8_t>(((state.buttons >> b) & 1u) << 7);
      }
    } else {
      for (int e = 0; e < kJoystickKeyStride; ++e) entry[e].current = 0;
    }
    for (int e = 0; e < kJoystickKeyStride; ++e) AdvanceKey(entry[e]);
  }
}

// The main window's cursor hides a while after a key of the keyboard and
// comes back with the mouse, as the cursor command set it up.
void AutoHideCursor(Engine& engine) {
  InputState& in = engine.input;
  Interpreter& interp = engine.interp;
  GameWindow& main = engine.windows.slots[0];
  const auto& keys = in.keys;
  // With auto-hide on, any key counter above zero starts the hide timer once.
  if (in.autoHide && !main.hideTimerRunning && keys[kKeyAny].counter > 0) {
    main.hideTimerRunning = true;
    main.hideTimerStart = engine.platform.Milliseconds();
  }
  if (!main.hideTimerRunning) return;
  const uint32_t due = main.hideTimerStart + in.autoHideDelay;
  // The signed difference keeps the due-time test right across a clock wrap. A request of -1 asks
  // InputStep to hide the platform cursor.
  if (static_cast<int32_t>(engine.pacer.frameTime - due) > 0 && !interp.cursorHidden) {
    interp.cursorHidden = true;
    interp.cursorRequest = -1;
  }
  if (!in.autoHide) return;
  // Any one of these conditions stops the timer and asks for the cursor back.
  const bool back =
      main.mouseFarOutside || in.menuBarShown || (keys[kKeyMouseMoved].counter > 0 && main.showOnMove) ||
      ((keys[kKeyMouseLeft].counter > 0 || keys[kKeyMouseRight].counter > 0 || keys[kKeyMouseMiddle].counter > 0) &&
       main.showOnButton) ||
      ((keys[kKeyWheelForward].counter > 0 || keys[kKeyWheelBackward].counter > 0) && main.showOnWheel);
  if (!back) return;
  main.hideTimerRunning = false;
  if (interp.cursorHidden) {
    interp.cursorHidden = false;
    interp.cursorRequest = 1;
  }
}

// A left click on a pixel of the window's drag layer whose colour is not
// black (alpha aside) hands the window to the pointer.
void StartWindowDrag(Engine& engine) {
  InputState& in = engine.input;
  // Exchanging the click with 0 consumes it, so each click is tested at most once; the window
  // number is 1-based, and 0 means none.
  const int click = in.dragClickWindow.exchange(0);
  if (click < 1 || click > kGameWindowCount) return;
  const GameWindow& w = engine.windows.slots[static_cast<size_t>(click - 1)];
  if (w.dragLayer.empty() || w.handle == kNoWindow) return;
  const LayerNode* node = FindLayer(engine, w.dragLayer, NodeKind::kAny);
  if (!node || !node->record) return;
  int64_t left = 0, top = 0;
  // The layer's position in the window is the sum of the offsets of it and every ancestor that has
  // a record.
  for (const LayerNode* n = node; n; n = n->parent) {
    if (n->record) {
      left += n->record->x;
      top += n->record->y;
    }
  }
  const LayerRecord& layer = *node->record;
  const int64_t px = in.dragClickX - left, py = in.dragClickY - top;
  if (!layer.HasPixels() || px < 0 || py < 0 || px >= layer.width || py >= layer.height) return;
  // Only the low 24 bits, the colour, are compared with zero.
  if ((layer.Pixel(static_cast<int>(px), static_cast<int>(py)) & 0xFFFFFFu) == 0) return;
  engine.platform.DragWindow(w.handle);
}

bool JoystickElement(int64_t element) { return element >= 0 && element < kMaxJoysticks; }
bool ButtonElement(int64_t element) { return element >= 0 && element < kMaxJoysticks * kJoystickButtons; }
// Element 32 j + b of the button variables: joystick j's button b + 1.
int ButtonKey(int64_t element) {
  // Worked example: element 35 gives joystick 1, button index 3, which is entry 4 + 3 of that
  // joystick.
  return JoystickKey(static_cast<int>(element / kJoystickButtons), 4 + static_cast<int>(element % kJoystickButtons));
}

// The key a per-key or joystick variable addresses for an element (-1: the
// element is outside the variable's range), and which of its fields.
enum class KeyField : uint8_t { kCounter, kPresses, kIndex };
// A key of -1 means the element is out of range.
struct Addressed {
  KeyField field = KeyField::kCounter;
  int key = -1;
};

// Which key and field a number addresses. Reading the presses run answers
// key-table entries 0..127; storing reaches entry 128 as well.
bool Address(const Engine& engine, int32_t number, int64_t element, bool reading, Addressed& out) {
  // The title's key table maps a variable's entry number to a key index.
  const auto& table = engine.commands.keyTable;
  auto entry = [&table](int32_t n) { return static_cast<int>(table[static_cast<size_t>(n)]); };
  if (number == kSysKey) {
    // Only elements from 1 up to kKeyIndexCount - 1 address a key; element 0 is out of range.
    out = {KeyField::kCounter, element >= 1 && element < kKeyIndexCount ? static_cast<int>(element) : -1};
  } else if (number >= kSysKeyFirst && number < kSysKeyFirst + kKeyTableEntries) {
    out = {KeyField::kCounter, entry(number - kSysKeyFirst)};
  } else if (number >= kSysJoyUp && number <= kSysJoyRight) {
    out = {KeyField::kCounter, JoystickElement(element) ? JoystickKey(static_cast<int>(element), number - kSysJoyUp) : -1};
  } else if (number == kSysJoyButton) {
    out = {KeyField::kCounter, ButtonElement(element) ? ButtonKey(element) : -1};
  } else if (number >= kSysPressFirst && number < kSysPressFirst + (reading ? kKeycodeEntries : kKeyTableEntries)) {
    out = {KeyField::kPresses, entry(number - kSysPressFirst)};
  } else if (number >= kSysPressJoyUp && number <= kSysPressJoyRight) {
    out = {KeyField::kPresses,
           JoystickElement(element) ? JoystickKey(static_cast<int>(element), number - kSysPressJoyUp) : -1};
  } else if (number == kSysPressJoyButton) {
    out = {KeyField::kPresses, ButtonElement(element) ? ButtonKey(element) : -1};
  } else if (number >= kSysKeycodeFirst && number < kSysKeycodeFirst + kKeycodeEntries) {
    out = {KeyField::kIndex, entry(number - kSysKeycodeFirst)};
  } else if (number >= kSysKeycodeJoyUp && number <= kSysKeycodeJoyRight) {
    out = {KeyField::kIndex,
           JoystickElement(element) ? JoystickKey(static_cast<int>(element), number - kSysKeycodeJoyUp) : -1};
  } else if (number == kSysKeycodeJoyButton) {
    out = {KeyField::kIndex, ButtonElement(element) ? ButtonKey(element) : -1};
  } else {
    return false;
  }
  return true;
}

}  // namespace

// A negative slot count from the platform becomes zero joysticks.
void InitInput(Engine& engine) {
  engine.input.joystickCount = std::clamp(engine.platform.JoystickSlots(), 0, kMaxJoysticks);
}

void RecordInputEvent(Engine& engine, const PlatformEvent& event, int windowIndex) {
  InputState& in = engine.input;
  switch (event.type) {
    case EventType::kKeyDown:
    case EventType::kKeyUp:
      RecordKey(in, event.key, event.type == EventType::kKeyDown);
      return;
    case EventType::kMouseButtonDown:
    case EventType::kMouseButtonUp: {
      // Buttons outside 0..4 are ignored.
      if (event.button < 0 || event.button > 4) return;
      const bool down = event.type == EventType::kMouseButtonDown;
      SetDown(in, kButtonKeys[event.button], down);
      if (!down) return;
      if (kClickKinds[event.button] != 0) in.lastClick = kClickKinds[event.button];
      // A left press records the pointer in its window for StartWindowDrag; the stored index is
      // 1-based so that 0 can mean no click.
      if (event.button == 0 && windowIndex >= 0 && windowIndex < kGameWindowCount) {
        const GameWindow& w = engine.windows.slots[static_cast<size_t>(windowIndex)];
        in.dragClickX = w.mouseX.load();
        in.dragClickY = w.mouseY.load();
        in.dragClickWindow = windowIndex + 1;
      }
      return;
    }
    case EventType::kMouseMove:
      in.mouseMoved = kKeyDownBit;
      return;
    case EventType::kMouseWheel:
      // Only the direction of the last turn counts.
      if (event.wheel != 0) in.wheelDelta = std::clamp(event.wheel, -1000, 1000) * kWheelNotch;
      return;
    case EventType::kQuit:
    case EventType::kClose:
    case EventType::kActivate:
    case EventType::kDeactivate:
    case EventType::kDropFiles:
    case EventType::kResize:
    case EventType::kExpose:
    case EventType::kActivateRequest:
    case EventType::kMaximize:
    case EventType::kMinimize:
    case EventType::kRestore:
    case EventType::kTextInput:
    case EventType::kTextComposition:
    case EventType::kMenuCommand:
    case EventType::kTrayClick:
      return;
  }
}

void PollInput(Engine& engine) {
  InputState& in = engine.input;
  int active = -1;
  for (int i = 0; i < kGameWindowCount; ++i) {
    const GameWindow& w = engine.windows.slots[static_cast<size_t>(i)];
    if (w.handle != kNoWindow && w.active) {
      active = i;
      break;
    }
  }
  in.activeWindow = active;
  // With no window active, held keys and latched presses are dropped and the mouse positions are
  // not updated.
  if (active < 0) {
    for (auto& key : in.keyboard) key.store(0, std::memory_order_relaxed);
    for (auto& bits : in.pressedSinceStep) bits.store(0, std::memory_order_relaxed);
    return;
  }
  UpdateMousePositions(engine);
}

void InputStep(Engine& engine) {
  InputState& in = engine.input;
  Interpreter& interp = engine.interp;
  auto& keys = in.keys;
  const int active = in.activeWindow.load(std::memory_order_relaxed);
  std::array<uint64_t, kKeyboardKeys / 64> pressed;
  // Each mask word is exchanged to zero, so every latched press counts in one step only.
  for (size_t w = 0; w < pressed.size(); ++w) pressed[w] = in.pressedSinceStep[w].exchange(0);
  for (int k = 0; k < kKeyboardKeys; ++k) {
    const uint8_t tapped = static_cast<uint8_t>(((pressed[static_cast<size_t>(k) / 64] >> (k % 64)) & 1u) << 7);
    keys[static_cast<size_t>(k)].current =
        active < 0 ? 0 : static_cast<uint8_t>(in.keyboard[static_cast<size_t>(k)].load(std::memory_order_relaxed) | tapped);
  }
  const int32_t wheel = in.wheelDelta.exchange(0);
  const uint8_t moved = in.mouseMoved.exchange(0);

  if (interp.mouseEnabled) {
    if (active >= 0 && engine.windows.slots[static_cast<size_t>(active)].mouseFarOutside) {
      // Off the window and its bars: a button held since it was inside
      // stays held, a new press does not count.
      for (int k : kMouseKeys) {
        // A key whose counter is above zero was already held before, so it keeps its state; a
        // fresh press out there is cleared.
        if (keys[static_cast<size_t>(k)].counter <= 0) keys[static_cast<size_t>(k)].current = 0;
      }
    } else {
      if (wheel != 0) keys[wheel > 0 ? kKeyWheelForward : kKeyWheelBackward].current = kKeyDownBit;
      keys[kKeyMouseMoved].current = moved;
    }
    // Mouse entries advance only while the mouse is enabled; otherwise their counters stay as they
    // were.
    for (int k = kKeyMouseLeft; k <= kKeyMouseMoved; ++k) AdvanceKey(keys[static_cast<size_t>(k)]);
  }

  if (interp.keyboardEnabled) {
    uint8_t any = 0;
    for (uint8_t vk : kKeyboardList) {
      KeyState& key = keys[vk];
      any |= key.current;
      AdvanceKey(key);
    }
    // The any-key entry is down while any listed keyboard key's current state has the down bit
    // set.
    keys[kKeyAny].current = any & kKeyDownBit;
    AdvanceKey(keys[kKeyAny]);
  }

  if (interp.joystickEnabled && in.joystickCount > 0) RunJoysticks(engine);

  AutoHideCursor(engine);
  // A request is applied to the platform once and then cleared.
  if (interp.cursorRequest != 0) {
    engine.platform.SetCursorVisible(interp.cursorRequest > 0);
    interp.cursorRequest = 0;
  }
  UpdatePauseState(engine);
  StartWindowDrag(engine);
}

void AssignKeyCounter(KeyState& key, int64_t value) {
  // A held key accepts only positive counters and any other key only negative ones; the rest
  // become 0. For example, storing 5 into a released key gives 0.
  if (key.phase == kPhaseHeld) {
    key.counter = value > 0 ? value : 0;
  } else {
    key.counter = value < 0 ? value : 0;
  }
}

bool ReadKeyVariable(Engine& engine, int32_t number, int64_t element, int64_t& value) {
  Addressed a;
  if (!Address(engine, number, element, true, a)) return false;
  value = 0;
  // An out-of-range element reads 0 but still counts as handled.
  if (a.key < 0) return true;
  const KeyState& key = engine.input.keys[static_cast<size_t>(a.key)];
  switch (a.field) {
    case KeyField::kCounter: value = key.counter; break;
    case KeyField::kPresses: value = key.presses; break;
    case KeyField::kIndex: value = a.key; break;
  }
  return true;
}

bool StoreKeyVariable(Engine& engine, int32_t number, int64_t element, int64_t value) {
  Addressed a;
  if (!Address(engine, number, element, false, a)) return false;
  // A store to an out-of-range element is dropped but still counts as handled.
  if (a.key < 0) return true;
  KeyState& key = engine.input.keys[static_cast<size_t>(a.key)];
  switch (a.field) {
    case KeyField::kCounter:
      AssignKeyCounter(key, value);
      return true;
    case KeyField::kPresses:
      key.presses = value;
      return true;
    case KeyField::kIndex:
      // The key-index variables cannot be stored to, so they report false.
      return false;
  }
  return false;
}

bool ReadInputInteger(Engine& engine, int32_t number, int64_t element, int64_t& value) {
  switch (number) {
    case kSysLastKey:
      value = engine.input.lastKey;
      return true;
    case kSysLastClick:
      value = engine.input.lastClick;
      return true;
    default:
      // Every other number is tried as a key or joystick variable.
      return ReadKeyVariable(engine, number, element, value);
  }
}

bool StoreInputInteger(Engine& engine, int32_t number, int64_t element, int64_t value) {
  switch (number) {
    case kSysLastKey:
      engine.input.lastKey = value;
      return true;
    case kSysLastClick:
      engine.input.lastClick = value;
      return true;
    default:
      return StoreKeyVariable(engine, number, element, value);
  }
}

}  // namespace korvas
