/*
 * Turns SDL keys into the engine's virtual-key codes and SDL joystick axes into its 16-bit scale.
 * VirtualKeyOf tries three sources in order: the letter the keycode names, then the pad table when
 * Num Lock is off, then the position table kKeys. The kKeys column is chosen by the KeyLayout that
 * CurrentKeyLayout reports. Both tables are constant and searched linearly, so the first row with
 * a matching scancode decides.
 */
#include "platform/sdl/sdl_input.h"

#include <algorithm>

namespace korvas {
namespace {

// Every key the engine knows, by position: the code on a US keyboard and
// on a JIS one (they differ only for punctuation).
struct KeyRow {
  SDL_Scancode scancode;
  uint8_t us;
  uint8_t jis;
};

// Rows match on scancode alone. Letter rows serve only keys whose keycode is not a letter, since
// VirtualKeyOf returns earlier for a-z. Some scancodes share a value (RETURN and KP_ENTER,
// BACKSLASH and NONUSHASH), so the engine cannot tell them apart.
constexpr KeyRow kKeys[] = {
    {SDL_SCANCODE_BACKSPACE, 0x08, 0x08}, {SDL_SCANCODE_TAB, 0x09, 0x09},
    {SDL_SCANCODE_CLEAR, 0x0C, 0x0C},     {SDL_SCANCODE_RETURN, 0x0D, 0x0D},
    {SDL_SCANCODE_KP_ENTER, 0x0D, 0x0D},  {SDL_SCANCODE_PAUSE, 0x13, 0x13},
    {SDL_SCANCODE_CAPSLOCK, 0x14, 0x14},  {SDL_SCANCODE_ESCAPE, 0x1B, 0x1B},
    {SDL_SCANCODE_INTERNATIONAL4, 0x1C, 0x1C},  // 変換
    {SDL_SCANCODE_INTERNATIONAL5, 0x1D, 0x1D},  // 無変換
    {SDL_SCANCODE_SPACE, 0x20, 0x20},     {SDL_SCANCODE_PAGEUP, 0x21, 0x21},
    {SDL_SCANCODE_PAGEDOWN, 0x22, 0x22},  {SDL_SCANCODE_END, 0x23, 0x23},
    {SDL_SCANCODE_HOME, 0x24, 0x24},      {SDL_SCANCODE_LEFT, 0x25, 0x25},
    {SDL_SCANCODE_UP, 0x26, 0x26},        {SDL_SCANCODE_RIGHT, 0x27, 0x27},
    {SDL_SCANCODE_DOWN, 0x28, 0x28},      {SDL_SCANCODE_SELECT, 0x29, 0x29},
    {SDL_SCANCODE_EXECUTE, 0x2B, 0x2B},   {SDL_SCANCODE_PRINTSCREEN, 0x2C, 0x2C},
    {SDL_SCANCODE_INSERT, 0x2D, 0x2D},    {SDL_SCANCODE_DELETE, 0x2E, 0x2E},
    {SDL_SCANCODE_HELP, 0x2F, 0x2F},
    {SDL_SCANCODE_0, 0x30, 0x30}, {SDL_SCANCODE_1, 0x31, 0x31}, {SDL_SCANCODE_2, 0x32, 0x32},
    {SDL_SCANCODE_3, 0x33, 0x33}, {SDL_SCANCODE_4, 0x34, 0x34}, {SDL_SCANCODE_5, 0x35, 0x35},
    {SDL_SCANCODE_6, 0x36, 0x36}, {SDL_SCANCODE_7, 0x37, 0x37}, {SDL_SCANCODE_8, 0x38, 0x38},
    {SDL_SCANCODE_9, 0x39, 0x39},
    {SDL_SCANCODE_A, 'A', 'A'}, {SDL_SCANCODE_B, 'B', 'B'}, {SDL_SCANCODE_C, 'C', 'C'},
    {SDL_SCANCODE_D, 'D', 'D'}, {SDL_SCANCODE_E, 'E', 'E'}, {SDL_SCANCODE_F, 'F', 'F'},
    {SDL_SCANCODE_G, 'G', 'G'}, {SDL_SCANCODE_H, 'H', 'H'}, {SDL_SCANCODE_I, 'I', 'I'},
    {SDL_SCANCODE_J, 'J', 'J'}, {SDL_SCANCODE_K, 'K', 'K'}, {SDL_SCANCODE_L, 'L', 'L'},
    {SDL_SCANCODE_M, 'M', 'M'}, {SDL_SCANCODE_N, 'N', 'N'}, {SDL_SCANCODE_O, 'O', 'O'},
    {SDL_SCANCODE_P, 'P', 'P'}, {SDL_SCANCODE_Q, 'Q', 'Q'}, {SDL_SCANCODE_R, 'R', 'R'},
    {SDL_SCANCODE_S, 'S', 'S'}, {SDL_SCANCODE_T, 'T', 'T'}, {SDL_SCANCODE_U, 'U', 'U'},
    {SDL_SCANCODE_V, 'V', 'V'}, {SDL_SCANCODE_W, 'W', 'W'}, {SDL_SCANCODE_X, 'X', 'X'},
    {SDL_SCANCODE_Y, 'Y', 'Y'}, {SDL_SCANCODE_Z, 'Z', 'Z'},
    {SDL_SCANCODE_LGUI, 0x5B, 0x5B},      {SDL_SCANCODE_RGUI, 0x5C, 0x5C},
    {SDL_SCANCODE_APPLICATION, 0x5D, 0x5D}, {SDL_SCANCODE_SLEEP, 0x5F, 0x5F},
    {SDL_SCANCODE_KP_0, 0x60, 0x60}, {SDL_SCANCODE_KP_1, 0x61, 0x61}, {SDL_SCANCODE_KP_2, 0x62, 0x62},
    {SDL_SCANCODE_KP_3, 0x63, 0x63}, {SDL_SCANCODE_KP_4, 0x64, 0x64}, {SDL_SCANCODE_KP_5, 0x65, 0x65},
    {SDL_SCANCODE_KP_6, 0x66, 0x66}, {SDL_SCANCODE_KP_7, 0x67, 0x67}, {SDL_SCANCODE_KP_8, 0x68, 0x68},
    {SDL_SCANCODE_KP_9, 0x69, 0x69},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A, 0x6A}, {SDL_SCANCODE_KP_PLUS, 0x6B, 0x6B},
    {SDL_SCANCODE_KP_MINUS, 0x6D, 0x6D},    {SDL_SCANCODE_KP_PERIOD, 0x6E, 0x6E},
    {SDL_SCANCODE_KP_DIVIDE, 0x6F, 0x6F},
    {SDL_SCANCODE_F1, 0x70, 0x70},  {SDL_SCANCODE_F2, 0x71, 0x71},  {SDL_SCANCODE_F3, 0x72, 0x72},
    {SDL_SCANCODE_F4, 0x73, 0x73},  {SDL_SCANCODE_F5, 0x74, 0x74},  {SDL_SCANCODE_F6, 0x75, 0x75},
    {SDL_SCANCODE_F7, 0x76, 0x76},  {SDL_SCANCODE_F8, 0x77, 0x77},  {SDL_SCANCODE_F9, 0x78, 0x78},
    {SDL_SCANCODE_F10, 0x79, 0x79}, {SDL_SCANCODE_F11, 0x7A, 0x7A}, {SDL_SCANCODE_F12, 0x7B, 0x7B},
    {SDL_SCANCODE_F13, 0x7C, 0x7C}, {SDL_SCANCODE_F14, 0x7D, 0x7D}, {SDL_SCANCODE_F15, 0x7E, 0x7E},
    {SDL_SCANCODE_F16, 0x7F, 0x7F}, {SDL_SCANCODE_F17, 0x80, 0x80}, {SDL_SCANCODE_F18, 0x81, 0x81},
    {SDL_SCANCODE_F19, 0x82, 0x82}, {SDL_SCANCODE_F20, 0x83, 0x83}, {SDL_SCANCODE_F21, 0x84, 0x84},
    {SDL_SCANCODE_F22, 0x85, 0x85}, {SDL_SCANCODE_F23, 0x86, 0x86}, {SDL_SCANCODE_F24, 0x87, 0x87},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x90, 0x90}, {SDL_SCANCODE_SCROLLLOCK, 0x91, 0x91},
    {SDL_SCANCODE_LSHIFT, 0xA0, 0xA0}, {SDL_SCANCODE_RSHIFT, 0xA1, 0xA1},
    {SDL_SCANCODE_LCTRL, 0xA2, 0xA2},  {SDL_SCANCODE_RCTRL, 0xA3, 0xA3},
    {SDL_SCANCODE_LALT, 0xA4, 0xA4},   {SDL_SCANCODE_RALT, 0xA5, 0xA5},
    // Punctuation, by position. US: ; = , - . / ` [ \ ] '   JIS: ; : , - . / @ [ ] ^ ¥ ろ
    {SDL_SCANCODE_SEMICOLON, 0xBA, 0xBB},    {SDL_SCANCODE_APOSTROPHE, 0xDE, 0xBA},
    {SDL_SCANCODE_EQUALS, 0xBB, 0xDE},       {SDL_SCANCODE_COMMA, 0xBC, 0xBC},
    {SDL_SCANCODE_MINUS, 0xBD, 0xBD},        {SDL_SCANCODE_PERIOD, 0xBE, 0xBE},
    {SDL_SCANCODE_SLASH, 0xBF, 0xBF},        {SDL_SCANCODE_GRAVE, 0xC0, 0xF3},  // JIS: 半角/全角
    {SDL_SCANCODE_LEFTBRACKET, 0xDB, 0xC0},  {SDL_SCANCODE_RIGHTBRACKET, 0xDD, 0xDB},
    {SDL_SCANCODE_BACKSLASH, 0xDC, 0xDD},    {SDL_SCANCODE_NONUSHASH, 0xDC, 0xDD},
    {SDL_SCANCODE_INTERNATIONAL3, 0xDC, 0xDC},  // JIS ¥
    {SDL_SCANCODE_INTERNATIONAL1, 0xE2, 0xE2},  // JIS ろ
    {SDL_SCANCODE_NONUSBACKSLASH, 0xE2, 0xE2},
    {SDL_SCANCODE_INTERNATIONAL2, 0xF2, 0xF2},  // カタカナ/ひらがな
};

