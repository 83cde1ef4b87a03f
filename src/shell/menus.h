// Menus, dialogs and the tray icon: what scripts build and what the player
// chooses.
//
// Scripts describe menus as a tree of items (`MenuTree`, root "M0"): a leaf
// is an item with a caption, a group is a submenu. Nothing on screen reads
// the tree directly. Attaching a menu to the main window, asking for a
// pop-up or giving the tray icon a menu *builds* one of three menu sets
// from a node of the tree: a flat list of menus, the first the one shown,
// each item pointing to the menu of its submenu. A set is a snapshot: the
// tree may change afterwards, and the set changes only when it is built
// again. Set 0 is the menu bar, set 1 the script's pop-up, set 2 the tray
// icon's menu.
//
// The engine draws menus and dialogs itself (`widgets.h`), so they look
// the same in a window, in full screen and headless. A choice reaches the
// scripts as the last menu command (integer system variable 122), as a
// native menu's command would.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "base/object_tree.h"

namespace korvas {

struct Engine;
struct WidgetState;

inline constexpr size_t kMenuTextCapacity = 260;  // bytes kept of a caption
inline constexpr int kMaxMenusPerSet = 128;
inline constexpr int16_t kMenuEnabledDefault = 256;

struct MenuItem {
  std::string text;  // Shift-JIS; empty: a separator
  int16_t visible = 1;
  int16_t enabled = kMenuEnabledDefault;
  int16_t checked = 0;
  int64_t commandId = 0;
};

using MenuTree = ObjectTree<MenuItem>;
using MenuNode = MenuTree::Node;

enum class MenuSetKind : uint8_t { kMenuBar = 0, kPopup = 1, kTray = 2 };
inline constexpr size_t kMenuSetCount = 3;

// One entry of a built menu.
struct BuiltItem {
  std::string text;  // Shift-JIS, with the `&` of its mnemonic
  bool separator = false;
  bool enabled = true;
  bool checked = false;
  uint16_t commandId = 0;
  int submenu = -1;  // index into the set's menus; -1 none
};

struct BuiltMenu {
  std::vector<BuiltItem> items;
};

struct MenuSet {
  std::vector<BuiltMenu> menus;  // menus[0] is the one shown; empty: not built
};

// A pop-up asked for and not shown yet: the set and where the pointer was,
// in game-area coordinates.
struct PendingPopup {
  MenuSetKind set = MenuSetKind::kPopup;
  int x = 0, y = 0;
};

struct MenuSystem {
  MenuSystem();
  ~MenuSystem();
  MenuTree tree;
  std::array<MenuSet, kMenuSetCount> sets;
  // Written by the script's MENU_POPUP or a click on the tray icon, taken by
  // the frame step's last act; under the global lock.
  std::optional<PendingPopup> pendingPopup;
  // The tray icon: shown or not, its tip (Shift-JIS), what was traced about
  // a missing tray host.
  bool trayShown = false;
  std::string trayTip;
  bool trayHostMissingTraced = false;
  // The text the comment dialog's last OK kept (Shift-JIS).
  std::string commentText;
  // The widgets' state (widgets.h), kept out of this header.
  std::unique_ptr<WidgetState> widgetState;
  WidgetState& widgets() { return *widgetState; }
};

// Builds set `kind` from the visible children of `node` (a null node empties
// the set). False when it would need more than 128 menus (the set is then
// empty).
bool BuildMenuSet(MenuSystem& menus, MenuSetKind kind, const MenuNode* node);
MenuSet& SetOf(MenuSystem& menus, MenuSetKind kind);

// The node of a menu path made absolute from the menu base path; the path's
// kind (1 group, 0 leaf) in `kind`, -1 after an error report.
MenuNode* FindMenuNode(Engine& engine, std::string_view name, int& kind);

// Whether `commandId` is an enabled item anywhere in the set.
bool SetHasCommand(const MenuSet& set, uint16_t commandId);

// The caption without the `&` marks (a doubled `&&` stays one `&`), and the
// mnemonic letter (upper case ASCII; 0 none).
std::string StripMnemonic(std::string_view sjis, char* mnemonic = nullptr);

// The main window's menu: set 0 rebuilt from the window's menu name (empty
// removes it). False when the name names no menu (reported: 101250).
bool AttachMainMenu(Engine& engine, std::string_view name);

// Asks for set `set` to pop up at the pointer at the end of the frame step.
void RequestPopupMenu(Engine& engine, MenuSetKind set);

// The frame step's last act: a pop-up requested by MENU_POPUP or by the
// tray icon is shown, and its choice (0 for none) published as the last
// menu command.
void ShowPendingPopupMenu(Engine& engine);

}  // namespace korvas
