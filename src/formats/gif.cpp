// GIF files (GIF87a and GIF89a), our own decoder.
//
//   header          6 bytes signature (not tested), then the logical screen:
//   6     2         screen width   (1..8192)
//   8     2         screen height  (1..8192)
//   10    1         flags: 0x80 global colour table, 0x07 its size (2^(n+1))
//   11    2         background colour, aspect (not read)
//   13    3×n       global colour table (red, green, blue)
//   LZW minimum code sizes run 2..8.
//   then blocks until the trailer 0x3B:
//   0x21 0xF9       graphic control: sub-block {packed, delay lo, hi, index};
//                   disposal = (packed >> 2) & 7, transparency = packed & 1;
//                   in force for every following image until the next one
//   0x21 0xFF       application: sub-block "NETSCAPE2.0" (or "ANIMEXTS1.0"),
//                   then {1, loop count lo, hi}
//   0x21 other      comment, plain text, others: sub-blocks skipped
//   0x2C            image: left, top, width, height (2 bytes each), flags
//                   (0x80 local colour table, 0x40 interlaced, 0x07 size),
//                   the local table, the LZW minimum code size, sub-blocks
//   sub-blocks      {length 1..255, bytes}..., ended by a length of 0
//
// Every image becomes a frame record with the palette it is drawn with (its
// local table, else the global one) and its colour indexes, clipped to the
// logical screen. The layer takes the screen size and shows the first frame
// at its position; the rest of the layer is transparent.
//
// The image data is variable-length LZW: codes of (minimum + 1) bits growing
// to 12, least significant bit first, a clear code 2^minimum and an end code
// one above it, a 4096-entry table that stops growing when full. A code past
// the table fails the file; data that ends early leaves the remaining
// indexes at 0, but data too short to fill its image whatever it held fails
// the file before anything is allocated.
#include <algorithm>
#include <cstring>
#include <new>

#include "formats/decoders.h"

namespace korvas {
namespace {

constexpr int kMaxCodes = 4096;

struct GraphicControl {
  int32_t disposal = 0;
  int32_t transparent = 0;
  int32_t delay = 0;
  int32_t transparentIndex = 0;
};

// Walks the sub-blocks starting at `pos`, handing each one to `take`;
// false when they run past the end of the file.
template <class Take>
bool ReadSubBlocks(const Bytes& file, size_t& pos, Take&& take) {
  for (;;) {
    if (!file.Has(pos, 1)) return false;
    size_t length = file.data[pos++];
    if (length == 0) return true;
    if (!file.Has(pos, length)) return false;
    take(file.data.subspan(pos, length));
    pos += length;
  }
}

// Feeds decoded indexes into a frame's rows, de-interlacing and clipping.
class FrameWriter {
 public:
  FrameWriter(GifFrame& frame, int fullWidth, int fullHeight, bool interlaced)
      : frame_(frame), fullWidth_(fullWidth), fullHeight_(fullHeight), interlaced_(interlaced) {
    remaining_ = static_cast<int64_t>(fullWidth) * fullHeight;
    row_ = 0;
    SkipEmptyPasses();
  }

  // Nothing left to decode, or nothing left that lands inside the frame.
  bool Done() const { return remaining_ <= 0 || (!interlaced_ && row_ >= frame_.height); }

  void Put(uint8_t index) {
    if (row_ < frame_.height && column_ < frame_.width) {
      frame_.indexes[static_cast<size_t>(row_) * frame_.width + column_] = index;
    }
    --remaining_;
    if (++column_ < fullWidth_) return;
    column_ = 0;
    if (!interlaced_) {
      ++row_;
      return;
    }
    row_ += kPassStep[pass_];
    SkipEmptyPasses();
  }

 private:
  static constexpr int kPassStart[4] = {0, 4, 2, 1};
  static constexpr int kPassStep[4] = {8, 8, 4, 2};

  void SkipEmptyPasses() {
    while (interlaced_ && row_ >= fullHeight_ && pass_ < 3) {
      ++pass_;
      row_ = kPassStart[pass_];
    }
  }