// The numeric pad without Num Lock: the cursor keys printed on it.
struct PadRow {
  SDL_Scancode scancode;
  uint8_t vk;
};
// Consulted only with Num Lock off, and before kKeys, so KP_0..KP_9 and KP_PERIOD take these
// values instead of their digit rows. The pad's operators and Enter are not listed and reach kKeys
// either way.
constexpr PadRow kPadWithoutNumLock[] = {
    {SDL_SCANCODE_KP_0, 0x2D}, {SDL_SCANCODE_KP_1, 0x23}, {SDL_SCANCODE_KP_2, 0x28},
    {SDL_SCANCODE_KP_3, 0x22}, {SDL_SCANCODE_KP_4, 0x25}, {SDL_SCANCODE_KP_5, 0x0C},
    {SDL_SCANCODE_KP_6, 0x27}, {SDL_SCANCODE_KP_7, 0x24}, {SDL_SCANCODE_KP_8, 0x26},
    {SDL_SCANCODE_KP_9, 0x21}, {SDL_SCANCODE_KP_PERIOD, 0x2E},
};

}  // namespace

// Asks SDL which keycode the current keymap puts on the LEFTBRACKET position; '@' there means JIS.
// It is computed anew on each call, so a layout switch shows at the next key event.
KeyLayout CurrentKeyLayout() {
  return SDL_GetKeyFromScancode(SDL_SCANCODE_LEFTBRACKET) == SDLK_AT ? KeyLayout::kJis : KeyLayout::kUs;
}

