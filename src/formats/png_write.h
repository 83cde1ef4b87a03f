// Writing 32-bit BGRA pictures as PNG files (screenshots, exports, tools).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvas {

// Rows top-down, `stride` bytes apart. The alpha channel is written when
// `withAlpha`, else the picture is stored as RGB. False on failure.
bool WritePng(const std::string& path, const uint8_t* bgra, int width, int height, int stride, bool withAlpha);

// How a layer export asks for its PNG: 8-bit RGBA, no interlace, every
// row filter allowed, a zlib level 0..9 and a gamma of 1/2.2 recorded.
struct PngExportOptions {
  int compressionLevel = 5;
  bool recordGamma = true;
};

// The PNG file of an RGBA picture in memory; false on a library failure.
bool EncodePngRgba(std::vector<uint8_t>& out, const uint8_t* bgra, int width, int height, int stride,
                   const PngExportOptions& options);

}  // namespace korvas
