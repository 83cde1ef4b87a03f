// The window, menu, dialog and tray commands, run by a title built byte by
// byte on the headless engine; menus and dialogs answered from the input
// file.
#include <fstream>

#include "base/text_codec.h"
#include "graphics/layer.h"
#include "shell/menus.h"
#include "shell/widgets.h"
#include "shell/windows.h"
#include "support/forwarding_platform.h"
#include "support/image_fixtures.h"
#include "unit/storage/command_fixture.h"

namespace korvas::testing {
namespace {

// Ids of the three script variables the tests write into; tests that need more add their own, from
// 1003 upward.
constexpr int kX = 1000, kY = 1001, kText = 1002;

// Every test starts from a title holding these variables. The integers start at -7, so a command
// that writes 0 can be told apart from one that never wrote.
struct UiCase : TitleCase {
  UiCase() {
    title.AddVariable(VarDef::Int(kX, -7));
    title.AddVariable(VarDef::Int(kY, -7));
    title.AddVariable(VarDef::String(kText));
  }
  // A headless platform reading `input` as its input file.
  std::unique_ptr<Platform> WithInput(const std::string& input) {
    // The file lies in the game's folder. The ofstream is a temporary, so it is closed and flushed
    // at the end of the statement, before the platform that reads it is made.
    inputPath = (game.path() / "input.txt").string();
    std::ofstream(inputPath) << input;
    HeadlessOptions options;
    options.inputScript = inputPath;
    return CreatePlatform(Backend::kHeadless, options);
  }
  // Adds one MENU_ITEM. op chooses how the given order is combined with an existing item's key: 0
  // by default, and 2, 3 and 4 subtract, multiply and divide in the tests below.
  void Item(std::string_view path, std::string_view text, int64_t order, int64_t id, int op = 0) {
    script.Add(Opcode::MENU_ITEM, {Arg::Text(kMenuItemPath, path), Arg::Text(kMenuItemText, text),
                                   Arg::Of(kMenuItemOrder, Expr().Int(order), 1, op), Arg::Int(kMenuItemCommandId, id)});
  }
  // Path of the last input file written by WithInput.
  std::string inputPath;
};

class UiTest : public ::testing::Test, public UiCase {};

// --- windows ------------------------------------------------------------------------

TEST_F(UiTest, ASubWindowWithoutATitleIsRefusedAndNotMade) {
  // Window 2 gets a canvas width but no kWindowTitle, so the command fails with 101320 and
  // exists[2] keeps its -1.
  script.Add(Opcode::WINDOW, {Arg::Int(kWindowWindow, 2), Arg::Int(kWindowCanvasWidth, 64)});
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.LastError(), 101320);
  EXPECT_EQ(r.engine().windows.exists[2], -1);
}

TEST_F(UiTest, ZOrderThreeIsRefusedForTheMainWindowOnly) {
  // Sub window 1 accepts z-order 3: it is made, and WINDOW_GET reads its canvas width into kX.
  script.Add(Opcode::WINDOW, {Arg::Int(kWindowWindow, 1), Arg::Text(kWindowTitle, "sub"), Arg::Int(kWindowZOrder, 3)});
  script.Add(Opcode::WINDOW_GET, {Arg::Int(kWindowGetWindow, 1), Arg::RefTo(kWindowGetResult, kX),
                                  Arg::Int(kWindowGetCanvasWidth, 1)});
  // The same z-order for window 0 is the request that sets the last error.
  script.Add(Opcode::WINDOW, {Arg::Int(kWindowWindow, 0), Arg::Int(kWindowZOrder, 3)});
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.Int(kX), 128);  // a sub window's canvas by default
  EXPECT_EQ(r.LastError(), 101310);
}

