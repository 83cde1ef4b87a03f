// The text writer: message text typed out into one layer.
//
// Scripts do not draw message text themselves. `TEXT` and `TEXT_VALUE` append
// characters to a text buffer, each character becoming one code that
// remembers the style it was written in; `TEXT_WINDOW` appends control codes
// (wait for a click, new line, new page); `TEXT_END` closes the block with
// the codes its settings ask for and an end code, and suspends the task.
// From then on the interpreter calls the text step for that task once per
// frame instead of running it. The step runs the printer, which draws the
// codes that are due into the target layer, one character every `charDelay`
// milliseconds (half for a single byte), wrapping lines by the Japanese
// rules of line_break.h, and stops at a click-wait code until the player
// presses an advance key. Holding a skip key shows everything at once and
// passes click waits; pressing an advance key while text is being typed
// shows the rest of the block. When every code has run, the block is
// finished, the buffers are cleared and the task goes on.
//
// The style slots: eight text styles, of which slot 0 is the active one the
// writer uses (mirrored into the state with `colour2` −1 until slot 0 is
// first edited); the others are kept for the image operations that draw
// text. Key numbers are indexes of the input state's key table; none is
// stored as 1023, an index that never goes down.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/glyphs.h"
#include "graphics/layer.h"

namespace korvas {

struct Engine;
struct TaskRecord;

inline constexpr int kTextStyleSlots = 8;
inline constexpr size_t kTextBytesCapacity = 8192;
inline constexpr size_t kTextCodesCapacity = 8192;
inline constexpr int kNoTextKey = 1023;

enum class TextCode : char {
  kSingle = '1',    // a single-byte character
  kDouble = '2',    // a double-byte character
  kClick = 'C',     // wait for a click
  kNewline = 'R',
  kNewline2 = 'r',
  kPage = 'P',      // clear the target and return the pen to (0, 0)
  kPage2 = 'p',
  kEnd = 'E',       // end of the block
};

// One code with the values of the active style when it was appended.
struct TextCodeEntry {
  char code = 0;
  int32_t size = 0;
  int32_t glyphHeight = 0;
  int64_t delay = 0;
  int64_t colour = 0;
  int64_t colour2 = 0;
  int32_t gradient = 0;
  int32_t orientation = 0;
  int32_t bold = 0;
  bool wordWrap = false;
};

struct TextState {
  LayerNode* target = nullptr;  // valid while the layer system's text target is its record
  int64_t charDelay = 0;
  int64_t newlineAtEnd = 1, pageAtEnd = 1, clickAtEnd = 1;
  int64_t penX = 0, penY = 0;
  int64_t mode = 1;
  TextStyle active;
  std::array<int, 4> advanceKeys{};
  std::array<int, 4> skipKeys{};
  bool clickPending = false;
  bool finished = true;
  bool restartTiming = false;
  bool instant = false;    // the printer shows every due code at once
  bool drawnAny = false;   // a character of this block has been drawn
  uint32_t clock = 0;      // the delay clock, milliseconds
  std::string text;        // Shift-JIS bytes of the block
  std::vector<TextCodeEntry> codes;
  size_t readByte = 0;
  size_t readCode = 0;

  TextState();
};

// Mode 0 discards text blocks; any other mode types them out.
inline bool Discarding(const TextState& state) { return state.mode == 0; }

struct TextSystem {
  TextState state;
  std::array<TextStyle, kTextStyleSlots> styles{};
  GlyphSystem glyphs;
};

// Start-up: the face list, the default faces and the style slots.
void InitText(Engine& engine);

// The target layer node, or null (none set, or deleted since).
LayerNode* TextTarget(Engine& engine);
void SetTextTarget(Engine& engine, LayerNode* node);

// How text reaches the buffer: as written, or as the printed form of a
// value, whose control bytes and bytes above 126 become spaces.
enum class TextSource : uint8_t { kLiteral, kValue };
// Appends characters; false after a report (102000, buffer full).
bool AppendText(Engine& engine, std::string_view text, TextSource source);
// Appends one control code; false after a report (102000).
bool AppendTextCode(Engine& engine, TextCode code);
// Closes the block as its settings say (click wait, new line, new page,
// then the end code) and hands the task to the text step; false after a
// report (102000).
bool EndTextBlock(Engine& engine, TaskRecord& task);
// Clears the text bytes, the codes and the read positions.
void ClearTextBuffers(TextState& state);

// Runs the printer from the read position until it must wait, or the codes
// run out.
void RunPrinter(Engine& engine);

// The text step: called by the interpreter for every task it visits; works
// while the task's text is busy and clears `textBusy` when the block has
// been shown.
void TextStep(Engine& engine, TaskRecord& task);

}  // namespace korvas
