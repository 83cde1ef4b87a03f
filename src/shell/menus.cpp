// The menu tree's sets, the main window's menu and the pending pop-up.
#include "shell/menus.h"
#include "shell/widgets.h"

#include <cctype>
#include <mutex>

#include "base/sjis.h"
#include "core/command_support.h"
#include "core/engine.h"
#include "shell/windows.h"
#include "storage/file_sources.h"

namespace korvas {
namespace {

// Builds the menu of `node`'s visible children at the end of the set and
// returns its index; -1 past the set's limit.
int BuildMenu(MenuSet& set, const MenuNode* node) {
  // The limit is checked before a slot is taken, so a set never holds more than 128 menus.
  if (set.menus.size() >= static_cast<size_t>(kMaxMenusPerSet)) return -1;
  const int index = static_cast<int>(set.menus.size());
  // The slot is reserved before the children are walked, so a menu's index is lower than those of
  // its submenus and menus[0] is the node itself.
  set.menus.emplace_back();
  // Items are gathered in a local vector because the recursive calls below add to `set.menus` and
  // may reallocate it, which would invalidate any reference into it.
  std::vector<BuiltItem> items;
  for (const MenuNode* child = node ? node->firstChild : nullptr; child; child = child->nextSibling) {
    const MenuItem* record = child->record.get();
    // A hidden item is skipped together with its whole subtree.
    if (!record || record->visible == 0) continue;
    BuiltItem item;
    item.text = record->text;
    item.separator = record->text.empty();
    // Any nonzero value enables an item, including the default 256. A separator is never enabled.
    item.enabled = record->enabled != 0 && !item.separator;
    // Only exactly 1 checks an item, so a stored 2 shows unchecked.
    item.checked = record->checked == 1;
    // Only the low 16 bits are kept: 65537 becomes 1.
    item.commandId = static_cast<uint16_t>(record->commandId & 0xFFFF);
    // A group with no children becomes a plain item with no submenu.
    if (child->isGroup && child->childCount > 0) {
      item.submenu = BuildMenu(set, child);
      // Running out of menus anywhere fails the whole build, and BuildMenuSet then empties the
      // set.
      if (item.submenu < 0) return -1;
    }
    items.push_back(std::move(item));
  }
  set.menus[static_cast<size_t>(index)].items = std::move(items);
  return index;
}

// The main window's strip for the bar: as high as the bar when there is
// one, gone when not.
void ShowMenuBarStrip(Engine& engine) {
  WidgetState& w = engine.menus.widgets();
  // The strip's height is 0 whenever set 0 is empty, which includes a build that failed.
  const int height = SetOf(engine.menus, MenuSetKind::kMenuBar).menus.empty() ? 0 : MenuBarHeight(engine);
  // The platform is told only when the height changes, but the bar is marked for redraw on every
  // call.
  if (height != w.barStripHeight) {
    w.barStripHeight = height;
    engine.platform.SetMenuBarHeight(engine.windows.slots[0].handle, height);
  }
  w.barDirty = true;
}

}  // namespace

MenuSystem::MenuSystem() : widgetState(std::make_unique<WidgetState>()) {
  // Every tree starts with the "M0" group, which has its own default record.
  MenuNode* root = tree.CreateChild(tree.root(), "M0", NodeKind::kGroup, 1);
  root->record = std::make_shared<MenuItem>();
}

MenuSystem::~MenuSystem() = default;

MenuSet& SetOf(MenuSystem& menus, MenuSetKind kind) { return menus.sets[static_cast<size_t>(kind)]; }

bool BuildMenuSet(MenuSystem& menus, MenuSetKind kind, const MenuNode* node) {
  MenuSet& set = SetOf(menus, kind);
  // Clearing first means a null node, or a failed build, leaves an empty set rather than a stale
  // or partial one.
  set.menus.clear();
  if (!node) return true;
  if (BuildMenu(set, node) < 0) {
    set.menus.clear();
    return false;
  }
  return true;
}

MenuNode* FindMenuNode(Engine& engine, std::string_view name, int& kind) {
  std::string path;
  kind = NormaliseName(engine, path, name, engine.variables.menuBasePath, Spaces::kRefused);
  // Callers must check `kind` before the node: a null node with `kind` >= 0 just means nothing is
  // there.
  if (kind < 0) return nullptr;
  return engine.menus.tree.FindObject(path, kind == 1 ? NodeKind::kGroup : NodeKind::kLeaf);
}

bool SetHasCommand(const MenuSet& set, uint16_t commandId) {
  for (const BuiltMenu& menu : set.menus) {
    for (const BuiltItem& item : menu.items) {
      // Disabled items, which includes separators, and items that open submenus never match.
      if (item.enabled && item.submenu < 0 && item.commandId == commandId) return true;
    }
  }
  return false;
}

std::string StripMnemonic(std::string_view sjis, char* mnemonic) {
  std::string out;
  if (mnemonic) *mnemonic = 0;
  for (size_t i = 0; i < sjis.size();) {
    const size_t length = SjisCharLength(sjis, i);
    // A lone `&` as the last byte is not a mark; it falls through and is kept as it is.
    if (length == 1 && sjis[i] == '&' && i + 1 < sjis.size()) {
      // "A&&B" becomes "A&B", and the second `&` is never read as a mark.
      if (sjis[i + 1] == '&') {
        out += '&';
        i += 2;
        continue;
      }
      // Only the first mark sets the mnemonic, and only when a single-byte character follows it.
      // That character is not consumed, so the next pass keeps it: "&Save" gives "Save" and 'S'.
      if (mnemonic && *mnemonic == 0 && SjisCharLength(sjis, i + 1) == 1) {
        *mnemonic = static_cast<char>(std::toupper(static_cast<unsigned char>(sjis[i + 1])));
      }
      ++i;
      continue;
    }
    out.append(sjis.substr(i, length));
    i += length;
  }
  return out;
}

bool AttachMainMenu(Engine& engine, std::string_view name) {
  GameWindow& main = engine.windows.slots[0];
  // An empty name empties set 0, forgets the window's menu name and takes the bar's strip away.
  if (name.empty()) {
    BuildMenuSet(engine.menus, MenuSetKind::kMenuBar, nullptr);
    main.menuName.clear();
    ShowMenuBarStrip(engine);
    return true;
  }
  int kind = 0;
  MenuNode* node = FindMenuNode(engine, name, kind);
  if (kind < 0) return false;
  // The name is reported as missing, and the window keeps its previous menu name and bar.
  if (!node) {
    ReportError(engine, kErrorLayerMissing, Fatal::kYes, CommandNameOf(engine, Opcode::WINDOW), std::string(name));
    return false;
  }
  // The name is stored before the build. A build that fails is only traced, still returns true,
  // and leaves the bar empty with a zero-height strip.
  main.menuName = std::string(name);
  if (!BuildMenuSet(engine.menus, MenuSetKind::kMenuBar, node)) {
    Trace(engine, "WINDOW: the menu needs more than %d menus and is not shown", kMaxMenusPerSet);
  }
  ShowMenuBarStrip(engine);
  return true;
}

void RequestPopupMenu(Engine& engine, MenuSetKind set) {
  int x = 0, y = 0;
  engine.platform.CursorPosition(x, y);
  const DisplayState& display = engine.windows.display;
  std::lock_guard lock(engine.threads.globalLock);
  // The pointer is kept relative to the view's offset. The global lock is needed because the
  // script and the tray click both write this slot, and the frame step's last act takes it. A
  // second request made before the pop-up is shown replaces the first.
  engine.menus.pendingPopup = PendingPopup{set, x - display.viewLeft, y - display.viewTop};
}

void ShowPendingPopupMenu(Engine& engine) {
  std::optional<PendingPopup> pending;
  {
    std::lock_guard lock(engine.threads.globalLock);
    // The request is taken and cleared under the lock, and the menu then runs outside it.
    pending = std::exchange(engine.menus.pendingPopup, std::nullopt);
  }
  if (!pending) return;
  const WindowId main = engine.windows.slots[0].handle;
  // Without a main window the request is dropped.
  if (main == kNoWindow) return;
  const Rect client = engine.platform.WindowClientRect(main);
  const int chosen = RunMenu(engine, SetOf(engine.menus, pending->set), pending->x - client.x, pending->y - client.y);
  // The choice is published even when it is 0, so a dismissed pop-up overwrites the previous
  // command.
  engine.windows.requests.lastMenuCommand = chosen;
}

}  // namespace korvas
