// The window, menu, dialog, tray, registry and sequence commands, run by a
// title built byte by byte on the headless engine; menus and dialogs
// answered from the input file.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/text_codec.h"
#include "formats/frame_sequence.h"
#include "graphics/layer.h"
#include "shell/menus.h"
#include "shell/widgets.h"
#include "shell/windows.h"
#include "storage/registry.h"
#include "support/child_process.h"
#include "support/forwarding_platform.h"
#include "support/image_fixtures.h"
#include "unit/storage/command_fixture.h"

namespace korvas::testing {
namespace {

constexpr int kX = 1000, kY = 1001, kText = 1002;

struct UiCase : TitleCase {
  UiCase() {
    title.AddVariable(VarDef::Int(kX, -7));
    title.AddVariable(VarDef::Int(kY, -7));
    title.AddVariable(VarDef::String(kText));
  }
  // A headless platform reading `input` as its input file.
  std::unique_ptr<Platform> WithInput(const std::string& input) {
    inputPath = (game.path() / "input.txt").string();
    std::ofstream(inputPath) << input;
    HeadlessOptions options;
    options.inputScript = inputPath;
    return CreatePlatform(Backend::kHeadless, options);
  }
  void Item(std::string_view path, std::string_view text, int64_t order, int64_t id, int op = 0) {
    script.Add(Opcode::MENU_ITEM, {Arg::Text(kMenuItemPath, path), Arg::Text(kMenuItemText, text),
                                   Arg::Of(kMenuItemOrder, Expr().Int(order), 1, op), Arg::Int(kMenuItemCommandId, id)});
  }
  std::string inputPath;
};

class UiTest : public ::testing::Test, public UiCase {};

// --- windows ------------------------------------------------------------------------

TEST_F(UiTest, ASubWindowWithoutATitleIsRefusedAndNotMade) {
  script.Add(Opcode::WINDOW, {Arg::Int(kWindowWindow, 2), Arg::Int(kWindowCanvasWidth, 64)});
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.LastError(), 101320);
  EXPECT_EQ(r.engine().windows.exists[2], -1);
}

TEST_F(UiTest, ZOrderThreeIsRefusedForTheMainWindowOnly) {
  script.Add(Opcode::WINDOW, {Arg::Int(kWindowWindow, 1), Arg::Text(kWindowTitle, "sub"), Arg::Int(kWindowZOrder, 3)});
  script.Add(Opcode::WINDOW_GET, {Arg::Int(kWindowGetWindow, 1), Arg::RefTo(kWindowGetResult, kX),
                                  Arg::Int(kWindowGetCanvasWidth, 1)});
  script.Add(Opcode::WINDOW, {Arg::Int(kWindowWindow, 0), Arg::Int(kWindowZOrder, 3)});
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.Int(kX), 128);  // a sub window's canvas by default
  EXPECT_EQ(r.LastError(), 101310);
}

TEST_F(UiTest, WindowGetOnAMissingWindowGivesZeroOrEmpty) {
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

// --- menus -------------------------------------------------------------------------------

TEST_F(UiTest, MenusKeepTheirOrderKeysByTheOperatorRules) {
  Item("bar/", "&Game", 1, 0);
  Item("bar/b", "B", 20, 2);
  Item("bar/a", "A", 10, 1);
  Item("bar/c", "C", 20, 3);                               // equal keys: behind the existing one
  Item("bar/b", "B", 30, 2, /*subtract*/ 2);               // 20 - 30 gives 1
  Item("bar/a", "A", 3, 1, /*multiply*/ 3);                // 30
  Item("bar/c", "C", 0, 3, /*divide*/ 4);                  // by 0: stays 20
  script.Add(Opcode::MENU_ITEM, {Arg::Text(kMenuItemPath, "bar/-"), Arg::Text(kMenuItemText, ""),
                                 Arg::Int(kMenuItemOrder, 25)});
  script.Add(Opcode::WINDOW, {Arg::Int(kWindowWindow, 0), Arg::Text(kWindowMenu, "bar/")});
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
  EXPECT_EQ(order, (std::vector<std::string>{"B", "C", "-", "A"}));
}

TEST_F(UiTest, ANewItemNeedsItsTextAndItsOrder) {
  struct Case {
    std::vector<Arg> args;
    int error;
  };
  std::vector<Case> cases;
  cases.push_back({{Arg::Text(kMenuItemPath, "x"), Arg::Int(kMenuItemOrder, 1)}, 100260});
  cases.push_back({{Arg::Text(kMenuItemPath, "x"), Arg::Text(kMenuItemText, "X")}, 100240});
  for (Case& c : cases) {
    TitleCase t;
    t.script.Add(Opcode::MENU_ITEM, std::move(c.args));
    EXPECT_EQ(t.RunTitle().LastError(), c.error);
  }
}

TEST_F(UiTest, APopupWithoutVisibleItemsChoosesNothing) {
  Item("ctx/", "ctx", 1, 0);
  script.Add(Opcode::MENU_ITEM, {Arg::Text(kMenuItemPath, "ctx/hidden"), Arg::Text(kMenuItemText, "H"),
                                 Arg::Int(kMenuItemOrder, 1), Arg::Int(kMenuItemCommandId, 7),
                                 Arg::Int(kMenuItemVisible, 0)});
  script.Add(Opcode::MENU_POPUP, {Arg::Text(kMenuPopupPath, "ctx/"), Arg::Int(kMenuPopupShow, 1)});
  script.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});  // the pop-up shows at the end of the frame
  TitleRun& r = RunTitle(WithInput("0 menu 7\n"));
  ASSERT_TRUE(r.engine().menus.sets[1].menus.size() == 1u);
  EXPECT_TRUE(r.engine().menus.sets[1].menus[0].items.empty());
  EXPECT_EQ(r.engine().windows.requests.lastMenuCommand, 0);
}