// For example, on an AZERTY keyboard the key at the Q position sends keycode 'a' and gives 'A',
// where its scancode row would give 'Q'. KP_4 gives the pad table's value with Num Lock off and
// kKeys' KP_4 row with it on. A scancode in neither table gives 0.
int VirtualKeyOf(SDL_Scancode scancode, SDL_Keycode keycode, KeyLayout layout, NumLock numLock) {
  if (keycode >= SDLK_a && keycode <= SDLK_z) return 'A' + (keycode - SDLK_a);
  if (numLock == NumLock::kOff) {
    for (const PadRow& row : kPadWithoutNumLock) {
      if (row.scancode == scancode) return row.vk;
    }
  }
  for (const KeyRow& row : kKeys) {
    if (row.scancode == scancode) return layout == KeyLayout::kJis ? row.jis : row.us;
  }
  return 0;
}

// Each half scaled to its side of the rest value, rounded, and never onto
// the rest value itself: there is no dead zone.
uint32_t JoystickAxisValue(int16_t position) {
  // The positive half maps 32767 SDL steps onto 32768 engine steps above 0x7FFF. The negative half
  // maps 32768 steps onto 32767 below it. Adding half the divisor rounds to nearest. Traces: 32767
  // gives 0x7FFF+32768 = 0xFFFF; -32768 gives 0x7FFF-32767 = 0; 1 gives (32768+16383)/32767 = 1,
  // so 0x8000; -1 gives 0x7FFE.
  const int64_t p = position;
  if (p == 0) return 0x7FFF;
  if (p > 0) return static_cast<uint32_t>(0x7FFF + std::max<int64_t>(1, (p * 32768 + 16383) / 32767));
  return static_cast<uint32_t>(0x7FFF - std::max<int64_t>(1, (-p * 32767 + 16384) / 32768));
}

}  // namespace korvas