TEST_F(UiTest, WindowGetOnAMissingWindowGivesZeroOrEmpty) {
  // Window 3 is never made, yet each query still writes its variable, replacing the -7 or empty
  // start value.
  script.Add(Opcode::WINDOW_GET, {Arg::Int(kWindowGetWindow, 3), Arg::RefTo(kWindowGetResult, kX),
                                  Arg::Int(kWindowGetExists, 1)});
  script.Add(Opcode::WINDOW_GET, {Arg::Int(kWindowGetWindow, 3), Arg::RefTo(kWindowGetResult, kY),
                                  Arg::Int(kWindowGetClientWidth, 1)});
  script.Add(Opcode::WINDOW_GET, {Arg::Int(kWindowGetWindow, 3), Arg::RefTo(kWindowGetResult, kText),
                                  Arg::Int(kWindowGetTitle, 1)});
  script.Add(Opcode::WINDOW_HIDE, {Arg::Int(kWindowHideWindow, 0)});
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.Int(kX), 0);
  EXPECT_EQ(r.Int(kY), 0);
  EXPECT_EQ(r.Str(kText), "");
  EXPECT_EQ(r.LastError(), 101330);
}

// CURSOR moves the headless pointer as it moves a desktop's: the title
// reads the new place in the following frames, a click lands there, and
// the input file's next mouse-move takes the pointer over again.
TEST_F(UiTest, CursorMovesThePointerUntilTheInputFileMovesItAgain) {
  constexpr int kLaterX = 1003, kLaterY = 1004, kClickX = 1005;
  for (int v : {kLaterX, kLaterY, kClickX}) title.AddVariable(VarDef::Int(v, -7));
  script.Add(Opcode::WAIT, {Arg::Int(kWaitMilliseconds, 50)});  // after the file's first move
  script.Add(Opcode::CURSOR, {Arg::Int(kCursorX, 100), Arg::Int(kCursorY, 50)});
  script.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 3)});
  script.Let(kX, 0, Expr().Var(kSysMouseX));
  script.Let(kY, 0, Expr().Var(kSysMouseY));
  script.Add(Opcode::WAIT, {Arg::Int(kWaitMilliseconds, 100)});
  script.Let(kClickX, 0, Expr().Var(kSysMouseX));  // after a press at 150 ms
  script.Add(Opcode::WAIT, {Arg::Int(kWaitMilliseconds, 200)});
  script.Let(kLaterX, 0, Expr().Var(kSysMouseX));
  script.Let(kLaterY, 0, Expr().Var(kSysMouseY));
  // Timeline: the file puts the pointer at 10,10 at 0 ms, and CURSOR at about 50 ms moves it to
  // 100,50. The press at 150 ms moves nothing, so kClickX still reads 100. Only the file's move at
  // 300 ms gives 7,8, which is read after the 200 ms wait.
  TitleRun& r = RunTitle(WithInput("0 mouse-move 10 10\n150 mouse-down 0\n160 mouse-up 0\n300 mouse-move 7 8\n"));
  // Runs 60 frames with the input file's events delivered, so the timed waits above run out inside
  // them.
  r.FramesWithEvents(60);
  EXPECT_EQ(r.Int(kX), 100);
  EXPECT_EQ(r.Int(kY), 50);
  EXPECT_EQ(r.Int(kClickX), 100);
  EXPECT_EQ(r.Int(kLaterX), 7);
  EXPECT_EQ(r.Int(kLaterY), 8);
}

// --- menus -------------------------------------------------------------------------------

TEST_F(UiTest, MenusKeepTheirOrderKeysByTheOperatorRules) {
  // The root item of "bar/" carries order 1 and command 0; its children are sorted within it by
  // their keys.
  Item("bar/", "&Game", 1, 0);
  Item("bar/b", "B", 20, 2);
  Item("bar/a", "A", 10, 1);
  Item("bar/c", "C", 20, 3);                               // equal keys: behind the existing one
  Item("bar/b", "B", 30, 2, /*subtract*/ 2);               // 20 - 30 gives 1
  Item("bar/a", "A", 3, 1, /*multiply*/ 3);                // 30
  Item("bar/c", "C", 0, 3, /*divide*/ 4);                  // by 0: stays 20
  // A path ending in "-" with empty text makes a separator, keyed 25 here so it falls between C
  // and A.
  script.Add(Opcode::MENU_ITEM, {Arg::Text(kMenuItemPath, "bar/-"), Arg::Text(kMenuItemText, ""),
                                 Arg::Int(kMenuItemOrder, 25)});
  // Attaching "bar/" to window 0 puts it in menus.sets[0], read below; the pop-up tests read
  // sets[1].
  script.Add(Opcode::WINDOW, {Arg::Int(kWindowWindow, 0), Arg::Text(kWindowMenu, "bar/")});
  // MENU_GET of the order returns the combined key, 10 times 3.
  script.Add(Opcode::MENU_GET, {Arg::RefTo(kMenuGetResult, kX), Arg::Text(kMenuGetPath, "bar/a"),
                                Arg::Int(kMenuGetOrder, 1)});
  script.Add(Opcode::MENU_GET, {Arg::RefTo(kMenuGetResult, kText), Arg::Text(kMenuGetPath, "bar/a"),
                                Arg::Int(kMenuGetText, 1)});
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.LastError(), 0);
  EXPECT_EQ(r.Int(kX), 30);
  EXPECT_EQ(r.Str(kText), "A");
  const MenuSet& bar = r.engine().menus.sets[0];
  ASSERT_EQ(bar.menus.size(), 1u);
  std::vector<std::string> order;
  for (const BuiltItem& item : bar.menus[0].items) order.push_back(item.separator ? "-" : item.text);
  // The final keys are B at 1, C at 20, the separator at 25 and A at 30, so the sorted items read
  // B, C, -, A.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "C", "-", "A"}));
}

