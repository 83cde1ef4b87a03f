// Small picture files for tests that load images through the engine: a
// 32-bit BMP keeps every byte it is given (the layer gets per-pixel alpha),
// a 24-bit BMP is opaque.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace korvas::testing {

// `pixels` holds width × height values 0xAARRGGBB, rows top-down.
inline void WriteBmp(const std::filesystem::path& path, int width, int height, const std::vector<uint32_t>& pixels,
                     int bitCount = 32) {
  const int bytesPerPixel = bitCount / 8;
  const int stride = (width * bytesPerPixel + 3) & ~3;
  const uint32_t dataSize = static_cast<uint32_t>(stride * height);
  std::vector<uint8_t> file;
  auto put = [&file](uint32_t v, int n) {
    for (int k = 0; k < n; ++k) file.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  file.push_back('B');
  file.push_back('M');
  put(54 + dataSize, 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(static_cast<uint32_t>(width), 4);
  put(static_cast<uint32_t>(height), 4);
  put(1, 2);
  put(static_cast<uint32_t>(bitCount), 2);
  put(0, 4);
  put(dataSize, 4);
  put(2835, 4);
  put(2835, 4);
  put(0, 4);
  put(0, 4);
  for (int y = height - 1; y >= 0; --y) {
    const size_t rowStart = file.size();
    for (int x = 0; x < width; ++x) put(pixels[static_cast<size_t>(y * width + x)], bytesPerPixel);
    file.resize(rowStart + static_cast<size_t>(stride), 0);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
}

// One colour all over.
inline void WriteFlatBmp(const std::filesystem::path& path, int width, int height, uint32_t pixel, int bitCount = 32) {
  WriteBmp(path, width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, pixel), bitCount);
}

}  // namespace korvas::testing
