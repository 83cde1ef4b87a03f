// Small image files for the tests: made in memory for the decoders, or
// written beside a title for the engine to load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/image.h"

namespace korvas::test {

using Bytes = std::vector<uint8_t>;

// One pixel of a decoded image as 0xAARRGGBB.
uint32_t PixelAt(const DecodedImage& image, int x, int y);

// A BMP file. `pixelBytes` are the rows as stored (bottom-up, padded);
// `palette` 0x00RRGGBB values.
struct BmpLayout {
  int32_t width = 2, height = 2;
  int bits = 24;
  uint32_t compression = 0;
  uint32_t coloursUsed = 0;
  uint32_t dataOffset = 0;  // 0: right behind header and palette
  std::vector<uint32_t> palette;
  Bytes pixelBytes;
};
Bytes MakeBmp(const BmpLayout& layout);

// A BMP file of `pixels`, width × height values 0xAARRGGBB, rows top-down:
// 32 bits per pixel keep every byte (a layer gets per-pixel alpha), 24 bits
// are opaque.
Bytes MakeBmp(int width, int height, const std::vector<uint32_t>& pixels, int bits = 32);
void WriteBmp(const std::filesystem::path& path, int width, int height, const std::vector<uint32_t>& pixels,
              int bits = 32);
// One colour all over.
void WriteFlatBmp(const std::filesystem::path& path, int width, int height, uint32_t pixel, int bits = 32);

// A PNG file from rows of raw samples as PNG stores them.
struct PngLayout {
  int width = 2, height = 2;
  int colourType = 6;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<uint8_t> palette;  // RGB triples
  std::vector<uint8_t> trns;     // palette alphas, or the grey/RGB key as 16-bit big-endian samples
  double gamma = 0.0;            // 0: no gamma chunk
  Bytes samples;                 // rows of packed samples, top-down
};
Bytes MakePng(const PngLayout& layout);

// A baseline JPEG of `components` (1 or 3) from interleaved 8-bit samples.
Bytes MakeJpeg(int width, int height, int components, const Bytes& samples, int quality = 95);

// GIF building blocks.
Bytes GifLzw(const Bytes& indexes, int minimumCodeSize);
struct GifImage {
  int left = 0, top = 0, width = 1, height = 1;
  bool interlaced = false;
  std::vector<uint8_t> localPalette;  // RGB triples; empty: none
  Bytes indexes;                      // in display order; interlaced files are reordered here
  bool control = false;               // put a graphic control block before the image
  int disposal = 0, delay = 0, transparentIndex = -1;
};
struct GifLayout {
  int screenWidth = 4, screenHeight = 4;
  std::vector<uint8_t> globalPalette;  // RGB triples (a power of two count)
  int loopCount = -1;                  // -1: no looping extension
  std::vector<GifImage> images;
};
Bytes MakeGif(const GifLayout& layout);

// A .qcg file from BGRA pixels.
Bytes MakeQcg(int width, int height, const Bytes& bgra, bool zlib);

// BGRA pixels of a small picture with a few see-through pixels of varied
// colour (alpha 0 with non-zero colour bytes).
Bytes TestPicture(int width, int height);

std::string TempPath(const std::string& name);

}  // namespace korvas::test