TEST_F(UiTest, ANewItemNeedsItsTextAndItsOrder) {
  struct Case {
    std::vector<Arg> args;
    int error;
  };
  std::vector<Case> cases;
  // Path and order without text fails with 100260; path and text without order fails with 100240.
  cases.push_back({{Arg::Text(kMenuItemPath, "x"), Arg::Int(kMenuItemOrder, 1)}, 100260});
  cases.push_back({{Arg::Text(kMenuItemPath, "x"), Arg::Text(kMenuItemText, "X")}, 100240});
  for (Case& c : cases) {
    // A bare TitleCase per case, so each run has its own title and a single error to report.
    TitleCase t;
    t.script.Add(Opcode::MENU_ITEM, std::move(c.args));
    EXPECT_EQ(t.RunTitle().LastError(), c.error);
  }
}

TEST_F(UiTest, APopupWithoutVisibleItemsChoosesNothing) {
  Item("ctx/", "ctx", 1, 0);
  // Visible 0 leaves the pop-up's only item out of what is built.
  script.Add(Opcode::MENU_ITEM, {Arg::Text(kMenuItemPath, "ctx/hidden"), Arg::Text(kMenuItemText, "H"),
                                 Arg::Int(kMenuItemOrder, 1), Arg::Int(kMenuItemCommandId, 7),
                                 Arg::Int(kMenuItemVisible, 0)});
  script.Add(Opcode::MENU_POPUP, {Arg::Text(kMenuPopupPath, "ctx/"), Arg::Int(kMenuPopupShow, 1)});
  script.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});  // the pop-up shows at the end of the frame
  // The file picks command 7, which the pop-up does not offer, so no command is recorded.
  TitleRun& r = RunTitle(WithInput("0 menu 7\n"));
  ASSERT_TRUE(r.engine().menus.sets[1].menus.size() == 1u);
  // The menu itself is built, but with no items.
  EXPECT_TRUE(r.engine().menus.sets[1].menus[0].items.empty());
  EXPECT_EQ(r.engine().windows.requests.lastMenuCommand, 0);
}

// A text waits for a dialog with an edit only: a menu open meanwhile
// takes its default once the file has nothing more for it.
TEST_F(UiTest, ATextLineDoesNotHoldAMenuOpen) {
  Item("ctx/", "ctx", 1, 0);
  Item("ctx/a", "A", 1, 5);
  script.Add(Opcode::MENU_POPUP, {Arg::Text(kMenuPopupPath, "ctx/"), Arg::Int(kMenuPopupShow, 1)});
  script.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});  // the pop-up shows at the end of the frame
  script.Let(kX, 0, Expr().Int(1));
  TitleRun& r = RunTitle(WithInput("0 text never typed\n"));
  // Further frames let the script get past the menu and reach the Let.
  r.Frames(3);
  EXPECT_EQ(r.Int(kX), 1);
  // The menu's default chooses nothing, so no command is recorded.
  EXPECT_EQ(r.engine().windows.requests.lastMenuCommand, 0);
}