TEST_F(UiTest, APopupItemChosenFromTheInputFileIsTheLastMenuCommand) {
  Item("ctx/", "ctx", 1, 0);
  Item("ctx/sub/", "Sub", 1, 0);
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
  const CapturedFrame under = e.platform.LastPresentedFrame(e.windows.slots[0].handle);
  ASSERT_FALSE(under.bgra.empty());
  std::vector<uint8_t> expected = under.bgra;
  Canvas canvas{expected.data(), under.width, under.height, under.width * 4};
  const BuiltMenu& menu = e.menus.sets[1].menus[0];
  DrawPopupMenu(e, canvas, menu, PopupRect(e, menu, 0, 0, under.width, under.height), 0);
  EXPECT_EQ(e.menus.widgets().work, expected);
  EXPECT_NE(expected, under.bgra);
}

// --- dialogs --------------------------------------------------------------------------------

TEST_F(UiTest, TheInputDialogStoresTheTypedTextAndOne) {
  script.Add(Opcode::MESSAGE_BOX,
             {Arg::Text(kMessageBoxCaption, "Name"), Arg::Text(kMessageBoxText, "Your name?"),
              Arg::Int(kMessageBoxInput, 1), Arg::Text(kMessageBoxInputText, "A"), Arg::Int(kMessageBoxInputLimit, 4),
              Arg::RefTo(kMessageBoxInputResult, kText), Arg::RefTo(kMessageBoxResult, kX)});
  TitleRun& r = RunTitle(WithInput("0 text oi\xE3\x81\x82!\n0 answer ok\n"));
  EXPECT_EQ(r.Str(kText), Utf8ToSjis("Aoi\xE3\x81\x82"));  // the limit of 4 characters
  EXPECT_EQ(r.Int(kX), 1);
}

TEST_F(UiTest, MessageBoxAnswersAreOneTwoThree) {
  struct Case {
    int buttons;
    const char* answer;
    int64_t result;
  };
  const Case cases[] = {{kMessageBoxYesNoCancel, "cancel", 3}, {kMessageBoxOkCancel, "cancel", 2},
                        {kMessageBoxYesNo, "no", 2},           {kMessageBoxYesNo, "yes", 1}};
  for (const Case& c : cases) {
    UiCase t;
    t.script.Add(Opcode::MESSAGE_BOX, {Arg::Text(kMessageBoxText, "?"), Arg::Int(c.buttons, 1),
                                       Arg::RefTo(kMessageBoxResult, kX)});
    TitleRun& r = t.RunTitle(t.WithInput(std::string("0 answer ") + c.answer + "\n"));
    EXPECT_EQ(r.Int(kX), c.result) << c.answer;
  }
}

TEST_F(UiTest, TheCommentDialogKeepsTheTextOfItsOk) {
  script.Add(Opcode::COMMENT_DIALOG, {Arg::Int(kCommentDialogFunction, 10201), Arg::RefTo(kCommentDialogResult, kX),
                                      Arg::Text(kCommentDialogText, "first")});
  script.Add(Opcode::COMMENT_DIALOG, {Arg::Int(kCommentDialogFunction, 10201), Arg::RefTo(kCommentDialogResult, kY),
                                      Arg::Text(kCommentDialogText, "second")});
  script.Add(Opcode::COMMENT_DIALOG, {Arg::Int(kCommentDialogFunction, 10205), Arg::RefTo(kCommentDialogResult, kText)});
  TitleRun& r = RunTitle(WithInput("0 text !\n0 answer ok\n1 answer cancel\n"));
  EXPECT_EQ(r.Int(kX), 1);
  EXPECT_EQ(r.Int(kY), 0);
  EXPECT_EQ(r.Str(kText), "first!");
}

// --- tray icon -----------------------------------------------------------------------------------

