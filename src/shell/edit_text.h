// The text of a dialog's edit as players type it: the caret, a selection,
// an input method's unfinished composition, and the limits the edit keeps.
//
// Offsets are bytes into the UTF-8 text and always fall on the start of a
// character. The selection runs between `anchor` and `caret` (equal: none);
// typing, pasting and committing replace it. The composition is shown at the
// caret until the input method commits it (then it is typed as text) or
// drops it; it is not part of the text and counts against no limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvas {

struct EditText {
  std::string text;  // UTF-8
  size_t caret = 0;
  size_t anchor = 0;
  std::string composition;    // UTF-8, shown at the caret
  size_t compositionCaret = 0;  // bytes into the composition
  size_t limit = 0;           // characters; 0 none
  size_t byteLimit = 4096;    // bytes of the text in Shift-JIS
  bool multiLine = false;     // a new line may be typed

  bool HasSelection() const { return caret != anchor; }
  size_t SelectionStart() const { return caret < anchor ? caret : anchor; }
  size_t SelectionEnd() const { return caret < anchor ? anchor : caret; }
};

enum class CaretMove : uint8_t {
  kLeft,   // one character back
  kRight,  // one character on
  kHome,   // the start of the line
  kEnd,    // the end of the line
};

// The text replaced, the caret at its end and nothing selected.
void SetEditText(EditText& edit, std::string_view utf8);
// Moves the caret; with `extend` the selection grows from where it was,
// else it is dropped (Left and Right then go to its near or far end).
void MoveCaret(EditText& edit, CaretMove move, bool extend);
// The caret at `offset` (moved back to a character's start, kept in the
// text); with `extend` the anchor stays.
void PlaceCaret(EditText& edit, size_t offset, bool extend);
void SelectAll(EditText& edit);
std::string SelectedText(const EditText& edit);
// The selection taken out of the text (for the clipboard); empty when
// nothing is selected.
std::string CutSelection(EditText& edit);
// Types `utf8` over the selection: control characters are left out (a new
// line is kept in a multi-line edit), and typing stops at the first
// character the limits do not take. True when the text changed.
bool TypeText(EditText& edit, std::string_view utf8);
// Backspace and Delete: the selection, else the character before or after
// the caret. True when the text changed.
bool DeleteBackward(EditText& edit);
bool DeleteForward(EditText& edit);
// An input method's unfinished text with its cursor in characters (clamped
// to the composition); an empty text ends the composition.
void SetComposition(EditText& edit, std::string_view utf8, int cursor);
// The text with the composition in place at the caret, and where the
// caret shows in it.
std::string ShownText(const EditText& edit);
size_t ShownCaret(const EditText& edit);

}  // namespace korvas
