// The edit's text model: the caret, selection, composition and the
// clipboard's cut and paste, each case a row from a text with its caret to
// the text and caret after a few steps.
#include "shell/edit_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace korvas::testing {
namespace {

// A text written with its caret as '|' and, where a selection is, its
// anchor as '^'.
EditText Parse(std::string_view marked) {
  // Positions are byte offsets into text, taken as text.size() when each marker is met, so a
  // marker after あ lands three bytes further on.
  EditText e;
  for (char c : marked) {
    if (c == '|') {
      e.caret = e.text.size();
    } else if (c == '^') {
      e.anchor = e.text.size();
    } else {
      e.text += c;
    }
  }
  // With no '^' the anchor equals the caret, which is how an empty selection is written.
  if (marked.find('^') == std::string_view::npos) e.anchor = e.caret;
  return e;
}

// Turns an EditText back into the marked form. It writes '^' only when the selection is not empty,
// and puts it before '|' when both sit at the same offset.
std::string Mark(const EditText& e) {
  std::string out;
  // Runs to text.size() inclusive so that markers at the very end of the text are written.
  for (size_t i = 0; i <= e.text.size(); ++i) {
    if (i == e.anchor && e.anchor != e.caret) out += '^';
    if (i == e.caret) out += '|';
    if (i < e.text.size()) out += e.text[i];
  }
  return out;
}

struct Case {
  const char* what;
  const char* before;
  std::function<void(EditText&, std::string& clipboard)> steps;
  const char* after;
  // Rows that never touch the clipboard expect it to stay empty.
  const char* clipboard = "";
};

TEST(EditText, KeysMoveSelectTypeAndUseTheClipboard) {
  const Case cases[] = {
      {"left and right move by characters, not bytes", "aあ|b",
       [](EditText& e, std::string&) { MoveCaret(e, CaretMove::kLeft, false); }, "a|あb"},
      {"right stops at the end", "ab|", [](EditText& e, std::string&) { MoveCaret(e, CaretMove::kRight, false); },
       "ab|"},
      {"left stops at the start", "|ab", [](EditText& e, std::string&) { MoveCaret(e, CaretMove::kLeft, false); },
       "|ab"},
      {"home and end", "ab|c",
       [](EditText& e, std::string&) {
         MoveCaret(e, CaretMove::kHome, false);
         // Home puts the caret at 0 so x lands first, and End then moves past c, giving xabc|.
         TypeText(e, "x");
         MoveCaret(e, CaretMove::kEnd, false);
       },
       "xabc|"},
      {"home and end keep to the line", "one\ntw|o\nthree",
       [](EditText& e, std::string&) { MoveCaret(e, CaretMove::kHome, false); }, "one\n|two\nthree"},
      {"shift extends a selection", "ab|cd",
       [](EditText& e, std::string&) {
         // The anchor stays at 2, where the selection began, while the caret walks to 4.
         MoveCaret(e, CaretMove::kRight, true);
         MoveCaret(e, CaretMove::kRight, true);
       },
       "ab^cd|"},
      {"shift+home selects back to the start", "abc|", [](EditText& e, std::string&) { MoveCaret(e, CaretMove::kHome, true); },
       "|abc^"},
      {"left without shift goes to the selection's start", "a^bc|d",
       [](EditText& e, std::string&) { MoveCaret(e, CaretMove::kLeft, false); }, "a|bcd"},
      {"right without shift goes to the selection's end", "a|bc^d",
       [](EditText& e, std::string&) { MoveCaret(e, CaretMove::kRight, false); }, "abc|d"},
      {"typing replaces the selection", "a^bc|d", [](EditText& e, std::string&) { TypeText(e, "XY"); }, "aXY|d"},
      {"typing in the middle", "ab|cd", [](EditText& e, std::string&) { TypeText(e, "の"); }, "abの|cd"},
      {"control characters are left out", "|", [](EditText& e, std::string&) { TypeText(e, "a\tb\nc\x7F"); }, "abc|"},
      {"backspace takes the character before", "aあ|b", [](EditText& e, std::string&) { DeleteBackward(e); }, "a|b"},
      {"delete takes the character after", "a|あb", [](EditText& e, std::string&) { DeleteForward(e); }, "a|b"},
      {"backspace takes the selection", "^abc|d", [](EditText& e, std::string&) { DeleteBackward(e); }, "|d"},
      {"a click between the bytes of a character lands on its start", "あい",
       [](EditText& e, std::string&) { PlaceCaret(e, 4, false); }, "あ|い"},
      {"a drag selects from where the button went down", "abcd",
       [](EditText& e, std::string&) {
         // The press at 1 without extend sets both anchor and caret; the extended placement at 3
         // then selects bc.
         PlaceCaret(e, 1, false);
         PlaceCaret(e, 3, true);
       },
       "a^bc|d"},
      {"select all", "ab|c", [](EditText& e, std::string&) { SelectAll(e); }, "^abc|"},
      {"copy leaves the text", "a^bc|d", [](EditText& e, std::string& clip) { clip = SelectedText(e); }, "a^bc|d",
       "bc"},
      {"cut takes the selection", "a^bc|d", [](EditText& e, std::string& clip) { clip = CutSelection(e); }, "a|d",
       "bc"},
      {"cut and paste moves text", "^ab|cd",
       [](EditText& e, std::string& clip) {
         // The cut leaves cd with the caret at 0. End moves the caret to 2 and ab is typed there,
         // while clip still holds ab.
         clip = CutSelection(e);
         MoveCaret(e, CaretMove::kEnd, false);
         TypeText(e, clip);
       },
       "cdab|", "ab"},
      {"a pasted line loses its new line in a single-line edit", "|",
       [](EditText& e, std::string&) { TypeText(e, "/home/aoi/title\n"); }, "/home/aoi/title|"},
  };
  for (const Case& c : cases) {
    // Each row starts from a freshly parsed text and an empty clipboard.
    EditText e = Parse(c.before);
    std::string clipboard;
    c.steps(e, clipboard);
    EXPECT_EQ(Mark(e), c.after) << c.what;
    EXPECT_EQ(clipboard, c.clipboard) << c.what;
  }
}

TEST(EditText, TypingStopsAtTheLimits) {
  struct Limit {
    const char* what;
    size_t characters, bytes;
    const char* before;
    const char* typed;
    const char* after;
  };
  // A 4-character limit lets x and y in around ab and drops z. With a 5-byte limit counted in
  // Shift-JIS, a + あ + い is 1 + 2 + 2 = 5, so う is refused; a character limit of 0 does not block
  // typing. In the last row the selected ab is removed first, so c plus xy fits the limit of 3.
  const Limit cases[] = {
      {"characters", 4, 4096, "a|b", "xyz", "axy|b"},
      {"Shift-JIS bytes: a kana is two", 0, 5, "a|", "あいう", "aあい|"},
      {"a selection makes room", 3, 4096, "^ab|c", "xy", "xy|c"},
  };
  for (const Limit& c : cases) {
    EditText e = Parse(c.before);
    // The limits are set after Parse, which leaves them at their defaults.
    e.limit = c.characters;
    e.byteLimit = c.bytes;
    TypeText(e, c.typed);
    EXPECT_EQ(Mark(e), c.after) << c.what;
  }
}

TEST(EditText, ACompositionShowsAtTheCaretUntilItIsCommitted) {
  struct Step {
    const char* composition;  // nullptr: commit `commit` instead
    // Counts characters of the composition, so 1 in にほん puts the shown caret after に.
    int cursor;
    const char* commit;
    const char* shown;        // the shown text with its caret
    const char* text;         // the text itself
  };
  const Step steps[] = {
      {"に", 1, nullptr, "aに|b", "a|b"},
      {"にほ", 2, nullptr, "aにほ|b", "a|b"},
      {"にほん", 1, nullptr, "aに|ほんb", "a|b"},   // the input method moved its cursor
      {"日本", 9, nullptr, "a日本|b", "a|b"},       // a cursor past the end stays at it
      {nullptr, 0, "日本", "a日本|b", "a日本|b"},  // committed: typed
      {"ご", 1, nullptr, "a日本ご|b", "a日本|b"},
      {"", 0, nullptr, "a日本|b", "a日本|b"},      // dropped
  };
  // All steps act on this one text, so each row sees what the previous step left.
  EditText e = Parse("a|b");
  for (const Step& s : steps) {
    if (s.composition) {
      SetComposition(e, s.composition, s.cursor);
    } else {
      // A commit here is the composition cleared and its text typed at the caret, which then moves
      // past it.
      e.composition.clear();
      TypeText(e, s.commit);
    }
    std::string shown = ShownText(e);
    // ShownCaret is an index into the ShownText string, where '|' is inserted to compare with the
    // row.
    shown.insert(ShownCaret(e), "|");
    EXPECT_EQ(shown, s.shown) << (s.composition ? s.composition : s.commit);
    // Mark shows the text without the composition, so only the commit step changes it.
    EXPECT_EQ(Mark(e), s.text) << (s.composition ? s.composition : s.commit);
  }
}

}  // namespace
}  // namespace korvas::testing
