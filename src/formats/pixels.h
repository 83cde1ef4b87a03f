// Facts about 32-bit pixels that layers and decoders share: bytes blue,
// green, red, alpha; rows top-down; not premultiplied.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvas {

inline constexpr int kMaxLayerSize = 8192;  // widest and tallest picture, in pixels

// Every fully transparent pixel is stored as this value, whatever its colour
// was: blends may then look at colour bytes without testing alpha first.
inline constexpr uint32_t kTransparentPixel = 0x00808080u;

// Rewrites every pixel whose alpha is 0 as kTransparentPixel.
void NormaliseTransparentPixels(uint8_t* bgra, size_t pixelCount);

}  // namespace korvas