struct Tray : ForwardingPlatform {
  using ForwardingPlatform::ForwardingPlatform;
  bool SetTrayIcon(const TrayIconDesc& icon) override {
    icons.push_back(icon);
    return true;
  }
  MessageBoxAnswer ShowMessageBox(const MessageBoxDesc& d) override {
    messages.push_back(d.text);
    return {};
  }
  std::vector<TrayIconDesc> icons;
  std::vector<std::string> messages;
};

TEST_F(UiTest, ATrayLayerOfTheWrongSizeGivesTheProgramIcon) {
  test::WriteBmp(Path("big.bmp"), 32, 32, std::vector<uint32_t>(32 * 32, 0xFF112233));
  test::WriteBmp(Path("small.bmp"), 16, 16, std::vector<uint32_t>(16 * 16, 0xFF445566));
  script.Add(Opcode::LAYER, {Arg::Text(kLayerName, "big"), Arg::Text(kLayerFile, "big"), Arg::Int(kLayerOrder, 1)});
  script.Add(Opcode::LAYER, {Arg::Text(kLayerName, "small"), Arg::Text(kLayerFile, "small"), Arg::Int(kLayerOrder, 2)});
  script.Add(Opcode::TRAY_ICON, {Arg::Int(kTrayIconShow, 1), Arg::Text(kTrayIconTip, "Demo"), Arg::Text(kTrayIconLayer, "big")});
  script.Add(Opcode::TRAY_ICON, {Arg::Int(kTrayIconShow, 1), Arg::Text(kTrayIconLayer, "small")});
  auto tray = std::make_unique<Tray>(CreatePlatform(Backend::kHeadless));
  Tray* watch = tray.get();
  TitleRun& r = RunTitle(std::move(tray));
  EXPECT_EQ(r.LastError(), 0);
  ASSERT_EQ(watch->messages.size(), 1u);
  EXPECT_EQ(watch->messages[0], "ICON ERR.\r\nレイヤサイズが 16x16 ではありません。");
  ASSERT_EQ(watch->icons.size(), 2u);
  EXPECT_TRUE(watch->icons[0].bgra.empty());  // the program's icon
  EXPECT_EQ(watch->icons[1].bgra.size(), 16u * 16 * 4);
  EXPECT_EQ(watch->icons[1].tip, "Demo");  // kept from the first call
}

// --- registry ---------------------------------------------------------------------------------------

constexpr const char* kUserReg =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21\n\n"
    "[Software\\\\Maker\\\\Title] 1700000000\n"
    "#time=1d9a\n"
    "\"Path\"=\"C:\\\\Games\\\\\\x30bf\\x30a4\\x30c8\\x30eb\"\n"
    "\"Count\"=dword:0000002a\n"
    "\"Blob\"=hex:41,42,\\\n"
    "  43\n"
    "@=\"default\"\n";

TEST(Registry, WineRegistryFilesAreRead) {
  struct Case {
    const char* key;
    const char* name;
    std::string text;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"software\\maker\\title", "path", "C:\\Games\\\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB", {}},
      {"Software\\Maker\\Title", "Count", "", {42, 0, 0, 0}},
      {"Software\\Maker\\Title", "Blob", "", {'A', 'B', 'C'}},
      {"Software\\Maker\\Title", "", "default", {}},
  };
  for (const Case& c : cases) {
    const auto value = FindRegistryValue(kUserReg, c.key, c.name);
    ASSERT_TRUE(value) << c.name;
    EXPECT_EQ(value->text, c.text) << c.name;
    EXPECT_EQ(value->bytes, c.bytes) << c.name;
  }
  EXPECT_FALSE(FindRegistryValue(kUserReg, "Software\\Maker", "Path"));
  EXPECT_FALSE(FindRegistryValue(kUserReg, "Software\\Maker\\Title", "Missing"));
}

struct Prefix : ForwardingPlatform {
  Prefix(std::unique_ptr<Platform> inner, std::string folder) : ForwardingPlatform(std::move(inner)), folder(folder) {}
  std::string RegistryFolder() override { return folder; }
  std::string folder;
};

