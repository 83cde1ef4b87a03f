// The dialog commands: MESSAGE_BOX (with its input dialog), COMMENT_DIALOG
// and TRAY_ICON.
//
//   MESSAGE_BOX caption="Quit" text="Really?" yes_no=1 result=answer
//   MESSAGE_BOX caption="Name" text="Your name?" input=1 input_text="Aoi" input_result=name result=ok
//   COMMENT_DIALOG function=10201 result=ok text=comment
//   TRAY_ICON show=1 tip="Demo" layer="icon" menu="tray/"
#include <algorithm>
#include <memory>

#include "base/sjis.h"
#include "base/text_codec.h"
#include "core/command_support.h"
#include "core/engine.h"
#include "graphics/layer.h"
#include "shell/menus.h"
#include "shell/widgets.h"
#include "shell/windows.h"
#include "storage/file_sources.h"

namespace korvas {
namespace {

// Function numbers of COMMENT_DIALOG: a query answered with a fixed number, editing the comment,
// and reading the stored comment back.
constexpr int kCommentQuery = 1;
constexpr int64_t kCommentQueryAnswer = 502;
constexpr int kCommentEdit = 10201;
constexpr int kCommentRead = 10205;
// Counted in characters, since it becomes the edit's character limit.
constexpr size_t kCommentLimit = 256;
// A tray icon layer must be exactly this many pixels on each side.
constexpr int kTrayIconSide = 16;

// Values stored into a MESSAGE_BOX result variable; Cancel stores 3 only in the three-button box
// and 2 in the others, the same as No.
enum BoxResult : int64_t { kBoxOkOrYes = 1, kBoxCancelOrNo = 2, kBoxCancelOfThree = 3 };

// When the text holds no NUL, find gives npos and the whole text is kept.
std::string UntilNul(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

// A Shift-JIS text cut to `limit` bytes, never inside a character.
std::string CutSjis(std::string text, size_t limit) {
  size_t end = 0;
  while (end < text.size()) {
    // Worked example: with limit 3 and text "a", a two-byte character, then "b", end goes 0 to 1
    // to 3; the next step would reach 4, so the text is cut to 3 bytes.
    const size_t next = end + SjisCharLength(text, end);
    if (next > limit) break;
    end = next;
  }
  text.resize(end);
  return text;
}

// The text of an argument whatever kind the title's table gives it.
std::string ArgumentText(Engine& engine, int parameter) {
  Evaluator& ev = engine.evaluator;
  // An absent argument gives an empty text rather than an error.
  if (!ev.Has(parameter)) return {};
  ArgumentSlot& arg = ev.Arg(parameter);
  // String arguments, and those without an expression, are read as stored. Any other kind is
  // evaluated into a buffer of kTextCapacity bytes, and the n bytes the evaluator reports are
  // kept.
  if (arg.kind == ParamKind::kString || !arg.expression) return UntilNul(arg.Text());
  auto buffer = std::make_unique<char[]>(kTextCapacity);
  buffer[0] = '\0';
  const size_t n = EvaluateString(engine, arg.category, buffer.get(), arg.expression, arg.length);
  return std::string(buffer.get(), n);
}

// Stores nothing when the parameter does not name a destination variable.
void StoreResult(Engine& engine, int parameter, int64_t value) {
  VariableRef out;
  if (DestinationVariable(engine, parameter, out)) StoreNumber(engine, out, value);
}

// Clears the interpreter's hidden flag as well as showing the platform cursor, so the two agree
// while a dialog is up.
void ShowCursorForDialog(Engine& engine) {
  engine.interp.cursorHidden = false;
  engine.platform.SetCursorVisible(true);
}

// The input=1 form of MESSAGE_BOX. A cancelled dialog returns 0 and stores nothing; -1 comes only
// from a failed store of the typed text.
int InputDialog(Engine& engine) {
  Evaluator& ev = engine.evaluator;
  DialogModel dialog;
  dialog.caption = SjisToUtf8(UntilNul(ev.TextOf(kMessageBoxCaption)));
  dialog.message = SjisToUtf8(UntilNul(ev.TextOf(kMessageBoxText)));
  SetEditText(dialog.edit, SjisToUtf8(UntilNul(ev.TextOf(kMessageBoxInputText))));
  const int64_t limit = ev.Int(kMessageBoxInputLimit);
  // A limit of zero or less means no character limit; a larger one is clamped to kMaxTextLength.
  // The byte limit separately bounds the Shift-JIS size.
  dialog.edit.limit = limit > 0 ? static_cast<size_t>(std::min<int64_t>(limit, kMaxTextLength)) : 0;
  dialog.edit.byteLimit = kMaxTextLength;
  ShowCursorForDialog(engine);
  if (!RunDialog(engine, dialog)) return 0;
  // The typed UTF-8 is turned back into Shift-JIS and cut on a character boundary before it is
  // stored.
  VariableRef text;
  if (DestinationVariable(engine, kMessageBoxInputResult, text) &&
      !StoreText(engine, text, CutSjis(Utf8ToSjis(dialog.edit.text), kMaxTextLength))) {
    return -1;
  }
  // The result is set only after OK, and only after the text was stored.
  StoreResult(engine, kMessageBoxResult, kBoxOkOrYes);
  return 0;
}

}  // namespace

// Fetch failure returns -1. With the skip argument the command does nothing; with the input
// argument it becomes the input dialog.
int HandleMessageBox(Engine& engine) {
  if (FetchArguments(engine, Opcode::MESSAGE_BOX) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  if (ev.Has(kMessageBoxSkip)) return 0;
  if (ev.Has(kMessageBoxInput)) return InputDialog(engine);
  MessageBoxDesc box;
  // The box is owned by the main window in slot 0.
  box.owner = engine.windows.slots[0].handle;
  box.caption = SjisToUtf8(UntilNul(ev.TextOf(kMessageBoxCaption)));
  box.text = SjisToUtf8(UntilNul(ev.TextOf(kMessageBoxText)));
  // When several button arguments are given, yes/no/cancel wins over yes/no, which wins over
  // OK/cancel.
  box.buttons = ev.Has(kMessageBoxYesNoCancel) ? MessageBoxButtons::kYesNoCancel
                : ev.Has(kMessageBoxYesNo)     ? MessageBoxButtons::kYesNo
                : ev.Has(kMessageBoxOkCancel)  ? MessageBoxButtons::kOkCancel
                                               : MessageBoxButtons::kOk;
  const int64_t defaultButton = ev.Int(kMessageBoxDefaultButton, 1);
  // The 1-based default button becomes a 0-based index; anything outside 1..3 falls back to the
  // first button. For example, default_button=2 gives index 1.
  box.defaultButton = defaultButton >= 1 && defaultButton <= 3 ? static_cast<int>(defaultButton - 1) : 0;
  // Icon values other than 1..4 leave the box's default icon.
  switch (ev.Int(kMessageBoxIcon)) {
    case 1: box.icon = MessageBoxIcon::kInformation; break;
    case 2: box.icon = MessageBoxIcon::kQuestion; break;
    case 3: box.icon = MessageBoxIcon::kWarning; break;
    case 4: box.icon = MessageBoxIcon::kError; break;
    default: break;
  }
  ShowCursorForDialog(engine);
  const MessageBoxAnswer answer = engine.platform.ShowMessageBox(box);
  // Any answer not matched below still stores 1.
  int64_t result = kBoxOkOrYes;
  switch (answer.result) {
    case MessageBoxResult::kOk:
    case MessageBoxResult::kYes:
      result = kBoxOkOrYes;
      break;
    case MessageBoxResult::kNo:
      result = kBoxCancelOrNo;
      break;
    case MessageBoxResult::kCancel:
      result = box.buttons == MessageBoxButtons::kYesNoCancel ? kBoxCancelOfThree : kBoxCancelOrNo;
      break;
  }
  StoreResult(engine, kMessageBoxResult, result);
  return 0;
}

// Function 1 answers the query, 10201 edits the comment held in engine.menus.commentText, and
// 10205 copies it into the result variable; any other function number does nothing.
int HandleCommentDialog(Engine& engine) {
  if (FetchArguments(engine, Opcode::COMMENT_DIALOG) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  VariableRef out;
  switch (ev.Int(kCommentDialogFunction)) {
    case kCommentQuery:
      StoreResult(engine, kCommentDialogResult, kCommentQueryAnswer);
      return 0;
    case kCommentEdit: {
      DialogModel dialog;
      dialog.caption = "コメント編集";
      SetEditText(dialog.edit, SjisToUtf8(ArgumentText(engine, kCommentDialogText)));
      // An evaluation error in the text argument aborts with -1 before any dialog is shown.
      if (ev.failed) return -1;
      dialog.edit.limit = kCommentLimit;
      dialog.edit.multiLine = true;
      dialog.cancelButton = true;
      ShowCursorForDialog(engine);
      const bool ok = RunDialog(engine, dialog);
      // The stored comment changes only on OK; the result is 1 for OK and 0 for cancel.
      if (ok) engine.menus.commentText = CutSjis(Utf8ToSjis(dialog.edit.text), kMaxTextLength);
      StoreResult(engine, kCommentDialogResult, ok ? 1 : 0);
      return 0;
    }
    case kCommentRead:
      // A missing destination returns -1 only when evaluation failed, and 0 otherwise.
      if (!DestinationVariable(engine, kCommentDialogResult, out)) return ev.failed ? -1 : 0;
      return StoreText(engine, out, engine.menus.commentText) ? 0 : -1;
    default:
      return 0;
  }
}

// Any show value other than 1 removes a shown icon. The tip is kept in menus.trayTip, so a later
// call without a tip reuses the last one.
int HandleTrayIcon(Engine& engine) {
  if (FetchArguments(engine, Opcode::TRAY_ICON) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  MenuSystem& menus = engine.menus;
  if (ev.Int(kTrayIconShow) != 1) {
    if (menus.trayShown) engine.platform.RemoveTrayIcon();
    menus.trayShown = false;
    return 0;
  }
  if (ev.Has(kTrayIconTip)) menus.trayTip = UntilNul(ev.TextOf(kTrayIconTip));
  TrayIconDesc icon;
  icon.tip = SjisToUtf8(menus.trayTip);
  if (ev.Has(kTrayIconLayer)) {
    std::string path;
    // The layer name is resolved against the layer base path; only a negative status is an error.
    const int status = NormaliseName(engine, path, ev.TextOf(kTrayIconLayer), engine.variables.layerBasePath);
    if (status < 0) return -1;
    const LayerNode* node = FindLayer(engine, path, NodeKind::kLeaf);
    // An unknown layer ends the command quietly, without setting the icon.
    if (!node || !node->record) return 0;
    const LayerRecord& r = *node->record;
    // On a wrong size or missing pixels a system message is shown, yet the icon is still set,
    // carrying no pixels.
    if (r.width != kTrayIconSide || r.height != kTrayIconSide || !r.HasPixels()) {
      char text[128];
      std::snprintf(text, sizeof text, "ICON ERR.\r\nレイヤサイズが %dx%d ではありません。", kTrayIconSide, kTrayIconSide);
      ShowSystemMessage(engine, text);
    } else {
      icon.width = r.width;
      icon.height = r.height;
      // For the required 16 by 16 layer this copies 16 × 16 × 4 = 1024 bytes of BGRA.
      icon.bgra.assign(r.pixels.begin(), r.pixels.begin() + static_cast<ptrdiff_t>(r.width) * r.height * 4);
    }
  }
  if (ev.Has(kTrayIconMenu)) {
    int kind = 0;
    const MenuNode* node = FindMenuNode(engine, ev.TextOf(kTrayIconMenu), kind);
    // A negative kind means the lookup failed; a null node with no error simply leaves the tray
    // menu unchanged.
    if (kind < 0) return -1;
    // A menu that cannot be built is only traced; the icon is still set.
    if (node && !BuildMenuSet(menus, MenuSetKind::kTray, node)) {
      Trace(engine, "TRAY_ICON: the menu needs more than %d menus", kMaxMenusPerSet);
    }
  }
  // Only the first failure is traced, as the flag is set here and never cleared.
  if (engine.platform.SetTrayIcon(icon)) {
    menus.trayShown = true;
  } else if (!menus.trayHostMissingTraced) {
    menus.trayHostMissingTraced = true;
    Trace(engine, "TRAY_ICON: no tray host on this desktop (StatusNotifierItem); the icon is not shown");
  }
  return 0;
}

}  // namespace korvas
