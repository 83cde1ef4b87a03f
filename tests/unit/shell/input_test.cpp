// The input step on the headless backend, driven by its input script the
// way a desktop's events drive it: each step lets 10 ms pass, pumps the
// events that are due, polls and runs the input step, so an event at
// 10 × i is seen by step i.
#include "shell/input.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/variables.h"
#include "graphics/layer.h"
#include "shell/frame_pacer.h"
#include "shell/windows.h"
#include "support/forwarding_platform.h"
#include "unit/shell/shell_rig.h"

namespace korvas {
namespace {

// Watches the cursor and window drags the input step asks for.
class WatchingPlatform : public testing::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  void SetCursorVisible(bool visible) override {
    cursor.push_back(visible);
    ForwardingPlatform::SetCursorVisible(visible);
  }
  void DragWindow(WindowId window) override { drags.push_back(window); }
  std::vector<bool> cursor;
  std::vector<WindowId> drags;
};

struct InputRig {
  explicit InputRig(const std::string& input, bool fullScreen = false)
      : rig(640, 480, input, [this](std::unique_ptr<Platform> inner) {
          auto w = std::make_unique<WatchingPlatform>(std::move(inner));
          watch = w.get();
          return std::unique_ptr<Platform>(std::move(w));
        }) {
    InitInput(e());
    Pump();  // the main window's activation
    if (fullScreen) {
      rig.display().changeResolution = false;
      SwitchScreenState(e(), true);
    }
  }
  Engine& e() { return *rig.engine; }
  void Pump() {
    PlatformEvent event;
    while (rig.platform->PollEvent(event)) HandleWindowEvent(e(), event);
  }
  void Step() {
    rig.platform->Sleep(10);
    Pump();
    PollInput(e());
    e().pacer.frameTime = rig.platform->Milliseconds();
    InputStep(e());
  }
  // The counters of `key` over the next steps.
  std::vector<int64_t> Counters(int key, int steps) {
    std::vector<int64_t> out;
    for (int i = 0; i < steps; ++i) {
      Step();
      out.push_back(Key(key).counter);
    }
    return out;
  }
  KeyState& Key(int key) { return e().input.keys[static_cast<size_t>(key)]; }
  int64_t Read(int32_t number, int64_t element = 0) { return ReadInteger(e(), number, element); }

