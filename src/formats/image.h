// Image decoding: file bytes in, a layer's pixel buffer out.
//
// Every image a layer shows comes through here. The caller has located the
// file and read it whole; the decoder picked by the file's type code checks
// the bytes, sizes the buffer and fills it in the layer pixel format: 32-bit
// pixels, bytes blue, green, red, alpha, rows top-down, not premultiplied,
// the row stride exactly width × 4. The buffer is allocated the way layers
// keep theirs (one spare row plus four bytes), so the layer adopts it by
// moving the vector, never by copying.
//
// Two layers of calls:
//
//   DecodeImage      pure: bytes → DecodedImage + DecodeResult. No engine, no
//                    reporting; the fuzz targets and the image converter use
//                    it. The .qcg streams are unpacked through a runner the
//                    caller may give (two threads, or one after the other).
//   LoadImageBytes   the engine's loader (graphics/image_load.h): runs
//                    DecodeImage with the image workers, reports what failed
//                    (error by number with the file name, or the .qcg
//                    messages), and restarts the frame schedule after a
//                    successful load.
//
// Rules every decoder keeps:
//   - it reads only inside the bytes it was given; a file that promises more
//     than it holds fails with its format's error number;
//   - width and height are checked (1..8192) before anything is allocated;
//   - the finished buffer holds no pixel with alpha 0 other than 0x00808080
//     (transparent pixels are normalised, so they compress and compare alike);
//   - `hasAlpha` is set only where the format says the pixels carry alpha the
//     compositor must honour.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error_numbers.h"
#include "base/pixel_buffer.h"
#include "formats/pixels.h"
#include "base/file_types.h"

namespace korvas {

inline constexpr int kMaxImageSide = kMaxLayerSize;
inline constexpr size_t kMaxGifFrames = 8192;

// One image of a GIF file, clipped to the logical screen. The indexes are
// width × height bytes, rows top-down in display order (de-interlaced).
struct GifFrame {
  int32_t left = 0, top = 0, width = 0, height = 0;
  int32_t disposal = 0;          // disposal method of the graphic control block
  int32_t transparent = 0;       // 1: `transparentIndex` is see-through
  int32_t delay = 0;             // hundredths of a second
  int32_t transparentIndex = 0;
  int32_t loopCount = 1;         // of the looping extension; 0 = for ever
  std::array<uint8_t, 768> palette{};  // 256 × red, green, blue
  std::vector<uint8_t> indexes;
};

struct DecodedImage {
  int32_t width = 0, height = 0;
  // width × 4 × (height + 1) + 4 bytes; the image is the first
  // width × height × 4 of them, the rest is zero.
  PixelBuffer pixels;
  bool hasAlpha = false;
  std::vector<GifFrame> gifFrames;  // GIF only: every image of the file
  bool isEmoteModel = false;        // .psb: a 2 × 2 stand-in; the file goes to the E-mote bridge
};

// The plain messages of the .qcg decoder (not errors by number).
enum class ImageMessage : uint8_t {
  kNone,
  kFileCheck,      // "File Check Error."
  kUncompress1,    // "Uncompress Status Error 1."
  kUncompress2,    // "Uncompress Status Error 2."
};
const char* ImageMessageText(ImageMessage message);

struct DecodeResult {
  ErrorNumber error = kNoError;                // of a failure
  ImageMessage notice = ImageMessage::kNone;   // shown, then decoding went on
  ImageMessage failure = ImageMessage::kNone;  // a failure told by message, not by number
  bool ok() const { return error == kNoError && failure == ImageMessage::kNone; }
};

// Runs unpack(0) and unpack(1) (the two .qcg streams), possibly at the same
// time, and returns when both are done. Empty: one after the other.
using QcgStreamRunner = std::function<void(const std::function<void(int part)>& unpack)>;

struct DecodeOptions {
  QcgStreamRunner qcgRunner;
  // Bytes of GIF frame indexes one file may make; past it the file is
  // refused (a few bytes of file can claim thousands of screen-size frames).
  size_t gifFrameBudget = size_t{1} << 30;
  // Pixels a GIF's logical screen may have. Its pixels are not stored in
  // the file (only its frames are), so a file of a few bytes may declare
  // the largest picture: callers that decode untrusted files in bulk (the
  // fuzz targets) keep it small; the engine allows any picture size.
  size_t gifScreenBudget = size_t{kMaxImageSide} * kMaxImageSide;
};

// Decodes `bytes` of a file of type `type` (a FileType code) into `image` (replacing what it
// held). On failure `image` keeps whatever the decoder had set.
DecodeResult DecodeImage(std::span<const uint8_t> bytes, uint8_t type, DecodedImage& image,
                         const DecodeOptions& options = {});

// --- helpers the decoders share ---------------------------------------------

// What a new buffer starts with: every byte zero, or (for a decoder that
// writes every pixel) zero only in the spare row and bytes.
enum class Clear : uint8_t { kAll, kSpareOnly };
// Sizes `image` for width × height (both already checked). 0, or
// kErrorOutOfMemory.
ErrorNumber AllocateImage(DecodedImage& image, int width, int height, Clear clear = Clear::kAll);
// Every pixel whose alpha byte is 0 becomes 0x00808080.
enum class Normalise : uint8_t { kNo, kYes };
// Turns red, green, blue, alpha pixels into blue, green, red, alpha in
// place, normalising transparent pixels on the way when asked.
void SwapRedAndBlue(uint8_t* pixels, size_t pixelCount, Normalise normalise);
// Fills pixels with one 32-bit value.
void FillPixels(uint8_t* bgra, size_t pixelCount, uint32_t value);

}  // namespace korvas