TEST_F(UiTest, APopupItemChosenFromTheInputFileIsTheLastMenuCommand) {
  Item("ctx/", "ctx", 1, 0);
  Item("ctx/sub/", "Sub", 1, 0);
  // Command 42 sits two levels down, so choosing by command id reaches items in sub-menus.
  Item("ctx/sub/deep", "Deep", 1, 42);
  script.Add(Opcode::MENU_POPUP, {Arg::Text(kMenuPopupPath, "ctx/"), Arg::Int(kMenuPopupShow, 1)});
  script.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});  // the pop-up shows at the end of the frame
  TitleRun& r = RunTitle(WithInput("0 menu 42\n"));
  EXPECT_EQ(r.engine().windows.requests.lastMenuCommand, 42);
}

// An open menu is the picture under it with the menu drawn by the same
// routine the test calls.
TEST_F(UiTest, AnOpenMenuIsDrawnOverThePicture) {
  Item("ctx/", "ctx", 1, 0);
  Item("ctx/save", "&Save\tCtrl+S", 1, 1);
  Item("ctx/load", "&Load", 2, 2);
  script.Add(Opcode::MENU_POPUP, {Arg::Text(kMenuPopupPath, "ctx/"), Arg::Int(kMenuPopupShow, 1)});
  script.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});  // the pop-up shows at the end of the frame
  TitleRun& r = RunTitle(WithInput("0 key-down 0x28\n"));
  Engine& e = r.engine();
  // The last frame shown in the main window is the picture the menu is drawn over.
  const CapturedFrame under = e.platform.LastPresentedFrame(e.windows.slots[0].handle);
  ASSERT_FALSE(under.bgra.empty());
  std::vector<uint8_t> expected = under.bgra;
  // Wraps the copy as a BGRA canvas of four bytes a pixel, so each row is width*4 bytes.
  Canvas canvas{expected.data(), under.width, under.height, under.width * 4};
  const BuiltMenu& menu = e.menus.sets[1].menus[0];
  // Draws the built pop-up onto the copy, at the place PopupRect gives for origin 0,0 within the
  // frame.
  DrawPopupMenu(e, canvas, menu, PopupRect(e, menu, 0, 0, under.width, under.height), 0);
  // The engine's widget work buffer must equal the copy byte for byte.
  EXPECT_EQ(e.menus.widgets().work, expected);
  // Ensures the menu changed some pixels, so the comparison above cannot hold with nothing drawn.
  EXPECT_NE(expected, under.bgra);
}

// --- dialogs --------------------------------------------------------------------------------

TEST_F(UiTest, TheInputDialogStoresTheTypedTextAndOne) {
  // Starts with "A" and allows at most 4 characters of input text.
  script.Add(Opcode::MESSAGE_BOX,
             {Arg::Text(kMessageBoxCaption, "Name"), Arg::Text(kMessageBoxText, "Your name?"),
              Arg::Int(kMessageBoxInput, 1), Arg::Text(kMessageBoxInputText, "A"), Arg::Int(kMessageBoxInputLimit, 4),
              Arg::RefTo(kMessageBoxInputResult, kText), Arg::RefTo(kMessageBoxResult, kX)});
  // Types "oi", one escaped multibyte character and "!", then presses OK.
  TitleRun& r = RunTitle(WithInput("0 text oi\xE3\x81\x82!\n0 answer ok\n"));
  // "A" plus the first three typed characters fill the limit of 4, so the "!" is dropped. The
  // variable holds the text as converted by Utf8ToSjis.
  EXPECT_EQ(r.Str(kText), Utf8ToSjis("Aoi\xE3\x81\x82"));  // the limit of 4 characters
  // OK answers 1.
  EXPECT_EQ(r.Int(kX), 1);
}

