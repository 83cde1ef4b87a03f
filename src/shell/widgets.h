// The widget layer: menus and dialogs the engine draws itself.
//
// The desktop toolkits this runs on have no menus or input dialogs that SDL
// could show, and headless has no desktop at all, so the engine paints its
// own: a menu bar, pop-up menus with nested groups, the input dialog and
// the comment dialog. They are drawn with the font service into a copy of
// the picture last put on the main window, in the proportions of a desktop
// menu (a line of text plus a few pixels of air per item), and answer the
// keyboard (arrows, Enter, Escape, the `&X` mnemonics), the mouse and, in
// a dialog's edit, typed and composed text.
//
// Menus and dialogs are modal, as a desktop's are: the command that opens
// one waits for the answer, while the loop here keeps pumping, drawing
// (only after a change) and presenting. Events reach the open widget from
// the pump: `RouteToWidgets` takes the input events while one is open, on
// whichever thread pumps. Headless, the input file answers: `menu <id>`
// chooses an item, `text ...` lines written before a dialog's answer type
// into its edit, `answer ok|cancel` presses a button (a word the dialog has
// no button for presses OK and says so), and a widget still open when the
// file has nothing more to say takes its default.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fonts.h"
#include "platform/platform.h"
#include "shell/edit_text.h"

namespace korvas {

struct Engine;
struct BuiltMenu;
struct MenuSet;

// A BGRA picture the widgets draw into.
struct Canvas {
  uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  int stride = 0;
};

struct WidgetState {
  // The font: the face the system's aliases give for a Japanese sans-serif,
  // its glyphs at the line height, kept per character.
  bool fontChosen = false;
  std::optional<size_t> face;
  int lineHeight = 16;
  std::unordered_map<char32_t, GlyphImage> glyphs;
  // A widget is open: the pump hands it the input events through `queue`.
  std::atomic<bool> modalOpen{false};
  std::mutex queueLock;
  std::deque<PlatformEvent> queue;
  // The picture drawn last (a benchmark and the tests read it).
  std::vector<uint8_t> work;
  // The menu bar: a click on it asks the frame's menu-bar step to open the
  // item's menu (item + 1; 0 none); the bar is drawn again only after a
  // change (`barDirty`) and kept in `barPixels` for the full-screen bar.
  std::atomic<int> barRequest{0};
  std::atomic<bool> barDirty{true};
  int barStripHeight = 0;  // the strip the window has for it
  std::vector<uint8_t> barPixels;
  int barWidth = 0;
};

// --- drawing -------------------------------------------------------------------

inline constexpr uint32_t kUiFace = 0xFFF0F0F0;       // menus and dialogs
inline constexpr uint32_t kUiInk = 0xFF000000;
inline constexpr uint32_t kUiGreyInk = 0xFF8C8C8C;    // disabled items
inline constexpr uint32_t kUiHot = 0xFF3875D7;        // the highlighted item
inline constexpr uint32_t kUiHotInk = 0xFFFFFFFF;
inline constexpr uint32_t kUiEdge = 0xFF7A7A7A;
inline constexpr uint32_t kUiEditFace = 0xFFFFFFFF;

int UiLineHeight(Engine& engine);
int TextWidth(Engine& engine, std::string_view utf8);
// Draws a line of text with its line box's top-left corner at (x, y).
void DrawText(Engine& engine, Canvas& canvas, std::string_view utf8, int x, int y, uint32_t colour);
void FillRect(Canvas& canvas, Rect area, uint32_t colour);
void FrameRect(Canvas& canvas, Rect area, uint32_t colour);

// Menus: the box a menu takes when opened at (x, y) inside the canvas
// (moved in where it would stick out), the item under a point (-1 none)
// and the top of an item in the box.
Rect PopupRect(Engine& engine, const BuiltMenu& menu, int x, int y, int canvasWidth, int canvasHeight);
int PopupItemAt(Engine& engine, const BuiltMenu& menu, Rect box, int x, int y);
int PopupItemTop(Engine& engine, const BuiltMenu& menu, Rect box, int item);
void DrawPopupMenu(Engine& engine, Canvas& canvas, const BuiltMenu& menu, Rect box, int hot);

// The menu bar: its height, the place of item `item`, and the bar drawn
// across the canvas at row `top`.
int MenuBarHeight(Engine& engine);
Rect MenuBarItemRect(Engine& engine, const BuiltMenu& bar, int item, int top);
int MenuBarItemAt(Engine& engine, const BuiltMenu& bar, int x, int y, int top);
void DrawMenuBar(Engine& engine, Canvas& canvas, const BuiltMenu& bar, int top, int hot);

// A dialog with a message, an edit and one or two buttons.
// The edit answers the keys players know from desktop edits: Left,
// Right, Home and End move the caret (with Shift they select; Ctrl+Home and
// Ctrl+End go to the start and end of the text), the mouse places the caret
// and drags a selection, Ctrl+A selects everything, Ctrl+C, Ctrl+X and
// Ctrl+V (and Ctrl+Insert, Shift+Delete, Shift+Insert) copy, cut and paste
// through the clipboard, and an input method's unfinished composition shows
// underlined at the caret, with its candidate window placed beside it.
struct DialogModel {
  std::string caption;  // UTF-8
  std::string message;  // UTF-8
  EditText edit;        // edit.multiLine: the comment dialog's edit
  bool cancelButton = false;
  int focus = 0;        // 0 the edit, 1 OK, 2 Cancel
};
Rect DialogRect(Engine& engine, const DialogModel& dialog, int canvasWidth, int canvasHeight);
void DrawDialog(Engine& engine, Canvas& canvas, const DialogModel& dialog);

// --- running them ----------------------------------------------------------------

// The pump's side: true when a widget is open and took the event.
bool RouteToWidgets(Engine& engine, const PlatformEvent& event);

// Shows menu 0 of `set` at (x, y) in the main window's client area and
// returns the chosen item's command identifier; 0 when nothing was chosen.
int RunMenu(Engine& engine, const MenuSet& set, int x, int y);
// The menu bar's menus, opened by a click on the bar or by F10/Alt: the
// chosen command, 0 for none.
int RunMenuBar(Engine& engine, const MenuSet& set, int openItem, int barTop);

// Shows a dialog until a button is pressed; true for OK (the edit holds the
// text), false for Cancel.
bool RunDialog(Engine& engine, DialogModel& dialog);

// The frame's last step: the menu bar drawn where it changed (the window's
// strip, or over the picture in full screen while it is shown).
void PresentMenuBarStrip(Engine& engine);

// A menu-bar command from outside the engine's menus (the headless input
// file): published when the menu bar has it.
void ChooseMenuBarCommand(Engine& engine, int commandId);
// The tray icon was clicked: button 0 the left button, 1 its menu.
void OnTrayClick(Engine& engine, int button);

}  // namespace korvas
