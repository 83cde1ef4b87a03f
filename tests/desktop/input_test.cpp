// Input through the real event path: the X server gets pointer moves,
// clicks and keys through XTEST, SDL reads them, and the title's script sees
// them in its key variables in the frame they arrive.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "base/system_variables.h"
#include "core/engine.h"
#include "desktop/desktop_run.h"

namespace korvas::testing {
namespace {

constexpr int kWidth = 160, kHeight = 100;
// The builder's key table maps entry n to key n.
constexpr int kMouseLeft = 1, kMouseRight = 2, kWheelUp = 5, kWheelDown = 6, kKeyA = 65;
constexpr int kSeen = 1000;  // what the script copies, every frame

// The script copies, every frame, the pointer, the hold counters and
// presses of the left button and of A, and the hold counters of the right
// button and of the wheel's two turns into its own variables.
struct WatchingTitle {
  TempGame game;
  WatchingTitle() {
    TitleBuilder title;
    title.config.width = kWidth;
    title.config.height = kHeight;
    for (int v = kSeen; v < kSeen + 10; ++v) title.AddVariable(VarDef::Int(v, -1));
    ScriptBuilder& s = title.Script(0, "main.txt");
    title.AddLabel("SYSTEM_START", 0, 0);
    const int sources[] = {kSysMouseX,
                           kSysMouseY,
                           kSysKeyFirst + kMouseLeft,
                           kSysPressFirst + kMouseLeft,
                           kSysKeyFirst + kKeyA,
                           kSysPressFirst + kKeyA,
                           kSysKeyFirst + kMouseRight,
                           kSysKeyFirst + kWheelUp,
                           kSysKeyFirst + kWheelDown,
                           kSysFrameCount};
    for (int k = 0; k < 10; ++k) s.Let(kSeen + k, 0, Expr().Var(sources[k]));
    // Until the clock has moved on: the next frame.
    s.Add(Opcode::WAIT, {Arg::Int(kWaitMilliseconds, 1)});
    s.Goto("SYSTEM_START");
    title.WriteTo(game.path());
  }
};

// A hold counter counts the frames a key is down; when it is up, it counts
// them below zero from -1, from a start before the test looked.
constexpr int64_t kUp = INT64_MIN;

struct Seen {
  int64_t x, y, leftHeld, leftPresses, aHeld, aPresses;
  int64_t rightHeld = kUp, wheelUp = kUp, wheelDown = kUp;
  friend bool operator==(const Seen& a, const Seen& b) {
    auto same = [](int64_t seen, int64_t wanted) { return wanted == kUp ? seen < 0 : seen == wanted; };
    return same(a.x, b.x) && same(a.y, b.y) && same(a.leftHeld, b.leftHeld) && same(a.leftPresses, b.leftPresses) &&
           same(a.aHeld, b.aHeld) && same(a.aPresses, b.aPresses) && same(a.rightHeld, b.rightHeld) &&
           same(a.wheelUp, b.wheelUp) && same(a.wheelDown, b.wheelDown);
  }
};
void PrintTo(const Seen& s, std::ostream* out) {
  *out << "{x " << s.x << ", y " << s.y << ", left " << s.leftHeld << "/" << s.leftPresses << ", A " << s.aHeld << "/"
       << s.aPresses << ", right " << s.rightHeld << ", wheel " << s.wheelUp << "/" << s.wheelDown << "}";
}

// One frame with the events that have come; what the script saw in it.
Seen Frame(DesktopRun& desktop) {
  const int64_t before = desktop.run->Int(kSeen + 9);
  desktop.Frames(1);
  EXPECT_EQ(desktop.run->Int(kSeen + 9), before + 1) << "the script ran in this frame";
  TitleRun& r = *desktop.run;
  return {r.Int(kSeen),     r.Int(kSeen + 1), r.Int(kSeen + 2), r.Int(kSeen + 3), r.Int(kSeen + 4),
          r.Int(kSeen + 5), r.Int(kSeen + 6), r.Int(kSeen + 7), r.Int(kSeen + 8)};
}

TEST(DesktopInput, PointerButtonsAndKeysReachTheScriptInTheFrameTheyArrive) {
  KORVAS_NEED_X();
  WatchingTitle title;
  DesktopRun desktop(title.game.path());
  ASSERT_TRUE(desktop.ok());
  desktop.Frames(2);
  // SDL drops a click that comes within 10 ms of the focus, as the click
  // that gave it; a person is never that quick.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const XSession::Geometry at = X().Place(desktop.window);

  // Each step: what is sent before the frame, and what the script sees in it.
  struct Step {
    const char* what;
    void (*send)(const XSession::Geometry&);
    Seen seen;
  };
  const Step steps[] = {
      {"pointer to (30, 40)",
       [](const XSession::Geometry& g) { X().MovePointer(g.x + 30, g.y + 40); },
       {30, 40, kUp, 0, kUp, 0}},
      {"left button down", [](const XSession::Geometry&) { X().Button(1, true); }, {30, 40, 1, 1, kUp, 0}},
      {"nothing: held", [](const XSession::Geometry&) {}, {30, 40, 2, 1, kUp, 0}},
      {"moved while held",
       [](const XSession::Geometry& g) { X().MovePointer(g.x + 150, g.y + 7); },
       {150, 7, 3, 1, kUp, 0}},
      {"left button up", [](const XSession::Geometry&) { X().Button(1, false); }, {150, 7, -1, 1, kUp, 0}},
      {"A down", [](const XSession::Geometry&) { X().Key(XK_a, true); }, {150, 7, -2, 1, 1, 1}},
      {"A up", [](const XSession::Geometry&) { X().Key(XK_a, false); }, {150, 7, -3, 1, -1, 1}},
      {"A again", [](const XSession::Geometry&) { X().Key(XK_a, true); }, {150, 7, -4, 1, 1, 2}},
      {"right button down", [](const XSession::Geometry&) { X().Button(3, true); }, {150, 7, -5, 1, 2, 2, 1}},
      {"right button up", [](const XSession::Geometry&) { X().Button(3, false); }, {150, 7, -6, 1, 3, 2, -1}},
      {"wheel turned away",
       [](const XSession::Geometry&) {
         X().Button(4, true);
         X().Button(4, false);
       },
       {150, 7, -7, 1, 4, 2, -2, 1, kUp}},
      {"wheel turned back",
       [](const XSession::Geometry&) {
         X().Button(5, true);
         X().Button(5, false);
       },
       {150, 7, -8, 1, 5, 2, -3, kUp, 1}},
  };
  for (const Step& step : steps) {
    step.send(at);
    EXPECT_EQ(Frame(desktop), step.seen) << step.what;
  }
  X().Key(XK_a, false);
  EXPECT_TRUE(desktop.platform->boxes.empty());
}

// The input title with a frame thread: it waits for the left button, keeps
// what it saw in the frame that went on, and ends. The pump and the input
// step run on two threads; the click still arrives once.
TEST(DesktopInput, ATitleWithAFrameThreadSeesTheClickOnce) {
  KORVAS_NEED_X();
  TempGame game;
  TitleBuilder title;
  title.config.width = kWidth;
  title.config.height = kHeight;
  title.config.threaded = 1;
  for (int v = kSeen; v < kSeen + 2; ++v) title.AddVariable(VarDef::Int(v, -1));
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  const int test = s.If(Expr().Var(kSysKeyFirst + kMouseLeft).Int(0).Op('>'));
  s.Goto("pressed");
  s.EndIf(test);
  s.Add(Opcode::WAIT, {Arg::Int(kWaitMilliseconds, 1)});
  s.Goto("SYSTEM_START");
  title.AddLabel("pressed", 0, s.Here());
  s.Let(kSeen, 0, Expr().Var(kSysKeyFirst + kMouseLeft));
  s.Let(kSeen + 1, 0, Expr().Var(kSysPressFirst + kMouseLeft));
  s.Add(Opcode::END, {});
  title.WriteTo(game.path());

  DesktopRun desktop(game.path(), DesktopClock::kReal);
  ASSERT_TRUE(desktop.ok());
  desktop.PumpFor(std::chrono::milliseconds(100));
  const XSession::Geometry at = X().Place(desktop.window);
  X().MovePointer(at.x + 20, at.y + 20);
  X().Button(1, true);
  desktop.PumpFor(std::chrono::milliseconds(100));
  X().Button(1, false);
  Engine& engine = desktop.run->engine();
  for (int i = 0; i < 100 && !engine.run.quit; ++i) desktop.PumpFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(engine.run.quit) << "the title went on and ended";
  desktop.run->Finish();
  EXPECT_EQ(desktop.run->Int(kSeen), 1) << "the first frame of the press";
  EXPECT_EQ(desktop.run->Int(kSeen + 1), 1) << "one press";
}

// On an X server without a window manager nobody gives the window the
// focus: the name dialog still takes the keys and clicks of a player at the
// screen, with the caret keys, selection and the clipboard. The dialog runs inside the frame, so the player types from a
// thread of their own while the test's thread is in it.
TEST(DesktopInput, TheNameDialogTakesKeysAndClicksWithoutAWindowManager) {
  KORVAS_NEED_X();
  constexpr int kName = kSeen, kAnswer = kSeen + 1;
  TempGame game;
  TitleBuilder title;
  title.config.width = 640;
  title.config.height = 360;
  title.AddVariable(VarDef::String(kName));
  title.AddVariable(VarDef::Int(kAnswer, -1));
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  // The first frame, which shows the window, passes before the dialog.
  s.Add(Opcode::WAIT, {Arg::Int(kWaitMilliseconds, 50)});
  s.Add(Opcode::MESSAGE_BOX,
        {Arg::Text(kMessageBoxCaption, "Name"), Arg::Text(kMessageBoxText, "Your name?"),
         Arg::Int(kMessageBoxInput, 1), Arg::Text(kMessageBoxInputText, "Ao"),
         Arg::RefTo(kMessageBoxInputResult, kName), Arg::RefTo(kMessageBoxResult, kAnswer)});
  title.AddLabel("after", 0, s.Here());
  s.Add(Opcode::WAIT, {Arg::Int(kWaitMilliseconds, 1)});
  s.Goto("after");
  title.WriteTo(game.path());

  X().FocusFollowsPointer();
  DesktopRun desktop(game.path(), DesktopClock::kStepped, DesktopServer::kX, DesktopFocus::kNone);
  ASSERT_TRUE(desktop.ok());
  const XSession::Geometry at = X().Place(desktop.window);
  std::thread player([at] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A click into the window (the dialog's text, nowhere near a button),
    // then "i", a typing slip taken back, the whole name selected with
    // Shift, copied through the X clipboard and pasted at the end, and
    // Enter for OK.
    X().MovePointer(at.x + at.width / 2, at.y + at.height / 2 - 40);
    X().Button(1, true);
    X().Button(1, false);
    auto press = [](unsigned long key) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      X().Key(key, true);
      X().Key(key, false);
    };
    auto chord = [](unsigned long held, unsigned long key) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      X().Key(held, true);
      X().Key(key, true);
      X().Key(key, false);
      X().Key(held, false);
    };
    for (unsigned long key : {XK_End, XK_i, XK_x, XK_BackSpace, XK_Home}) press(key);
    chord(XK_Shift_L, XK_End);
    chord(XK_Control_L, XK_c);
    press(XK_End);
    chord(XK_Control_L, XK_v);
    press(XK_Return);
  });
  desktop.Frames(10);  // the dialog comes in one of them and stays until OK
  player.join();
  EXPECT_EQ(desktop.run->Str(kName), "AoiAoi");
  EXPECT_EQ(desktop.run->Int(kAnswer), 1);
}

}  // namespace
}  // namespace korvas::testing
