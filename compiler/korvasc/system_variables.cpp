/*
 * Builds the engine's system-variable table once and answers lookups into it; it also lays out the
 * key table. Build combines the hand-listed variables with three generated variables for each
 * kKeys entry, then sorts them all by number. SystemVariables keeps that result in a
 * function-local static built on first use, and FindSystemVariable scans it by name. KeyTable maps
 * each kKeys position to that key's index, so the order of kKeys fixes both the generated variable
 * numbers and the bytes of the key table.
 */
#include "system_variables.h"

#include <algorithm>

namespace korvasc {
namespace {

// Pairs a key's index with the name that the generated KEY_, PRESS_ and KEYCODE_ variables carry
// after their prefix.
struct KeyName {
  uint16_t index;  // key index (virtual-key code for the keyboard)
  const char* name;
};

// Key-table order: the pointer entries, then the keyboard list.
constexpr KeyName kKeys[] = {
    {0, "ANY"}, {1, "MOUSE_LEFT"}, {2, "MOUSE_RIGHT"}, {4, "MOUSE_MIDDLE"}, {5, "WHEEL_UP"}, {6, "WHEEL_DOWN"},
    {7, "MOUSE_MOVE"},
    {8, "BACKSPACE"}, {9, "TAB"}, {13, "ENTER"}, {16, "SHIFT"}, {17, "CTRL"}, {18, "ALT"}, {19, "PAUSE"},
    {27, "ESC"}, {32, "SPACE"}, {33, "PAGE_UP"}, {34, "PAGE_DOWN"}, {35, "END"}, {36, "HOME"}, {37, "LEFT"},
    {38, "UP"}, {39, "RIGHT"}, {40, "DOWN"}, {44, "PRINT_SCREEN"}, {45, "INSERT"}, {46, "DELETE"}, {47, "HELP"},
    {48, "0"}, {49, "1"}, {50, "2"}, {51, "3"}, {52, "4"}, {53, "5"}, {54, "6"}, {55, "7"}, {56, "8"}, {57, "9"},
    {65, "A"}, {66, "B"}, {67, "C"}, {68, "D"}, {69, "E"}, {70, "F"}, {71, "G"}, {72, "H"}, {73, "I"}, {74, "J"},
    {75, "K"}, {76, "L"}, {77, "M"}, {78, "N"}, {79, "O"}, {80, "P"}, {81, "Q"}, {82, "R"}, {83, "S"}, {84, "T"},
    {85, "U"}, {86, "V"}, {87, "W"}, {88, "X"}, {89, "Y"}, {90, "Z"},
    {96, "NUMPAD0"}, {97, "NUMPAD1"}, {98, "NUMPAD2"}, {99, "NUMPAD3"}, {100, "NUMPAD4"}, {101, "NUMPAD5"},
    {102, "NUMPAD6"}, {103, "NUMPAD7"}, {104, "NUMPAD8"}, {105, "NUMPAD9"}, {106, "MULTIPLY"}, {107, "ADD"},
    {108, "SEPARATOR"}, {109, "SUBTRACT"}, {110, "DECIMAL"}, {111, "DIVIDE"},
    {112, "F1"}, {113, "F2"}, {114, "F3"}, {115, "F4"}, {116, "F5"}, {117, "F6"}, {118, "F7"}, {119, "F8"},
    {120, "F9"}, {121, "F10"}, {122, "F11"}, {123, "F12"}, {124, "F13"}, {125, "F14"}, {126, "F15"},
    {127, "F16"}, {128, "F17"}, {129, "F18"}, {130, "F19"}, {131, "F20"}, {132, "F21"}, {133, "F22"},
    {134, "F23"}, {135, "F24"}, {144, "NUM_LOCK"}, {145, "SCROLL_LOCK"}, {160, "LEFT_SHIFT"},
    {161, "RIGHT_SHIFT"}, {162, "LEFT_CTRL"}, {163, "RIGHT_CTRL"}, {164, "LEFT_ALT"}, {165, "RIGHT_ALT"},
    {186, "SEMICOLON"}, {187, "PLUS"}, {188, "COMMA"}, {189, "MINUS"}, {190, "PERIOD"}, {191, "SLASH"},
    {192, "AT"}, {219, "LEFT_BRACKET"}, {220, "YEN"}, {221, "RIGHT_BRACKET"}, {222, "CARET"},
    {226, "BACKSLASH"},
};
// 7 pointer entries plus 117 keyboard entries. Adding or removing a key fails to compile until
// this count changes. The count also sets how far the generated numbers reach in Build.
static_assert(std::size(kKeys) == 7 + 117);

// Short aliases so that each table row fits on one line.
constexpr auto I = ValueType::kInteger;
constexpr auto R = ValueType::kReal;
constexpr auto S = ValueType::kString;

// Each row is aggregate-initialised as name, number, type, a count, a flag and a description. The
// count matches the index ranges the descriptions give: 16 for TIME's [0..15], 17 for ARG_INT's
// [1..16], 0 for rows without brackets. The numbers have gaps and need not be in order, because
// the sort at the end orders them.
std::vector<SystemVariable> Build() {
  std::vector<SystemVariable> v = {
      {"TIME", 0, I, 16, false, "local time: year, month, day, weekday, hour, minute, second, ms; [8..15] the same at start"},
      {"TIMER", 1, I, 5, false, "[0] the millisecond clock; [1..4] script timers 1..4"},
      {"OS_CODE", 2, I, 0, false, "operating-system code"},
      {"DIRECTX_VERSION", 3, I, 0, false, "graphics version code"},
      {"SOUND_AVAILABLE", 4, I, 0, false, "1 when sound is available"},
      {"MEMORY_TOTAL", 5, I, 0, false, "physical memory in bytes"},
      {"MEMORY_LOAD", 6, I, 0, false, "memory load in percent"},
      {"MEMORY_FREE", 7, I, 0, false, "available physical memory in bytes"},
      {"DATA_READ_ONLY", 9, I, 0, false, "1 when the data folder is not writable"},
      {"PI", 10, R, 0, false, "3.141592653589793"},
      {"DEBUG_MODE", 11, I, 0, false, "the title's debug setting"},
      {"ARGV", 12, S, 9, false, "command-line arguments; [0] the program"},
      {"ARGC", 13, I, 0, false, "number of command-line arguments"},
      {"DROPPED_FILE", 14, S, 1024, false, "names of dropped files"},
      {"DROPPED_COUNT", 15, I, 0, true, "number of dropped files"},
      {"LOOP_COUNT", 48, I, 0, false, "pass of the innermost LOOP (1 in the first pass)"},
      {"NINE_NINE_NINE", 49, I, 0, false, "999"},
      {"ARG_INT", 50, I, 17, false, "integer arguments [1..16] of the current GOSUB"},
      {"ARG_FLT", 51, R, 17, false, "real arguments [1..16]"},
      {"ARG_STR", 52, S, 17, false, "text arguments [1..16]"},
      {"ARG_GIVEN", 53, I, 17, false, "1 when argument [k] was given"},
      {"RET_INT", 54, I, 17, false, "integer values [1..16] of the last RETURN"},
      {"RET_FLT", 55, R, 17, false, "real values [1..16] of the last RETURN"},
      {"RET_STR", 56, S, 17, false, "text values [1..16] of the last RETURN"},
      {"RET_GIVEN", 57, I, 17, false, "1 when return value [k] was given"},
      {"TASK_INT", 58, I, 17, false, "integer task parameters [1..16]"},
      {"TASK_FLT", 59, R, 17, false, "real task parameters [1..16]"},
      {"TASK_STR", 60, S, 17, false, "text task parameters [1..16]"},
      {"GAME_FOLDER", 93, S, 0, false, "the game folder"},
      {"DATA_FOLDER", 94, S, 0, false, "the data folder"},
      {"SAVE_FOLDER", 95, S, 0, false, "the save folder"},
      {"APPDATA_FOLDER", 96, S, 0, false, "the user's application data folder"},
      {"DOCUMENTS_FOLDER", 97, S, 0, false, "the user's documents folder"},
      {"SCRIPT_VERSION", 98, I, 0, false, "480"},
      {"FRAME_COUNT", 99, I, 0, false, "frame counter"},
      {"PASS_COUNT", 100, I, 0, false, "script pass counter"},
      {"SCRIPT_TIMER", 101, I, 0, false, "script timer 1"},
      {"SAVE_LOCATION", 102, I, 0, false, "the save location 0..3"},
      {"EMOTE_MODE", 103, I, 0, false, "1 in E-mote mode"},
      {"SCREEN_BPP", 104, I, 0, false, "screen bits per pixel"},
      {"SCREEN_WIDTH", 105, I, 0, false, "screen width"},
      {"SCREEN_HEIGHT", 106, I, 0, false, "screen height"},
      {"REQUEST_MAXIMIZE", 107, I, 0, true, "maximize request (window index + 1)"},
      {"REQUEST_MINIMIZE", 108, I, 0, true, "minimize request (window index + 1)"},
      {"REQUEST_CLOSE", 109, I, 0, true, "close request"},
      {"REQUEST_CAPTION_CLICK", 110, I, 0, true, "caption double-click request (window index + 1)"},
      {"DISPLAY_SWITCH", 111, I, 0, false, "display switch of the settings file"},
      {"TEXT_BUFFER", 112, S, 0, true, "first text buffer of the text writer"},
      {"TEXT_BUFFER2", 113, S, 0, true, "second text buffer of the text writer"},
      {"SCRIPT_VALUE", 114, I, 0, false, "the value of the script table header"},
      {"TASK_NAME", 115, S, 0, false, "name of the current task"},
      {"TASK_COUNT", 116, I, 0, false, "number of children of the task root"},
      {"CHAR", 117, S, 256, false, "[n] a one-byte text of byte n"},
      {"LAYER_BASE", 118, S, 0, true, "layer base path"},
      {"SOUND_BASE", 119, S, 0, false, "sound base path"},
      {"TASK_BASE", 120, S, 0, false, "task base path"},
      {"MENU_BASE", 121, S, 0, true, "menu base path"},
      {"MENU_COMMAND", 122, I, 0, true, "the last menu command"},
      {"MOUSE_X", 123, I, 0, false, "mouse x in the main window"},
      {"MOUSE_X_0", 124, I, 0, false, "mouse x in game window 0"},
      {"MOUSE_X_1", 125, I, 0, false, "mouse x in game window 1"},
      {"MOUSE_X_2", 126, I, 0, false, "mouse x in game window 2"},
      {"MOUSE_X_3", 127, I, 0, false, "mouse x in game window 3"},
      {"MOUSE_Y", 128, I, 0, false, "mouse y in the main window"},
      {"MOUSE_Y_0", 129, I, 0, false, "mouse y in game window 0"},
      {"MOUSE_Y_1", 130, I, 0, false, "mouse y in game window 1"},
      {"MOUSE_Y_2", 131, I, 0, false, "mouse y in game window 2"},
      {"MOUSE_Y_3", 132, I, 0, false, "mouse y in game window 3"},
      {"KEY", 134, I, 1024, true, "hold counter of key index [k]"},
      {"LAST_KEY", 135, I, 0, true, "the last key pressed"},
      {"LAST_CLICK", 136, I, 0, true, "the last click kind (1 left, 2 right, 4 middle)"},
      {"JOY_UP", 266, I, 16, true, "hold counter of joystick [j] up"},
      {"JOY_DOWN", 267, I, 16, true, "hold counter of joystick [j] down"},
      {"JOY_LEFT", 268, I, 16, true, "hold counter of joystick [j] left"},
      {"JOY_RIGHT", 269, I, 16, true, "hold counter of joystick [j] right"},
      {"JOY_BUTTON", 270, I, 512, true, "hold counter of joystick j's button b + 1 at [32 * j + b]"},
      {"PRESS_JOY_UP", 400, I, 16, true, "presses of joystick [j] up"},
      {"PRESS_JOY_DOWN", 401, I, 16, true, "presses of joystick [j] down"},
      {"PRESS_JOY_LEFT", 402, I, 16, true, "presses of joystick [j] left"},
      {"PRESS_JOY_RIGHT", 403, I, 16, true, "presses of joystick [j] right"},
      {"PRESS_JOY_BUTTON", 404, I, 512, true, "presses of joystick j's button b + 1 at [32 * j + b]"},
      {"KEYCODE_JOY_UP", 533, I, 16, false, "key index of joystick [j] up"},
      {"KEYCODE_JOY_DOWN", 534, I, 16, false, "key index of joystick [j] down"},
      {"KEYCODE_JOY_LEFT", 535, I, 16, false, "key index of joystick [j] left"},
      {"KEYCODE_JOY_RIGHT", 536, I, 16, false, "key index of joystick [j] right"},
      {"KEYCODE_JOY_BUTTON", 537, I, 512, false, "key index of joystick j's button b + 1 at [32 * j + b]"},
  };
  // Numbers come from the key's position n in kKeys, not from its index. ENTER is at position 9
  // with index 13, giving KEY_ENTER 146, PRESS_ENTER 280 and KEYCODE_ENTER 414. With 124 keys the
  // three runs are 137..260, 271..394 and 405..528. They end below JOY_UP (266), PRESS_JOY_UP
  // (400) and KEYCODE_JOY_UP (533), so no number repeats.
  for (size_t n = 0; n < std::size(kKeys); ++n) {
    std::string key = kKeys[n].name;
    auto number = static_cast<uint16_t>(n);
    // These names differ from the array KEY (134), which is indexed by key index instead. The flag
    // is set for KEY_ and PRESS_ and clear for KEYCODE_, the same pattern as the joystick rows.
    v.push_back({"KEY_" + key, static_cast<uint16_t>(137 + number), I, 0, true, "hold counter of " + key});
    v.push_back({"PRESS_" + key, static_cast<uint16_t>(271 + number), I, 0, true, "presses of " + key});
    v.push_back({"KEYCODE_" + key, static_cast<uint16_t>(405 + number), I, 0, false, "key index of " + key});
  }
  // Every number in the table is distinct, so this ascending order is fully determined. Callers
  // always see the table by number.
  std::sort(v.begin(), v.end(), [](const SystemVariable& a, const SystemVariable& b) { return a.number < b.number; });
  return v;
}

}  // namespace

// The local static is built on the first call, and its initialisation is thread-safe under the
// language rules. The table never changes afterwards, so references and the pointers
// FindSystemVariable returns stay valid for the whole run.
const std::vector<SystemVariable>& SystemVariables() {
  static const std::vector<SystemVariable> table = Build();
  return table;
}

// A linear, case-sensitive scan that returns the first row whose name matches exactly, or nullptr
// when none does.
const SystemVariable* FindSystemVariable(std::string_view name) {
  for (const SystemVariable& v : SystemVariables()) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

// 256 bytes, where byte n is the index of the key at position n; for example, byte 9 is 13
// (ENTER). Bytes 124 to 255 stay 0, the same value as the ANY entry at position 0. The largest
// index is 226, so every index fits in a byte.
std::vector<uint8_t> KeyTable() {
  std::vector<uint8_t> table(256, 0);
  for (size_t n = 0; n < std::size(kKeys); ++n) table[n] = static_cast<uint8_t>(kKeys[n].index);
  return table;
}

}  // namespace korvasc
