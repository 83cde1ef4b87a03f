// The edit's text model: caret, selection, composition and limits.
#include "shell/edit_text.h"

#include <algorithm>

#include "base/text_codec.h"

namespace korvas {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx.
bool Continuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

// The start of the character that holds byte `offset` (the text's size
// stays itself).
size_t CharStart(std::string_view s, size_t offset) {
  // Offsets past the end are clamped to the size.
  offset = std::min(offset, s.size());
  while (offset > 0 && offset < s.size() && Continuation(s[offset])) --offset;
  return offset;
}

// Worked example: in "aé" (bytes 61 C3 A9), offset 3 steps to 2, which is a continuation byte, and
// then to 1, the start of é.
size_t PreviousChar(std::string_view s, size_t offset) {
  if (offset == 0) return 0;
  --offset;
  while (offset > 0 && Continuation(s[offset])) --offset;
  return offset;
}

// At or past the end the result is the text's size.
size_t NextChar(std::string_view s, size_t offset) {
  if (offset >= s.size()) return s.size();
  ++offset;
  while (offset < s.size() && Continuation(s[offset])) ++offset;
  return offset;
}

// Each loop pass advances i by one code point through NextCodepoint and counts it.
size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) NextCodepoint(s, i);
  return n;
}

// After the erase, caret and anchor meet at the selection's start, so nothing stays selected.
void EraseSelection(EditText& edit) {
  if (!edit.HasSelection()) return;
  const size_t start = edit.SelectionStart();
  edit.text.erase(start, edit.SelectionEnd() - start);
  edit.caret = edit.anchor = start;
}

}  // namespace

// Any composition in progress is dropped along with the old text.
void SetEditText(EditText& edit, std::string_view utf8) {
  edit.text = std::string(utf8);
  edit.caret = edit.anchor = edit.text.size();
  edit.composition.clear();
  edit.compositionCaret = 0;
}

void MoveCaret(EditText& edit, CaretMove move, bool extend) {
  const std::string_view s = edit.text;
  size_t to = edit.caret;
  switch (move) {
    case CaretMove::kLeft:
      // Left and Right without Shift leave a selection at its end.
      if (!extend && edit.HasSelection()) {
        to = edit.SelectionStart();
      } else {
        to = PreviousChar(s, edit.caret);
      }
      break;
    case CaretMove::kRight:
      if (!extend && edit.HasSelection()) {
        to = edit.SelectionEnd();
      } else {
        to = NextChar(s, edit.caret);
      }
      break;
    case CaretMove::kHome: {
      // Searches back from the byte before the caret. For example, in "ab\ncd" with the caret at
      // 5, it finds the newline at 2 and goes to 3; a caret at 0 goes to 0.
      const size_t nl = edit.caret == 0 ? std::string_view::npos : s.rfind('\n', edit.caret - 1);
      to = nl == std::string_view::npos ? 0 : nl + 1;
      break;
    }
    case CaretMove::kEnd: {
      // Searches from the caret itself, so a caret already on a newline stays put.
      const size_t nl = s.find('\n', edit.caret);
      to = nl == std::string_view::npos ? s.size() : nl;
      break;
    }
  }
  PlaceCaret(edit, to, extend);
}

void PlaceCaret(EditText& edit, size_t offset, bool extend) {
  edit.caret = CharStart(edit.text, offset);
  if (!extend) edit.anchor = edit.caret;
}

void SelectAll(EditText& edit) {
  edit.anchor = 0;
  edit.caret = edit.text.size();
}

std::string SelectedText(const EditText& edit) {
  return edit.text.substr(edit.SelectionStart(), edit.SelectionEnd() - edit.SelectionStart());
}

std::string CutSelection(EditText& edit) {
  std::string cut = SelectedText(edit);
  EraseSelection(edit);
  return cut;
}

// The selection is erased first, so the character limit counts the text without it. Each code
// point is checked on its own: controls are dropped (a newline is kept when multi-line), and so
// are DEL and any U+FFFD that NextCodepoint produced from bad bytes, while a literal EF BF BD is
// kept.
bool TypeText(EditText& edit, std::string_view utf8) {
  const std::string before = edit.text;
  EraseSelection(edit);
  size_t count = edit.limit > 0 ? CharCount(edit.text) : 0;
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    const char32_t c = NextCodepoint(utf8, i);
    if (c < 0x20 && !(edit.multiLine && c == '\n')) continue;
    if (c == 0x7F || (c == 0xFFFD && utf8.substr(start, i - start) != "\xEF\xBF\xBD")) continue;
    // Once the limit is reached, the rest of the input is dropped, not just skipped.
    if (edit.limit > 0 && count >= edit.limit) break;
    std::string next = edit.text;
    next.insert(edit.caret, utf8.substr(start, i - start));
    // The whole candidate text is re-encoded to test the Shift-JIS byte limit; the first character
    // that would go past it ends typing.
    if (Utf8ToSjis(next).size() > edit.byteLimit) break;
    edit.text = std::move(next);
    edit.caret += i - start;
    ++count;
  }
  edit.anchor = edit.caret;
  // Comparing against the text from before means erasing a selection with nothing typed still
  // counts as a change.
  return edit.text != before;
}

bool DeleteBackward(EditText& edit) {
  if (edit.HasSelection()) {
    EraseSelection(edit);
    return true;
  }
  if (edit.caret == 0) return false;
  const size_t from = PreviousChar(edit.text, edit.caret);
  edit.text.erase(from, edit.caret - from);
  edit.caret = edit.anchor = from;
  return true;
}

bool DeleteForward(EditText& edit) {
  if (edit.HasSelection()) {
    EraseSelection(edit);
    return true;
  }
  if (edit.caret >= edit.text.size()) return false;
  edit.text.erase(edit.caret, NextChar(edit.text, edit.caret) - edit.caret);
  edit.anchor = edit.caret;
  return true;
}

// The cursor counts characters and is turned into bytes: a cursor of 2 on "かな" gives 6. A negative
// cursor gives 0, and one past the end gives the composition's size.
void SetComposition(EditText& edit, std::string_view utf8, int cursor) {
  edit.composition.clear();
  // Control characters have no place in a composition either.
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    if (NextCodepoint(utf8, i) >= 0x20) edit.composition.append(utf8.substr(start, i - start));
  }
  size_t at = 0;
  for (int k = 0; k < cursor && at < edit.composition.size(); ++k) at = NextChar(edit.composition, at);
  edit.compositionCaret = at;
}

std::string ShownText(const EditText& edit) {
  std::string shown = edit.text;
  // The composition is spliced in at the caret. ShownCaret adds the composition's caret only while
  // a composition exists.
  shown.insert(std::min(edit.caret, shown.size()), edit.composition);
  return shown;
}

size_t ShownCaret(const EditText& edit) {
  return std::min(edit.caret, edit.text.size()) + (edit.composition.empty() ? 0 : edit.compositionCaret);
}

}  // namespace korvas