TEST_F(UiTest, RegistryGetReadsTheWinePrefix) {
  WriteBytes("prefix/user.reg", std::vector<uint8_t>(kUserReg, kUserReg + std::strlen(kUserReg)));
  script.Add(Opcode::REGISTRY_GET, {Arg::Text(kRegistryGetKey, "HKEY_CURRENT_USER/Software/Maker/Title"),
                                    Arg::Text(kRegistryGetValueName, "Path"), Arg::RefTo(kRegistryGetResult, kText)});
  script.Add(Opcode::REGISTRY_GET, {Arg::Text(kRegistryGetKey, R"(HKEY_CURRENT_USER\\Software\\Maker\\Title)"),
                                    Arg::Text(kRegistryGetValueName, "Path"), Arg::RefTo(kRegistryGetResult, kX)});
  script.Add(Opcode::REGISTRY_GET, {Arg::Text(kRegistryGetKey, R"(HKEY_CURRENT_USER\\Software\\None)"),
                                    Arg::Text(kRegistryGetValueName, "Path"), Arg::RefTo(kRegistryGetResult, kY)});
  TitleRun& r = RunTitle(std::make_unique<Prefix>(CreatePlatform(Backend::kHeadless), Path("prefix/").string()));
  EXPECT_EQ(r.LastError(), 0);
  EXPECT_EQ(r.Str(kText), Utf8ToSjis("C:\\Games\\\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB"));
  EXPECT_EQ(r.Int(kX), -7);  // a number variable keeps its value on success
  EXPECT_EQ(r.Int(kY), 0);   // and gets 0 on failure
}

// --- frame sequences -------------------------------------------------------------------------------

// korvas-pack seq makes the file from numbered JPEGs and their alpha pictures.
TEST_F(UiTest, ASequenceFromThePackToolIsReadBackFrameByFrame) {
  std::filesystem::create_directories(Path("frames"));
  for (int i = 0; i < 3; ++i) {
    const std::string stem = "frames/door" + std::to_string(i + 8);  // 8, 9, 10: in number order
    WriteBytes(stem + ".jpg", test::MakeJpeg(8, 4, 3, std::vector<uint8_t>(8 * 4 * 3, static_cast<uint8_t>(40 + 80 * i))));
    WriteBytes(stem + "_alpha.jpg", test::MakeJpeg(8, 4, 1, std::vector<uint8_t>(8 * 4, static_cast<uint8_t>(255 - 100 * i))));
  }
  const std::string pack = (std::filesystem::path(KORVAS_BINARY).parent_path() / "korvas-pack").string();
  const ProcessResult made = RunProcess({pack, "seq", Path("door.qsq").string(), Path("frames").string(), "--value", "99"});
  ASSERT_EQ(made.status, 0) << made.errors;
  script.Add(Opcode::LAYER, {Arg::Text(kLayerName, "door.1"), Arg::Text(kLayerFile, ""), Arg::Int(kLayerOrder, 1)});
  script.Add(Opcode::SEQUENCE_LOAD, {Arg::Text(kSequenceLoadLayer, "door"), Arg::Int(kSequenceLoadLayerNumber, 1),
                                     Arg::Text(kSequenceLoadFile, "door.qsq"), Arg::Int(kSequenceLoadFrame, 9)});
  script.Add(Opcode::SEQUENCE_GET, {Arg::Text(kSequenceGetLayer, "door.1"), Arg::RefTo(kSequenceGetResult, kX),
                                    Arg::Int(kSequenceGetFrameCount, 1)});
  script.Add(Opcode::SEQUENCE_GET, {Arg::Text(kSequenceGetLayer, "door.1"), Arg::RefTo(kSequenceGetResult, kY),
                                    Arg::Int(kSequenceGetHeaderValue3, 1)});
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.LastError(), 0);
  EXPECT_EQ(r.Int(kX), 3);
  EXPECT_EQ(r.Int(kY), 99);
  const LayerNode* node = FindLayer(r.engine(), "W0/door.1", NodeKind::kLeaf);
  ASSERT_TRUE(node && node->record);
  const LayerRecord& layer = *node->record;
  ASSERT_EQ(layer.width, 8);
  ASSERT_EQ(layer.height, 4);
  EXPECT_EQ(layer.hasAlpha, 1);
  // The last frame (9 is clamped to 2): grey 200, alpha 55.
  EXPECT_NEAR(layer.pixels[0], 200, 3);
  EXPECT_NEAR(layer.pixels[3], 55, 3);
}

TEST(FrameSequenceFile, DamagedFilesAreRefused) {
  SequenceInputFrame f;
  f.colour = {1, 2, 3, 4};
  std::vector<uint8_t> good = WriteFrameSequence(std::span(&f, 1), {1, 2, 3});
  FrameSequence seq;
  ASSERT_TRUE(ReadFrameSequence(good, seq));
  EXPECT_EQ(std::vector<uint8_t>(seq.Colour(0).begin(), seq.Colour(0).end()), f.colour);
  struct Case {
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {{8, 0}, {8, 70000}, {32, 5}, {36, 1000}};  // count, offset, colour length
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    for (int k = 0; k < 4; ++k) bad[c.at + k] = static_cast<uint8_t>(c.value >> (8 * k));
    EXPECT_FALSE(ReadFrameSequence(bad, seq)) << c.at;
  }
  EXPECT_FALSE(ReadFrameSequence(std::vector<uint8_t>(good.begin(), good.begin() + 20), seq));
}

}  // namespace
}  // namespace korvas::testing
