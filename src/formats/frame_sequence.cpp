// Frame sequence files (layout at the top of frame_sequence.h).
//
//   0   "QSEQ"     8  count     16 value1   24 value3    32 offsets[c]
//   4   version    12 alpha     20 value2   28 0         32+4c colour lengths[c]
//                                                        32+8c alpha lengths[c]
#include "formats/frame_sequence.h"

#include "base/byte_reader.h"

namespace korvas {
// Positions restart at 0 for each span, so each image must be passed as its own range; XOR-ing
// twice with the same pattern restores the bytes, which is why one function both scrambles and
// unscrambles.
void ScrambleSequenceImage(std::span<uint8_t> image) {
  for (size_t p = 0; p < image.size(); ++p) image[p] ^= kSequencePattern[p % kSequencePattern.size()];
}

// On a false return `out` may already hold the alpha flag, the values and partly filled frames.
// The bytes are moved into it only on success.
bool ReadFrameSequence(std::vector<uint8_t> bytes, FrameSequence& out) {
  const size_t size = bytes.size();
  if (size < kSequenceHeaderBytes) return false;
  const auto count = static_cast<int32_t>(LoadLe32(bytes.data() + 8));
  // The count is read as signed, so a stored value with its top bit set becomes negative and is
  // refused.
  if (count < 1 || count > kMaxSequenceFrames) return false;
  const size_t c = static_cast<size_t>(count);
  // Three tables of c int32 each follow the header; for c = 2 the file needs at least 32 + 24 = 56
  // bytes.
  if (size < kSequenceHeaderBytes + 12 * c) return false;
  out.hasAlpha = LoadLe32(bytes.data() + 12) == 1;
  for (size_t k = 0; k < 3; ++k) out.values[k] = static_cast<int32_t>(LoadLe32(bytes.data() + 16 + 4 * k));
  out.frames.assign(c, {});
  for (size_t i = 0; i < c; ++i) {
    SequenceFrame& f = out.frames[i];
    f.colourOffset = LoadLe32(bytes.data() + kSequenceHeaderBytes + 4 * i);
    f.colourLength = LoadLe32(bytes.data() + kSequenceHeaderBytes + 4 * (c + i));
    f.alphaLength = out.hasAlpha ? LoadLe32(bytes.data() + kSequenceHeaderBytes + 4 * (2 * c + i)) : 0;
    const uint64_t colourEnd = uint64_t{f.colourOffset} + f.colourLength;
    // The sum is taken in 64 bits, so an offset near 2^32 plus a length cannot wrap past the size
    // check. A colour image may not start inside the tables.
    if (f.colourOffset < kSequenceHeaderBytes + 12 * c || colourEnd > size) return false;
    // The alpha image's offset is not stored; it is taken to follow its colour image directly.
    f.alphaOffset = static_cast<uint32_t>(colourEnd);
    if (uint64_t{f.alphaOffset} + f.alphaLength > size) return false;
  }
  // Frames may share bytes only if a writer repeated an image; unscramble
  // each range once.
  std::vector<bool> done(size, false);
  // `done` is keyed on the start offset, so a range starting where an earlier one started is not
  // XOR-ed a second time. The length test comes first, so an empty range at the end of the file
  // never indexes `done`.
  auto unscramble = [&](uint32_t offset, uint32_t length) {
    if (length == 0 || done[offset]) return;
    ScrambleSequenceImage({bytes.data() + offset, length});
    done[offset] = true;
  };
  for (const SequenceFrame& f : out.frames) {
    unscramble(f.colourOffset, f.colourLength);
    unscramble(f.alphaOffset, f.alphaLength);
  }
  out.bytes = std::move(bytes);
  return true;
}

// Frame 0 decides whether alpha is written. The header and tables are zero-filled first, then each
// frame's images are appended. For one frame with a 100-byte colour image, the colour image sits
// at 44 and the alpha image at 144.
std::vector<uint8_t> WriteFrameSequence(std::span<const SequenceInputFrame> frames, std::array<int32_t, 3> values) {
  const size_t c = frames.size();
  const bool alpha = c > 0 && !frames[0].alpha.empty();
  std::vector<uint8_t> out(kSequenceHeaderBytes + 12 * c, 0);
  out[0] = 'Q';
  out[1] = 'S';
  out[2] = 'E';
  out[3] = 'Q';
  StoreLe32(out.data() + 4, 1);
  StoreLe32(out.data() + 8, static_cast<uint32_t>(c));
  StoreLe32(out.data() + 12, alpha ? 1 : 0);
  for (size_t k = 0; k < 3; ++k) StoreLe32(out.data() + 16 + 4 * k, static_cast<uint32_t>(values[k]));
  for (size_t i = 0; i < c; ++i) {
    // Recorded before this frame's images are appended, so it is exactly where the colour image
    // lands.
    StoreLe32(out.data() + kSequenceHeaderBytes + 4 * i, static_cast<uint32_t>(out.size()));
    StoreLe32(out.data() + kSequenceHeaderBytes + 4 * (c + i), static_cast<uint32_t>(frames[i].colour.size()));
    StoreLe32(out.data() + kSequenceHeaderBytes + 4 * (2 * c + i),
              static_cast<uint32_t>(alpha ? frames[i].alpha.size() : 0));
    // Without alpha the null entry is skipped, so only the colour image is appended.
    for (const std::vector<uint8_t>* image : {&frames[i].colour, alpha ? &frames[i].alpha : nullptr}) {
      if (!image) continue;
      const size_t at = out.size();
      out.insert(out.end(), image->begin(), image->end());
      // Scrambled in place after the copy, with positions counted from this image's own start.
      ScrambleSequenceImage({out.data() + at, image->size()});
    }
  }
  return out;
}

}  // namespace korvas