// The input file edits as a player does: the caret moved with the arrow
// keys, a selection made with Shift, copied and pasted through the
// clipboard, and an input method's composition committed at the caret.
TEST_F(UiTest, TheInputDialogEditsAtTheCaretWithTheClipboardAndAnInputMethod) {
  script.Add(Opcode::MESSAGE_BOX,
             {Arg::Text(kMessageBoxCaption, "Name"), Arg::Text(kMessageBoxText, "Your name?"),
              Arg::Int(kMessageBoxInput, 1), Arg::Text(kMessageBoxInputText, "Aoi"),
              Arg::RefTo(kMessageBoxInputResult, kText), Arg::RefTo(kMessageBoxResult, kX)});
  TitleRun& r = RunTitle(WithInput(
      "0 key-down shift\n0 key-down home\n0 key-up shift\n"        // "Aoi" selected
      "0 key-down ctrl\n0 key-down 0x43\n0 key-up ctrl\n"          // copied
      "0 key-down end\n0 key-down ctrl\n0 key-down 0x56\n0 key-up ctrl\n"  // pasted: AoiAoi
      "0 key-down left\n0 key-down left\n0 key-down left\n"        // Aoi|Aoi
      "0 compose \xE3\x81\xAE 1\n"                                 // の, unfinished
      "40 commit \xE3\x81\xAE\n"                                   // AoiのAoi
      "40 key-down backspace\n40 key-down backspace\n"              // Ao|Aoi
      "80 answer ok\n"));
  // The two backspaces remove the committed character and the "i" before it, leaving "Ao" followed
  // by the pasted "Aoi".
  EXPECT_EQ(r.Str(kText), "AoAoi");
  EXPECT_EQ(r.Int(kX), 1);
}

TEST_F(UiTest, MessageBoxAnswersAreOneTwoThree) {
  struct Case {
    int buttons;
    const char* answer;
    int64_t result;
  };
  // The result is the button's position. Yes, No, Cancel give 1, 2, 3 and OK, Cancel give 1, 2, so
  // Cancel is 3 in one box and 2 in the other.
  const Case cases[] = {{kMessageBoxYesNoCancel, "cancel", 3}, {kMessageBoxOkCancel, "cancel", 2},
                        {kMessageBoxYesNo, "no", 2},           {kMessageBoxYesNo, "yes", 1}};
  for (const Case& c : cases) {
    // A fresh UiCase per case, each with its own input file.
    UiCase t;
    t.script.Add(Opcode::MESSAGE_BOX, {Arg::Text(kMessageBoxText, "?"), Arg::Int(c.buttons, 1),
                                       Arg::RefTo(kMessageBoxResult, kX)});
    TitleRun& r = t.RunTitle(t.WithInput(std::string("0 answer ") + c.answer + "\n"));
    EXPECT_EQ(r.Int(kX), c.result) << c.answer;
  }
}

// Records the button the headless message box pressed, by its word.
struct PressedButtons : ForwardingPlatform {
  using ForwardingPlatform::ForwardingPlatform;
  // Lets the wrapped headless platform answer, then records which button that was and returns the
  // answer unchanged.
  MessageBoxAnswer ShowMessageBox(const MessageBoxDesc& d) override {
    const MessageBoxAnswer a = ForwardingPlatform::ShowMessageBox(d);
    // Indexed by the integer value of a.result, so this order must match the values of that enum.
    static constexpr const char* kResults[] = {"ok", "cancel", "yes", "no"};
    // With custom buttons, the choice indexes customButtonWords; at() throws if the choice is out
    // of range.
    pressed.push_back(d.customButtons.empty() ? kResults[static_cast<int>(a.result)]
                                              : d.customButtonWords.at(static_cast<size_t>(a.customChoice)));
    return a;
  }
  std::vector<std::string> pressed;
};

