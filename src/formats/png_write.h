// Writing 32-bit BGRA pictures as PNG files (screenshots, exports, tools).
#pragma once

#include <cstdint>
#include <string>

namespace korvas {

// Rows top-down, `stride` bytes apart. The alpha channel is written when
// `withAlpha`, else the picture is stored as RGB. False on failure.
bool WritePng(const std::string& path, const uint8_t* bgra, int width, int height, int stride, bool withAlpha);

}  // namespace korvas