  WatchingPlatform* watch = nullptr;
  ShellRig rig;
};

using Counts = std::vector<int64_t>;

TEST(Input, HeldThreeFramesThenReleased) {
  InputRig r("10 key-down 65\n40 key-up 65\n");
  EXPECT_EQ(r.Counters('A', 5), (Counts{1, 2, 3, -1, -2}));
  EXPECT_EQ(r.Key('A').presses, 1);
  EXPECT_EQ(r.Key(kKeyAny).counter, -2);  // the any key followed it
  EXPECT_EQ(r.Key(kKeyAny).presses, 1);
  EXPECT_EQ(r.Read(kSysKey, 'A'), -2);
  EXPECT_EQ(r.Read(kSysLastKey), 'A');
}

// A key or button let go before the frame that would see it (a touchpad's
// tap, a key tapped between two frames) still counts, for one frame.
TEST(Input, ATapBetweenTwoFramesCountsForOneFrame) {
  InputRig r("10 key-down 65\n10 key-up 65\n10 mouse-down 0\n10 mouse-up 0\n");
  EXPECT_EQ(r.Counters('A', 2), (Counts{1, -1}));
  EXPECT_EQ(r.Key(kKeyMouseLeft).counter, -1);
  EXPECT_EQ(r.Key(kKeyMouseLeft).presses, 1);
}

// Left and right modifiers are their own keys and hold the side-less one;
// the last key names the side-less one, as the system's key message does.
TEST(Input, ModifiersLastKeyAndLastClick) {
  InputRig r("10 key-down 0xA1\n10 mouse-down 1\n20 key-down 0xA0\n30 key-up 0xA1\n40 key-up 0xA0\n");
  EXPECT_EQ(r.Counters(0x10, 4), (Counts{1, 2, 3, -1}));
  EXPECT_EQ(r.Key(0xA0).presses, 1);
  EXPECT_EQ(r.Key(0xA1).presses, 1);
  EXPECT_EQ(r.Read(kSysLastKey), 0x10);
  EXPECT_EQ(r.Read(kSysLastClick), 2);
}

TEST(Input, DeactivationReleasesEveryKey) {
  InputRig r("10 key-down 65\n10 mouse-down 0\n30 deactivate\n50 activate\n");
  EXPECT_EQ(r.Counters('A', 5), (Counts{1, 2, -1, -2, -3}));
  EXPECT_EQ(r.Key(kKeyMouseLeft).counter, -3);
  EXPECT_EQ(r.Key(kKeyAny).counter, -3);
  EXPECT_EQ(r.Key('A').presses, 1);
}

// Off the window and its letterbox bars a new press does not count; a
// press that began inside stays held. The bars themselves count as inside.
TEST(Input, PressesAndTheLetterbox) {
  struct Case {
    const char* what;
    bool fullScreen;
    const char* input;
    Counts left;
  };
  const Case cases[] = {
      {"a press beyond the window is ignored", false, "10 mouse-move -10 -10\n10 mouse-down 0\n", {-1, -2}},
      {"a press inside stays held when the pointer leaves", false,
       "10 mouse-move 100 100\n10 mouse-down 0\n20 mouse-move -50 -50\n40 mouse-up 0\n", {1, 2, 3, -1}},
      {"a press on a letterbox bar counts", true, "10 mouse-move 100 500\n10 mouse-down 0\n", {1, 2}},
  };
  for (const Case& c : cases) {
    InputRig r(c.input, c.fullScreen);
    EXPECT_EQ(r.Counters(kKeyMouseLeft, static_cast<int>(c.left.size())), c.left) << c.what;
  }
}

TEST(Input, OneWheelNotchIsOneFrame) {
  InputRig r("10 wheel 1\n30 wheel -1\n");
  EXPECT_EQ(r.Counters(kKeyWheelForward, 2), (Counts{1, -1}));
  EXPECT_EQ(r.Counters(kKeyWheelBackward, 2), (Counts{1, -1}));
  EXPECT_EQ(r.Key(kKeyWheelForward).presses, 1);
}

// No dead zone: only exactly 0x7FFF is at rest. Joystick 1's button 2 is
// key index 425, which variables 270 and 537 both reach with element 33.
TEST(Input, JoysticksDirectionsAndButtons) {
  InputRig r(
      "10 joy-button-down 1 2\n20 joy-axes 0 0x7FFF 0x7FFF\n"
      "30 joy-axes 0 0x8000 0x8000\n40 joy-axes 0 0 0\n50 joy-axes 0 0xFFFF 0xFFFF\n");
  r.Step();
  EXPECT_EQ(r.Key(JoystickKey(1, 5)).counter, 0) << "joysticks are off until a script switches them on";
  r.e().interp.joystickEnabled = 1;
  auto directions = [&r] {
    Counts out;
    for (int d = 0; d < 4; ++d) out.push_back(r.Key(JoystickKey(0, d)).counter);
    return out;
  };
  r.Step();  // up, down, left, right
  EXPECT_EQ(directions(), (Counts{-1, -1, -1, -1}));
  EXPECT_EQ(r.Read(kSysJoyButton, 33), 1);
  EXPECT_EQ(r.Read(kSysKeycodeJoyButton, 33), 425);
  EXPECT_EQ(r.Read(kSysKey, 425), 1);
  EXPECT_EQ(r.Key(JoystickKey(2, 4)).counter, -1) << "an empty slot reads released";
  r.Step();
  EXPECT_EQ(directions(), (Counts{-2, 1, -2, 1}));
  r.Step();
  EXPECT_EQ(directions(), (Counts{1, -1, 1, -1}));
  r.Step();
  EXPECT_EQ(directions(), (Counts{-1, 1, -1, 1}));
  EXPECT_EQ(r.Read(kSysJoyDown, 0), 1);
  EXPECT_EQ(r.Read(kSysPressJoyDown, 0), 2);
  EXPECT_EQ(r.Read(kSysKeycodeJoyRight, 15), JoystickKey(15, 3));
  EXPECT_EQ(r.Read(kSysJoyDown, 16), 0) << "beyond the sixteen joysticks";
}

// A held key keeps only positive counters, a released one only negative
// ones; the state machine goes on from what was stored.
TEST(Input, AssigningCountersAndPresses) {
  InputRig r("10 key-down 13\n");
  Engine& e = r.e();
  e.commands.keyTable[9] = 13;  // key-table entry 9: Enter
  r.Step();
  struct Case {
    const char* what;
    int32_t number;
    int64_t element;
    int key;
    int64_t value;
    int64_t stored;
    int64_t nextFrame;
  };
  const Case cases[] = {
      {"held, 0", kSysKey, 13, 13, 0, 0, 1},
      {"held, -3", kSysKey, 13, 13, -3, 0, 1},
      {"held, 7 through the key table", kSysKeyFirst + 9, 0, 13, 7, 7, 8},
      {"released, 5", kSysKey, 'A', 'A', 5, 0, -1},
      {"released, -5", kSysKey, 'A', 'A', -5, -5, -6},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(StoreInteger(e, c.number, c.element, c.value)) << c.what;
    EXPECT_EQ(r.Key(c.key).counter, c.stored) << c.what;
    r.Step();
    EXPECT_EQ(r.Key(c.key).counter, c.nextFrame) << c.what;
  }

  EXPECT_TRUE(StoreInteger(e, kSysPressFirst + 9, 0, 42));
  EXPECT_EQ(r.Read(kSysPressFirst + 9), 42);
  EXPECT_EQ(r.Key(13).presses, 42);
  // Key-table entry 128: its presses can be stored but read as 0.
  e.commands.keyTable[128] = 'B';
  EXPECT_TRUE(StoreInteger(e, kSysPressFirst + 128, 0, 5));
  EXPECT_EQ(r.Key('B').presses, 5);
  EXPECT_EQ(r.Read(kSysPressFirst + 128), 0);
  // Elements outside a variable's range are ignored, without an error.
  const int64_t enter = r.Key(13).counter;
  for (int64_t element : {int64_t{0}, int64_t{-1}, int64_t{1024}}) {
    EXPECT_TRUE(StoreInteger(e, kSysKey, element, 9)) << element;
  }
  EXPECT_TRUE(StoreInteger(e, kSysJoyUp, 16, 9));
  EXPECT_EQ(r.Key(13).counter, enter);
  EXPECT_EQ(e.errors.lastNumber, 0);
  // Key indexes are read-only.
  EXPECT_EQ(r.Read(kSysKeycodeFirst + 9), 13);
  e.errors.dialogShown = true;
  EXPECT_FALSE(StoreInteger(e, kSysKeycodeFirst + 9, 0, 1));
  EXPECT_EQ(e.errors.lastNumber, 101150);
}

// After a key of the keyboard the cursor hides once the delay has passed,
// and a mouse move brings it back.
TEST(Input, CursorHidesAfterTheDelayAndComesBackWithTheMouse) {
  InputRig r("10 key-down 65\n20 key-up 65\n200 mouse-move 5 5\n");
  r.e().input.autoHideDelay = 100;
  for (int i = 0; i < 19; ++i) r.Step();
  EXPECT_EQ(r.watch->cursor, (std::vector<bool>{false}));
  EXPECT_TRUE(r.e().interp.cursorHidden);
  r.Step();
  EXPECT_EQ(r.watch->cursor, (std::vector<bool>{false, true}));
  EXPECT_FALSE(r.e().interp.cursorHidden);
  EXPECT_FALSE(r.rig.window(0).hideTimerRunning);
}

// A click on a pixel of the drag layer that is not black drags the window.
TEST(Input, DragLayerStartsAWindowDrag) {
  InputRig r(
      "10 mouse-move 101 51\n10 mouse-down 0\n20 mouse-up 0\n"
      "30 mouse-move 103 52\n30 mouse-down 0\n40 mouse-up 0\n"
      "50 mouse-move 300 300\n50 mouse-down 0\n");
  Engine& e = r.e();
  InitLayerTree(e);
  LayerNode* grip = CreateLayer(e, "W0/grip", 10);
  ASSERT_NE(grip, nullptr);
  // 4 x 4: the left half black, the right half white, all opaque.
  std::vector<uint8_t> pixels;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint8_t v = x < 2 ? 0 : 255;
      pixels.insert(pixels.end(), {v, v, v, 255});
    }
  }
  ASSERT_EQ(AttachLayerImage(e, grip, pixels.data(), 4, 4, false), 0);
  grip->record->x = 100;
  grip->record->y = 50;
  r.rig.window(0).dragLayer = "W0/grip";
  r.Step();
  EXPECT_TRUE(r.watch->drags.empty()) << "a black pixel";
  r.Step();
  r.Step();
  EXPECT_EQ(r.watch->drags, (std::vector<WindowId>{r.rig.window(0).handle}));
  r.Step();
  r.Step();
  EXPECT_EQ(r.watch->drags.size(), 1u) << "outside the layer";
}

}  // namespace
}  // namespace korvas