// Every answer presses the button of its name; a word the dialog has no
// button for presses its default button and says so on stderr.
TEST(UiAnswers, EachAnswerPressesTheButtonOfItsName) {
  // Negative codes mark the cases that are not MESSAGE_BOX button parameters, so they cannot clash
  // with a real parameter passed below.
  constexpr int kOkOnly = -3, kErrorDialog = -1, kErrorDialogDebug = -2;
  struct Case {
    int dialog;  // a MESSAGE_BOX button parameter, OK only, or the error dialog
    const char* answer;
    const char* pressed;
    bool complains;
  };
  // Numeric answers pick by zero-based position: "2" is Cancel in Yes, No, Cancel, and "1" is Exit
  // in the debug error dialog's Edit, Exit. A word the dialog lacks presses its first button: OK,
  // Yes, Exit or Edit.
  const Case cases[] = {
      {kOkOnly, "ok", "ok", false},
      {kOkOnly, "cancel", "ok", true},
      {kMessageBoxOkCancel, "ok", "ok", false},
      {kMessageBoxOkCancel, "cancel", "cancel", false},
      {kMessageBoxOkCancel, "yes", "ok", true},
      {kMessageBoxYesNo, "yes", "yes", false},
      {kMessageBoxYesNo, "no", "no", false},
      {kMessageBoxYesNo, "ok", "yes", true},
      {kMessageBoxYesNo, "cancel", "yes", true},
      {kMessageBoxYesNoCancel, "yes", "yes", false},
      {kMessageBoxYesNoCancel, "no", "no", false},
      {kMessageBoxYesNoCancel, "cancel", "cancel", false},
      {kMessageBoxYesNoCancel, "2", "cancel", false},
      {kMessageBoxYesNoCancel, "ok", "yes", true},
      {kErrorDialog, "exit", "exit", false},
      {kErrorDialog, "ok", "exit", true},
      {kErrorDialog, "edit", "exit", true},
      {kErrorDialogDebug, "edit", "edit", false},
      {kErrorDialogDebug, "exit", "exit", false},
      {kErrorDialogDebug, "1", "exit", false},
      {kErrorDialogDebug, "ok", "edit", true},
      {kErrorDialogDebug, "yes", "edit", true},
      {kErrorDialogDebug, "no", "edit", true},
      {kErrorDialogDebug, "cancel", "edit", true},
  };
  for (const Case& c : cases) {
    UiCase t;
    // The OK-only box is MESSAGE_BOX with no button parameter at all.
    if (c.dialog == kOkOnly) {
      t.script.Add(Opcode::MESSAGE_BOX, {Arg::Text(kMessageBoxText, "?")});
    } else if (c.dialog >= 0) {
      t.script.Add(Opcode::MESSAGE_BOX, {Arg::Text(kMessageBoxText, "?"), Arg::Int(c.dialog, 1)});
    } else {
      // The debug setting decides which error dialog appears: Edit and Exit with it, Exit only
      // without it.
      t.title.config.debug = c.dialog == kErrorDialogDebug ? 1 : 0;
      // The refused window from the first test raises the error whose dialog is answered.
      t.script.Add(Opcode::WINDOW, {Arg::Int(kWindowWindow, 2), Arg::Int(kWindowCanvasWidth, 64)});  // 101320
    }
    // PressedButtons takes ownership of the headless platform that reads the answer file.
    auto platform = std::make_unique<PressedButtons>(t.WithInput(std::string("0 answer ") + c.answer + "\n"));
    // The raw pointer stays usable after ownership moves into the run.
    PressedButtons* watch = platform.get();
    ::testing::internal::CaptureStderr();
    t.RunTitle(std::move(platform));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::string what = std::to_string(c.dialog) + " answer " + c.answer;
    // Exactly one dialog must have been shown.
    ASSERT_EQ(watch->pressed.size(), 1u) << what;
    EXPECT_EQ(watch->pressed[0], c.pressed) << what;
    EXPECT_EQ(errors.find(std::string("'answer ") + c.answer + "' names no button") != std::string::npos, c.complains)
        << what << "\n" << errors;
  }
}

// The same rule in the dialogs the engine draws: the input dialog has OK
// only, the comment dialog OK and Cancel.
TEST(UiAnswers, DrawnDialogsPressTheirDefaultForAWordTheyLack) {
  struct Case {
    int function;  // 0: the input dialog; else the comment dialog's
    const char* answer;
    int64_t result;
    bool complains;
  };
  // The input dialog returns 1 for every answer. The comment dialog returns 0 for Cancel and, for
  // a word it lacks, falls back to OK, which returns 1.
  const Case cases[] = {{0, "ok", 1, false},     {0, "cancel", 1, true},   {0, "no", 1, true},
                        {10201, "cancel", 0, false}, {10201, "yes", 1, true}};
  for (const Case& c : cases) {
    UiCase t;
    if (c.function == 0) {
      t.script.Add(Opcode::MESSAGE_BOX, {Arg::Text(kMessageBoxText, "Name?"), Arg::Int(kMessageBoxInput, 1),
                                         Arg::RefTo(kMessageBoxResult, kX)});
    } else {
      t.script.Add(Opcode::COMMENT_DIALOG, {Arg::Int(kCommentDialogFunction, c.function),
                                            Arg::RefTo(kCommentDialogResult, kX), Arg::Text(kCommentDialogText, "")});
    }
    ::testing::internal::CaptureStderr();
    TitleRun& r = t.RunTitle(t.WithInput(std::string("0 answer ") + c.answer + "\n"));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.Int(kX), c.result) << c.answer;
    EXPECT_EQ(errors.find("names no button") != std::string::npos, c.complains) << c.answer << "\n" << errors;
  }
}

