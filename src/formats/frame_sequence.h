// Frame sequences: still frames a layer shows one at a time.
//
// A sequence file holds JPEG frames, each a colour image with an optional
// greyscale image of its alpha, behind a header of offsets and lengths. All
// integers are int32 little-endian:
//
//   offset        meaning
//   0             "QSEQ" (the engine does not read it)
//   4             format version, 1 (the engine does not read it)
//   8             frame count c (1..65536)
//   12            1 when every frame has an alpha image, else 0
//   16, 20, 24    three values for the title (the tool writes the frame
//                 width, the frame height and a value of the author's)
//   28            0
//   32            c frame offsets from the start of the file
//   32 + 4c       c colour image lengths
//   32 + 8c       c alpha image lengths (0 without alpha)
//   ...           the images; a frame's alpha image follows its colour
//                 image directly
//
// Every byte of every image is stored XOR-ed with kSequencePattern[p % 16],
// p being the byte's position within its own image.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace korvas {

inline constexpr std::array<uint8_t, 16> kSequencePattern = {0x5A, 0xC3, 0x17, 0x8E, 0x21, 0xF4, 0x6B, 0x90,
                                                             0x3D, 0xA8, 0x52, 0xE7, 0x0C, 0xB1, 0x79, 0x46};
inline constexpr int32_t kMaxSequenceFrames = 65536;
inline constexpr size_t kSequenceHeaderBytes = 32;

struct SequenceFrame {
  uint32_t colourOffset = 0, colourLength = 0;
  uint32_t alphaOffset = 0, alphaLength = 0;
};

struct FrameSequence {
  std::vector<uint8_t> bytes;  // the whole file, images unscrambled
  bool hasAlpha = false;
  std::array<int32_t, 3> values{};
  std::vector<SequenceFrame> frames;

  std::span<const uint8_t> Colour(size_t frame) const {
    return {bytes.data() + frames[frame].colourOffset, frames[frame].colourLength};
  }
  std::span<const uint8_t> Alpha(size_t frame) const {
    return {bytes.data() + frames[frame].alphaOffset, frames[frame].alphaLength};
  }
};

// Adopts a file's bytes: checks the header and every image's range and
// unscrambles the images. False for a file the writer could not have made.
bool ReadFrameSequence(std::vector<uint8_t> bytes, FrameSequence& out);

// XORs an image with the pattern (scrambling and unscrambling alike).
void ScrambleSequenceImage(std::span<uint8_t> image);

struct SequenceInputFrame {
  std::vector<uint8_t> colour;  // a JPEG file
  std::vector<uint8_t> alpha;   // a greyscale JPEG file, or empty
};

// The bytes of a sequence file. Every frame must have an alpha image or
// none must.
std::vector<uint8_t> WriteFrameSequence(std::span<const SequenceInputFrame> frames, std::array<int32_t, 3> values);

}  // namespace korvas
