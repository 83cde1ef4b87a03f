// libFuzzer target: the frame-sequence reader, then the JPEG decoder on
// every frame it accepts. Offsets and lengths that point beyond the file
// must be refused, never followed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/decoders.h"
#include "formats/frame_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvas;
  FrameSequence sequence;
  if (!ReadFrameSequence(std::vector<uint8_t>(data, data + size), sequence)) return 0;
  for (size_t i = 0; i < sequence.frames.size() && i < 8; ++i) {
    DecodedImage image;
    DecodeJpeg(sequence.Colour(i), image);
    if (sequence.hasAlpha) DecodeJpeg(sequence.Alpha(i), image);
  }
  return 0;
}
