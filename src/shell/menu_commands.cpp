// The menu commands: MENU_ITEM, MENU_POPUP, MENU_DELETE and MENU_GET.
//
//   MENU_ITEM path="game/" text="&Game" order=1
//   MENU_ITEM path="game/save" text="&Save" order=1 id=101
//   MENU_POPUP path="context/" show=1
//   MENU_GET result=on path="game/full" checked=1
#include <algorithm>

#include "base/sjis.h"
#include "core/command_support.h"
#include "core/engine.h"
#include "shell/menus.h"
#include "storage/file_sources.h"

namespace korvas {
namespace {

// A caption cut to the bytes an item keeps, never inside a character.
std::string KeptCaption(std::string_view text) {
  // Anything from the first NUL byte on is dropped before the caption is measured.
  text = text.substr(0, text.find('\0'));
  size_t end = 0;
  // Steps one Shift-JIS character at a time and stops before a character whose end would pass 259
  // bytes (kMenuTextCapacity - 1). With 258 single bytes followed by a two-byte character, `next`
  // is 260, so only the 258 bytes are kept.
  while (end < text.size()) {
    const size_t next = end + SjisCharLength(text, end);
    if (next > kMenuTextCapacity - 1) break;
    end = next;
  }
  return std::string(text.substr(0, end));
}

// Clamps rather than wraps: 70000 stores 32767 and -70000 stores -32768.
int16_t Flag(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

}  // namespace

int HandleMenuItem(Engine& engine) {
  if (FetchArguments(engine, Opcode::MENU_ITEM) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  std::string path;
  // `kind` is 1 for a group path and 0 for a leaf; a negative value means NormaliseName has
  // already reported the error.
  const int kind = NormaliseName(engine, path, ev.TextOf(kMenuItemPath), engine.variables.menuBasePath, Spaces::kRefused);
  if (kind < 0) return -1;
  MenuTree& tree = engine.menus.tree;
  MenuNode* node = tree.FindObject(path, kind == 1 ? NodeKind::kGroup : NodeKind::kLeaf);

  // The order operators work on the existing node's key, or on 1 for a node not made yet.
  int64_t key = node ? node->orderKey : 1;
  if (ev.Has(kMenuItemOrder)) {
    const ArgumentSlot& arg = ev.Arg(kMenuItemOrder);
    key = ApplyOperator(arg.assignOp, key, arg.value);
    // Only a subtraction is pulled back up to 1. For example, `order-=5` on key 3 gives -2, which
    // is stored as 1.
    if (arg.assignOp == kOperatorSubtract && key <= 0) key = 1;
    // Only an existing node is moved. A new node gets its key when CreateNode makes it below.
    if (node && key != node->orderKey) MenuTree::MoveNode(node, key);
  }

  if (!node) {
    // A new item needs both a caption and an order, and each missing one is a fatal error.
    if (!ev.Has(kMenuItemText)) {
      ReportError(engine, kErrorNoItemText, Fatal::kYes, path);
      return -1;
    }
    if (!ev.Has(kMenuItemOrder)) {
      ReportErrorNoArgs(engine, kErrorNoOrder, Fatal::kYes);
      return -1;
    }
    std::string_view missing;
    PathStatus status = PathStatus::kOk;
    // When a parent along the path does not exist, CreateNode points `missing` at that component,
    // and the error names it.
    node = tree.CreateNode(path, kind == 1 ? NodeKind::kGroup : NodeKind::kLeaf, key, &missing, &status);
    if (!node) {
      if (status == PathStatus::kMissingComponent) {
        ReportError(engine, kErrorPathNotFound, Fatal::kYes, std::string(missing));
      } else {
        ReportErrorNoArgs(engine, kErrorNoPath, Fatal::kYes);
      }
      return -1;
    }
    // A new record starts from the MenuItem defaults: visible 1, enabled 256, checked 0.
    node->record = std::make_shared<MenuItem>();
  }
  MenuItem& item = *node->record;
  // Each field changes only when its argument is given, so a later MENU_ITEM can change one field
  // of an existing item.
  if (ev.Has(kMenuItemText)) item.text = KeptCaption(ev.TextOf(kMenuItemText));
  if (ev.Has(kMenuItemVisible)) item.visible = Flag(ev.Int(kMenuItemVisible));
  if (ev.Has(kMenuItemEnabled)) item.enabled = Flag(ev.Int(kMenuItemEnabled));
  if (ev.Has(kMenuItemChecked)) item.checked = Flag(ev.Int(kMenuItemChecked));
  // The full 64-bit id is stored here; building a set keeps only its low 16 bits.
  if (ev.Has(kMenuItemCommandId)) item.commandId = ev.Int(kMenuItemCommandId);
  return 0;
}

int HandleMenuPopup(Engine& engine) {
  if (FetchArguments(engine, Opcode::MENU_POPUP) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  // Any show value other than 1 does nothing.
  if (ev.Int(kMenuPopupShow) != 1) return 0;
  int kind = 0;
  const MenuNode* node = FindMenuNode(engine, ev.TextOf(kMenuPopupPath), kind);
  if (kind < 0) return -1;
  // A path that names no node is silently ignored.
  if (!node) return 0;
  // The set is a snapshot taken now. When it would need too many menus, the failure is only traced
  // and the set is left empty.
  if (!BuildMenuSet(engine.menus, MenuSetKind::kPopup, node)) {
    Trace(engine, "MENU_POPUP: the menu needs more than %d menus", kMaxMenusPerSet);
    return 0;
  }
  // The pop-up is only queued here; ShowPendingPopupMenu shows it at the end of the frame step.
  RequestPopupMenu(engine, MenuSetKind::kPopup);
  return 0;
}

int HandleMenuDelete(Engine& engine) {
  if (FetchArguments(engine, Opcode::MENU_DELETE) != 0) return -1;
  int kind = 0;
  MenuNode* node = FindMenuNode(engine, engine.evaluator.TextOf(kMenuDeletePath), kind);
  if (kind < 0) return -1;
  // A node with no parent is never destroyed. Sets built earlier keep showing a deleted item until
  // they are built again.
  if (node && node->parent) engine.menus.tree.Destroy(node);
  return 0;
}

int HandleMenuGet(Engine& engine) {
  if (FetchArguments(engine, Opcode::MENU_GET) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  int kind = 0;
  const MenuNode* node = FindMenuNode(engine, ev.TextOf(kMenuGetPath), kind);
  if (kind < 0) return -1;
  VariableRef out;
  // A destination that cannot be resolved is an error only when the evaluator has failed;
  // otherwise nothing is stored.
  if (!DestinationVariable(engine, kMenuGetResult, out)) return ev.failed ? -1 : 0;
  const MenuItem* item = node ? node->record.get() : nullptr;
  int64_t value = 0;
  // Only the first query given, in this order, is answered. Without an item the answer is 0, but
  // the order is read from the node, so it needs no record.
  if (ev.Has(kMenuGetExists)) {
    value = item ? 1 : 0;
  } else if (ev.Has(kMenuGetVisible)) {
    value = item ? item->visible : 0;
  } else if (ev.Has(kMenuGetEnabled)) {
    value = item ? item->enabled : 0;
  } else if (ev.Has(kMenuGetOrder)) {
    value = node ? node->orderKey : 0;
  } else if (ev.Has(kMenuGetChecked)) {
    value = item ? item->checked : 0;
  } else if (ev.Has(kMenuGetCommandId)) {
    value = item ? item->commandId : 0;
  } else if (ev.Has(kMenuGetText)) {
    // With no item an empty string is stored.
    return StoreText(engine, out, item ? std::string_view(item->text) : std::string_view()) ? 0 : -1;
  } else {
    // When no query is given, nothing is stored.
    return 0;
  }
  return StoreNumber(engine, out, value) ? 0 : -1;
}

}  // namespace korvas