  GifFrame& frame_;
  int fullWidth_, fullHeight_;
  bool interlaced_;
  int64_t remaining_;
  int row_ = 0, column_ = 0, pass_ = 0;
};

// Decodes one image's LZW data; false on a bad code.
bool DecodeLzw(std::span<const uint8_t> data, int minimumSize, FrameWriter& out) {
  const int clear = 1 << minimumSize;
  const int end = clear + 1;
  uint16_t prefix[kMaxCodes];
  uint8_t suffix[kMaxCodes];
  uint8_t stack[kMaxCodes + 1];
  for (int i = 0; i < clear; ++i) suffix[i] = static_cast<uint8_t>(i);

  int width = minimumSize + 1;
  int next = clear + 2;
  int previous = -1;
  uint8_t first = 0;
  uint32_t bits = 0;
  int bitCount = 0;
  size_t pos = 0;
  while (!out.Done()) {
    while (bitCount < width && pos < data.size()) {
      bits |= static_cast<uint32_t>(data[pos++]) << bitCount;
      bitCount += 8;
    }
    if (bitCount < width) return true;  // the data ended early
    int code = static_cast<int>(bits & ((1u << width) - 1));
    bits >>= width;
    bitCount -= width;

    if (code == clear) {
      width = minimumSize + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) return true;
    if (previous < 0) {
      if (code > clear) return false;
      first = static_cast<uint8_t>(code);
      out.Put(first);
      previous = code;
      continue;
    }
    if (code > next || (code == next && next >= kMaxCodes)) return false;
    int in = code;
    int depth = 0;
    if (code == next) {
      stack[depth++] = first;
      code = previous;
    }
    while (code > end) {
      stack[depth++] = suffix[code];
      code = prefix[code];
    }
    first = static_cast<uint8_t>(code);
    stack[depth++] = first;
    while (depth > 0 && !out.Done()) out.Put(stack[--depth]);
    if (next < kMaxCodes) {
      prefix[next] = static_cast<uint16_t>(previous);
      suffix[next] = first;
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
    previous = in;
  }
  return true;
}

// The most indexes `bytes` of LZW data with codes of at least `width` bits
// can give: the k-th code after a clear gives at most k indexes, and no
// string is longer than the table.
uint64_t MostLzwOutput(size_t bytes, int width) {
  const uint64_t codes = static_cast<uint64_t>(bytes) * 8 / static_cast<uint64_t>(width);
  constexpr uint64_t kLongest = kMaxCodes;
  if (codes <= kLongest) return codes * (codes + 1) / 2;
  return kLongest * (kLongest + 1) / 2 + (codes - kLongest) * kLongest;
}

bool IsLoopingIdentifier(std::span<const uint8_t> id) {
  auto is = [&](const char* name) { return id.size() == 11 && std::memcmp(id.data(), name, 11) == 0; };
  return is("NETSCAPE2.0") || is("ANIMEXTS1.0");
}

using Palette = std::array<uint8_t, 768>;

// Reads a colour table of 2^(n+1) entries at `pos` into `palette`; false
// when it runs past the end of the file.
bool ReadPalette(const Bytes& file, size_t& pos, uint8_t sizeBits, Palette& palette) {
  const size_t bytes = size_t{3} << ((sizeBits & 7) + 1);
  if (!file.Has(pos, bytes)) return false;
  std::memcpy(palette.data(), file.data.data() + pos, bytes);
  pos += bytes;
  return true;
}

// The blocks behind the logical screen, read one at a time into frames,
// with what the extensions before an image have put in force.
struct GifReader {
  // `file` holds at least the 13 bytes of the header and the screen.
  GifReader(const Bytes& file, size_t frameBudget)
      : file(file), screenWidth(file.U16(6)), screenHeight(file.U16(8)), frameBudget(frameBudget) {}

  const Bytes& file;
  const int screenWidth, screenHeight;
  const size_t frameBudget;
  Palette globalPalette{};
  GraphicControl control;
  int32_t loopCount = 1;
  size_t frameBytes = 0;  // the indexes of all frames so far
  std::vector<uint8_t> lzw;

  // The extension behind an 0x21 at `pos`; false when the file is damaged.
  bool ReadExtension(size_t& pos) {
    if (!file.Has(pos, 1)) return false;
    const uint8_t label = file.data[pos++];
    int block = 0;
    bool looping = false;
    return ReadSubBlocks(file, pos, [&](std::span<const uint8_t> sub) {
      if (label == 0xF9 && block == 0 && sub.size() >= 4) {
        control.disposal = (sub[0] >> 2) & 7;
        control.transparent = sub[0] & 1;
        control.delay = sub[1] | sub[2] << 8;
        control.transparentIndex = sub[3];
      } else if (label == 0xFF && block == 0) {
        looping = IsLoopingIdentifier(sub);
      } else if (label == 0xFF && block == 1 && looping && sub.size() >= 3 && sub[0] == 1) {
        loopCount = sub[1] | sub[2] << 8;
      }
      ++block;
    });
  }

  // The image behind an 0x2C at `pos`, added to `frames` (clipped to the
  // screen and decoded) while the table has room; false when the file is
  // damaged or its frames pass the budget.
  bool ReadImage(size_t& pos, std::vector<GifFrame>& frames) {
    if (!file.Has(pos, 9)) return false;
    const int left = file.U16(pos), top = file.U16(pos + 2);
    const int width = file.U16(pos + 4), height = file.U16(pos + 6);
    const uint8_t flags = file.data[pos + 8];
    pos += 9;
    const Palette* palette = &globalPalette;
    Palette localPalette{};
    if (flags & 0x80) {
      if (!ReadPalette(file, pos, flags, localPalette)) return false;
      palette = &localPalette;
    }
    if (!file.Has(pos, 1)) return false;
    const int minimumSize = file.data[pos++];
    if (minimumSize < 2 || minimumSize > 8) return false;
    lzw.clear();
    auto keep = [&](std::span<const uint8_t> sub) { lzw.insert(lzw.end(), sub.begin(), sub.end()); };
    if (!ReadSubBlocks(file, pos, keep)) return false;
    if (frames.size() >= kMaxGifFrames) return true;  // the table is full: later images are dropped

    GifFrame& frame = frames.emplace_back();
    frame.left = left;
    frame.top = top;
    frame.width = left >= screenWidth ? 0 : std::min(width, screenWidth - left);
    frame.height = top >= screenHeight ? 0 : std::min(height, screenHeight - top);
    frame.disposal = control.disposal;
    frame.transparent = control.transparent;
    frame.delay = control.delay;
    frame.transparentIndex = control.transparentIndex;
    frame.loopCount = loopCount;
    frame.palette = *palette;
    size_t area = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    frameBytes += area;
    if (frameBytes > frameBudget) return false;
    if (area == 0) return true;
    // Data that cannot fill the image is a damaged file; it is refused
    // before the frame's indexes are allocated.
    if (MostLzwOutput(lzw.size(), minimumSize + 1) < static_cast<uint64_t>(width) * static_cast<uint64_t>(height)) {
      return false;
    }
    frame.indexes.assign(area, 0);
    FrameWriter writer(frame, width, height, (flags & 0x40) != 0);
    return DecodeLzw(lzw, minimumSize, writer);
  }
};

// Paints frame `f` into the screen's pixels (already transparent) at its
// position; its transparent index leaves pixels as they are.
void PaintFrame(const GifFrame& f, uint8_t* pixels, int screenWidth) {
  for (int y = 0; y < f.height; ++y) {
    uint8_t* dst = pixels + (static_cast<size_t>(f.top + y) * screenWidth + f.left) * 4;
    const uint8_t* src = f.indexes.data() + static_cast<size_t>(y) * f.width;
    for (int x = 0; x < f.width; ++x) {
      uint8_t index = src[x];
      if (f.transparent && index == f.transparentIndex) continue;  // stays transparent
      dst[x * 4 + 0] = f.palette[index * 3 + 2];
      dst[x * 4 + 1] = f.palette[index * 3 + 1];
      dst[x * 4 + 2] = f.palette[index * 3 + 0];
      dst[x * 4 + 3] = 0xFF;
    }
  }
}

}  // namespace

DecodeResult DecodeGif(std::span<const uint8_t> data, DecodedImage& image, size_t frameBudget, size_t screenBudget) {
  Bytes file{data};
  if (!file.Has(0, 13)) return Failure(kErrorGif);
  GifReader reader(file, frameBudget);
  const int screenWidth = reader.screenWidth, screenHeight = reader.screenHeight;
  if (!ImageSideOk(screenWidth) || !ImageSideOk(screenHeight)) return Failure(kErrorImageSize);
  if (static_cast<size_t>(screenWidth) * static_cast<size_t>(screenHeight) > screenBudget) return Failure(kErrorImageSize);
  const uint8_t screenFlags = data[10];
  size_t pos = 13;
  if ((screenFlags & 0x80) && !ReadPalette(file, pos, screenFlags, reader.globalPalette)) return Failure(kErrorGif);

  std::vector<GifFrame>& frames = image.gifFrames;
  frames.clear();
  try {
    for (;;) {
      if (!file.Has(pos, 1)) {
        // A file cut short after its last image still shows.
        if (frames.empty()) return Failure(kErrorGif);
        break;
      }
      const uint8_t introducer = data[pos++];
      if (introducer == 0x3B) {
        // A file without any image has nothing to show: damaged.
        if (frames.empty()) return Failure(kErrorGif);
        break;
      }
      const bool ok = introducer == 0x21   ? reader.ReadExtension(pos)
                      : introducer == 0x2C ? reader.ReadImage(pos, frames)
                                           : false;
      if (!ok) return Failure(kErrorGif);
    }
  } catch (const std::bad_alloc&) {
    return Failure(kErrorOutOfMemory);
  }

  // Every pixel is filled below: only the spare row needs clearing.
  if (ErrorNumber error = AllocateImage(image, screenWidth, screenHeight, Clear::kSpareOnly)) return Failure(error);
  uint8_t* pixels = image.pixels.data();
  FillPixels(pixels, static_cast<size_t>(screenWidth) * screenHeight, kTransparentPixel);
  image.hasAlpha = reader.control.transparent != 0;
  if (!frames.empty()) {
    if (frames.front().transparent) image.hasAlpha = true;
    PaintFrame(frames.front(), pixels, screenWidth);
  }
  return {};
}

}  // namespace korvas