TEST_F(UiTest, TheCommentDialogKeepsTheTextOfItsOk) {
  // The first dialog is answered OK after "!" is typed, so kX is 1 and its text becomes "first!".
  script.Add(Opcode::COMMENT_DIALOG, {Arg::Int(kCommentDialogFunction, 10201), Arg::RefTo(kCommentDialogResult, kX),
                                      Arg::Text(kCommentDialogText, "first")});
  // The second is cancelled at 1 ms, so kY is 0 and "second" is not kept.
  script.Add(Opcode::COMMENT_DIALOG, {Arg::Int(kCommentDialogFunction, 10201), Arg::RefTo(kCommentDialogResult, kY),
                                      Arg::Text(kCommentDialogText, "second")});
  // Function 10205 reads the text kept by the last OK into kText.
  script.Add(Opcode::COMMENT_DIALOG, {Arg::Int(kCommentDialogFunction, 10205), Arg::RefTo(kCommentDialogResult, kText)});
  TitleRun& r = RunTitle(WithInput("0 text !\n0 answer ok\n1 answer cancel\n"));
  EXPECT_EQ(r.Int(kX), 1);
  EXPECT_EQ(r.Int(kY), 0);
  EXPECT_EQ(r.Str(kText), "first!");
}

// --- tray icon -----------------------------------------------------------------------------------

struct Tray : ForwardingPlatform {
  using ForwardingPlatform::ForwardingPlatform;
  // Records each icon and reports success without forwarding it.
  bool SetTrayIcon(const TrayIconDesc& icon) override {
    icons.push_back(icon);
    return true;
  }
  // Records the text and returns a default answer, so the run needs no input file.
  MessageBoxAnswer ShowMessageBox(const MessageBoxDesc& d) override {
    messages.push_back(d.text);
    return {};
  }
  std::vector<TrayIconDesc> icons;
  std::vector<std::string> messages;
};

TEST_F(UiTest, ATrayLayerOfTheWrongSizeGivesTheProgramIcon) {
  // 32 by 32, the size the tray refuses.
  test::WriteBmp(Path("big.bmp"), 32, 32, std::vector<uint32_t>(32 * 32, 0xFF112233));
  // 16 by 16, the size it accepts, giving the 16*16*4 BGRA bytes checked below.
  test::WriteBmp(Path("small.bmp"), 16, 16, std::vector<uint32_t>(16 * 16, 0xFF445566));
  script.Add(Opcode::LAYER, {Arg::Text(kLayerName, "big"), Arg::Text(kLayerFile, "big"), Arg::Int(kLayerOrder, 1)});
  script.Add(Opcode::LAYER, {Arg::Text(kLayerName, "small"), Arg::Text(kLayerFile, "small"), Arg::Int(kLayerOrder, 2)});
  // The first call sets the tip "Demo" and names the wrongly sized layer.
  script.Add(Opcode::TRAY_ICON, {Arg::Int(kTrayIconShow, 1), Arg::Text(kTrayIconTip, "Demo"), Arg::Text(kTrayIconLayer, "big")});
  script.Add(Opcode::TRAY_ICON, {Arg::Int(kTrayIconShow, 1), Arg::Text(kTrayIconLayer, "small")});
  auto tray = std::make_unique<Tray>(CreatePlatform(Backend::kHeadless));
  Tray* watch = tray.get();
  TitleRun& r = RunTitle(std::move(tray));
  // The wrong size is reported by a message box, not by an error number.
  EXPECT_EQ(r.LastError(), 0);
  ASSERT_EQ(watch->messages.size(), 1u);
  EXPECT_EQ(watch->messages[0], "ICON ERR.\r\nレイヤサイズが 16x16 ではありません。");
  ASSERT_EQ(watch->icons.size(), 2u);
  EXPECT_TRUE(watch->icons[0].bgra.empty());  // the program's icon
  EXPECT_EQ(watch->icons[1].bgra.size(), 16u * 16 * 4);
  EXPECT_EQ(watch->icons[1].tip, "Demo");  // kept from the first call
}

}  // namespace
}  // namespace korvas::testing
