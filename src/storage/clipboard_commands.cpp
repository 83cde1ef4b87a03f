// Clipboard commands: CLIPBOARD_SET and CLIPBOARD_GET.
//
//   CLIPBOARD_SET set=1 text="..."
//   CLIPBOARD_GET get=1 result=line
//
// The clipboard holds UTF-8 on the desktop and Shift-JIS in the engine; the
// text is converted at the platform's door. A text taken from the clipboard
// is cut to its first 1024 bytes (in Shift-JIS, never inside a character),
// and control characters, line breaks among them, are dropped.
#include <string>

#include "base/sjis.h"
#include "base/text_codec.h"
#include "core/command_support.h"
#include "core/engine.h"

namespace korvas {
namespace {

constexpr size_t kClipboardTakeLimit = 1024;

// The first 1024 bytes of a clipboard text without control characters.
std::string ClipboardLine(std::string_view sjis) {
  std::string out;
  for (size_t i = 0; i < sjis.size();) {
    const size_t length = SjisCharLength(sjis, i);
    if (i + length > kClipboardTakeLimit) break;
    if (length == 2 || static_cast<uint8_t>(sjis[i]) > 31) out.append(sjis.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace

int HandleClipboardSet(Engine& engine) {
  if (FetchArguments(engine, Opcode::CLIPBOARD_SET) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  if (!ev.Has(kClipboardSetSet) || !ev.Has(kClipboardSetText)) return 0;
  std::string_view text = ev.TextOf(kClipboardSetText);
  text = text.substr(0, text.find('\0'));
  if (!engine.platform.SetClipboardText(SjisToUtf8(text))) Trace(engine, "CLIPBOARD_SET: the clipboard refused the text");
  return 0;
}

int HandleClipboardGet(Engine& engine) {
  if (FetchArguments(engine, Opcode::CLIPBOARD_GET) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  if (!ev.Has(kClipboardGetGet)) return 0;
  const std::optional<std::string> text = engine.platform.ClipboardText();
  if (!text) return -1;
  VariableRef out;
  if (!DestinationVariable(engine, kClipboardGetResult, out)) return ev.failed ? -1 : 0;
  return StoreText(engine, out, ClipboardLine(Utf8ToSjis(*text))) ? 0 : -1;
}

}  // namespace korvas
