// The SDL backend's key table and joystick scale, without a display.
#include "platform/sdl/sdl_input.h"

#include <gtest/gtest.h>

namespace korvas {
namespace {

TEST(SdlKeys, VirtualKeysByLetterAndByPosition) {
  struct Case {
    const char* what;
    // The physical key position, which stays the same whatever the layout.
    SDL_Scancode scancode;
    SDL_Keycode keycode;
    KeyLayout layout;
    NumLock numLock;
    // The expected virtual-key code; 0 means the key has no mapping.
    int vk;
  };
  // Short aliases keep each table row on one line.
  constexpr KeyLayout kUs = KeyLayout::kUs, kJis = KeyLayout::kJis;
  constexpr NumLock kOn = NumLock::kOn, kOff = NumLock::kOff;
  // The rows pin these rules. Letters follow the printed Latin letter (the AZERTY key at US Q
  // gives 'A') and fall back to the position when the key prints none. Digits go by position. The
  // layout picks the punctuation table, so one scancode gives 0xBA on US and 0xBB on JIS. With Num
  // Lock off, pad keys become navigation keys. Keys outside the table give 0.
  const Case cases[] = {
      {"a letter", SDL_SCANCODE_A, SDLK_a, kUs, kOn, 'A'},
      {"the key printing A where US has Q (AZERTY)", SDL_SCANCODE_Q, SDLK_a, kUs, kOn, 'A'},
      {"a letter key printing no Latin letter", SDL_SCANCODE_F, 0x430, kUs, kOn, 'F'},
      {"digits by position (AZERTY prints &)", SDL_SCANCODE_1, SDLK_AMPERSAND, kUs, kOn, '1'},
      {"F1", SDL_SCANCODE_F1, SDLK_F1, kUs, kOn, 0x70},
      {"F24", SDL_SCANCODE_F24, SDLK_F24, kUs, kOn, 0x87},
      {"numeric pad 0 with Num Lock", SDL_SCANCODE_KP_0, SDLK_KP_0, kUs, kOn, 0x60},
      {"numeric pad 0 without: Insert", SDL_SCANCODE_KP_0, SDLK_KP_0, kUs, kOff, 0x2D},
      {"numeric pad 8 without: Up", SDL_SCANCODE_KP_8, SDLK_KP_8, kUs, kOff, 0x26},
      {"numeric pad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, kUs, kOn, 0x0D},
      {"left shift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, kUs, kOn, 0xA0},
      {"right control", SDL_SCANCODE_RCTRL, SDLK_RCTRL, kUs, kOn, 0xA3},
      {"right alt", SDL_SCANCODE_RALT, SDLK_RALT, kUs, kOn, 0xA5},
      {"US [", SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, kUs, kOn, 0xDB},
      {"JIS @ right of P", SDL_SCANCODE_LEFTBRACKET, SDLK_AT, kJis, kOn, 0xC0},
      {"US ]", SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET, kUs, kOn, 0xDD},
      {"JIS [", SDL_SCANCODE_RIGHTBRACKET, SDLK_LEFTBRACKET, kJis, kOn, 0xDB},
      {"US ;", SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, kUs, kOn, 0xBA},
      {"JIS ;", SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, kJis, kOn, 0xBB},
      {"US '", SDL_SCANCODE_APOSTROPHE, SDLK_QUOTE, kUs, kOn, 0xDE},
      {"JIS :", SDL_SCANCODE_APOSTROPHE, SDLK_COLON, kJis, kOn, 0xBA},
      {"US =", SDL_SCANCODE_EQUALS, SDLK_EQUALS, kUs, kOn, 0xBB},
      {"JIS ^", SDL_SCANCODE_EQUALS, SDLK_CARET, kJis, kOn, 0xDE},
      {"US \\", SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH, kUs, kOn, 0xDC},
      {"JIS ]", SDL_SCANCODE_BACKSLASH, SDLK_RIGHTBRACKET, kJis, kOn, 0xDD},
      {"JIS yen", SDL_SCANCODE_INTERNATIONAL3, 0xA5, kJis, kOn, 0xDC},
      {"JIS ro", SDL_SCANCODE_INTERNATIONAL1, SDLK_BACKSLASH, kJis, kOn, 0xE2},
      {"US `", SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, kUs, kOn, 0xC0},
      {"a key the engine does not know", SDL_SCANCODE_AUDIOPLAY, SDLK_AUDIOPLAY, kUs, kOn, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VirtualKeyOf(c.scancode, c.keycode, c.layout, c.numLock), c.vk) << c.what;
  }
}

TEST(SdlJoystick, AxesOnTheEngineScaleWithoutDeadZone) {
  struct Case {
    int16_t position;
    uint32_t value;
  };
  // Positions map onto 0…0xFFFF with rest at 0x7FFF. One step either side already moves the value
  // (−1 → 0x7FFE, 1 → 0x8000). The halves are not mirror images: −16384 gives 0x3FFF but 16384
  // gives 0xC000.
  const Case cases[] = {{-32768, 0}, {-1, 0x7FFE}, {0, 0x7FFF}, {1, 0x8000}, {32767, 0xFFFF}, {-16384, 0x3FFF}, {16384, 0xC000}};
  for (const Case& c : cases) EXPECT_EQ(JoystickAxisValue(c.position), c.value) << c.position;
  // In order, and only the rest position at rest.
  for (int p = -32768; p < 32767; ++p) {
    const uint32_t here = JoystickAxisValue(static_cast<int16_t>(p));
    // The loop stops below 32767 so p + 1 still fits in int16_t. It checks every neighbouring pair
    // never decreases and that only position 0 gives 0x7FFF.
    ASSERT_LE(here, JoystickAxisValue(static_cast<int16_t>(p + 1))) << p;
    ASSERT_EQ(here == 0x7FFF, p == 0) << p;
  }
}

}  // namespace
}  // namespace korvas
