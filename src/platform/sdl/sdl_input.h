// What the SDL backend makes of keys and joystick axes, kept apart from the
// backend so that the tables can be tested without a display.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace korvas {

// Where the punctuation keys sit: on a JIS keyboard the keys right of P and
// L carry other characters than on a US one, and the engine's key codes
// follow the character the key prints at that place.
enum class KeyLayout : uint8_t { kUs, kJis };
enum class NumLock : uint8_t { kOff, kOn };

// The layout of the keyboard SDL reports now: JIS when the key right of P
// prints '@'.
KeyLayout CurrentKeyLayout();

// The engine's virtual-key code for a key, or 0 for a key the engine does
// not know. Letters follow the layout's letter (the key printing A is 'A');
// digits, function keys, the numeric pad, the left and right modifiers
// (0xA0..0xA5) and the punctuation keys go by position; the numeric pad
// without Num Lock gives the cursor keys it is labelled with.
int VirtualKeyOf(SDL_Scancode scancode, SDL_Keycode keycode, KeyLayout layout, NumLock numLock);

// An SDL axis position (-32768..32767, 0 at rest) on the engine's scale
// (0..0xFFFF, 0x7FFF at rest): both ends reach the end of the scale and
// every position off rest stays off rest.
uint32_t JoystickAxisValue(int16_t position);

}  // namespace korvas
