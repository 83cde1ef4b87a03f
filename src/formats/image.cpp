// The decoder dispatch by file type and the helpers every decoder shares.
#include <cstring>
#include <new>
#include <utility>

#include "formats/decoders.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace korvas {
namespace {

// An E-mote model file: the layer becomes an empty 2 × 2 image, so that a
// title runs on without the plug-in; the bridge takes the file from there.
DecodeResult DecodePsb(DecodedImage& image) {
  // Four pixels are the 2 × 2 picture.
  if (ErrorNumber error = AllocateImage(image, 2, 2)) return Failure(error);
  FillPixels(image.pixels.data(), 4, kTransparentPixel);
  image.isEmoteModel = true;
  return {};
}

}  // namespace

// The final return covers values outside the enumeration.
const char* ImageMessageText(ImageMessage message) {
  switch (message) {
    case ImageMessage::kNone:
      return "";
    case ImageMessage::kFileCheck:
      return "File Check Error.";
    case ImageMessage::kUncompress1:
      return "Uncompress Status Error 1.";
    case ImageMessage::kUncompress2:
      return "Uncompress Status Error 2.";
  }
  return "";
}

// The flags and GIF frames are reset before dispatch, so a reused DecodedImage carries none from
// an earlier decode. Its pixels are left to each decoder's AllocateImage. A type byte naming none
// of the listed cases falls through to the unsupported-type failure.
DecodeResult DecodeImage(std::span<const uint8_t> bytes, uint8_t type, DecodedImage& image,
                         const DecodeOptions& options) {
  image.hasAlpha = false;
  image.isEmoteModel = false;
  image.gifFrames.clear();
  switch (static_cast<FileType>(type)) {
    case FileType::kBmp:
      return DecodeBmp(bytes, image);
    case FileType::kPng:
      return DecodePng(bytes, image);
    case FileType::kJpg:
      return DecodeJpeg(bytes, image);
    case FileType::kGif:
      return DecodeGif(bytes, image, options.gifFrameBudget, options.gifScreenBudget);
    case FileType::kPsd:
      return DecodePsd(bytes, image);
    case FileType::kQcg:
      return DecodeQcg(bytes, image, options.qcgRunner);
    case FileType::kPsb:
      return DecodePsb(image);
    case FileType::kOther:
    case FileType::kWav:
    case FileType::kOgg:
      break;
  }
  return Failure(kErrorUnsupportedType);
}

// The buffer holds the rows, one spare row and 4 more bytes; for width 3 and height 2 that is 24 +
// 12 + 4 = 40 bytes. The width and height are set only when allocation succeeds.
ErrorNumber AllocateImage(DecodedImage& image, int width, int height, Clear clear) {
  const size_t imageSize = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
  const size_t size = imageSize + static_cast<size_t>(width) * 4 + 4;
  try {
    // A buffer of another size is replaced rather than resized, so that no
    // old pixels are copied.
    if (image.pixels.size() == size) {
      // With Clear::kSpareOnly only the spare row and the trailing bytes are zeroed, because the
      // caller writes every pixel.
      size_t from = clear == Clear::kAll ? 0 : imageSize;
      std::memset(image.pixels.data() + from, 0, size - from);
    } else {
      // Swapping with an empty buffer first releases the old storage before the new size is
      // allocated.
      PixelBuffer().swap(image.pixels);
      image.pixels.resize(size);
    }
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  image.width = width;
  image.height = height;
  return kNoError;
}

// Any pixel whose alpha byte (byte 3) is 0 is replaced whole by kTransparentPixel. The vector
// paths take four pixels at a time, and the scalar loop handles the rest, or every pixel when
// neither path is built.
void NormaliseTransparentPixels(uint8_t* bgra, size_t pixelCount) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i grey = _mm_set1_epi32(static_cast<int>(kTransparentPixel));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= pixelCount; i += 4) {
    __m128i* p = reinterpret_cast<__m128i*>(bgra + i * 4);
    __m128i v = _mm_loadu_si128(p);
    // Each lane whose alpha is zero becomes all ones; the blend below takes grey there and keeps
    // the pixel elsewhere. Groups with no such lane are not stored.
    __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(v, alphaMask), zero);
    if (_mm_movemask_epi8(clear) == 0) continue;
    _mm_storeu_si128(p, _mm_or_si128(_mm_andnot_si128(clear, v), _mm_and_si128(clear, grey)));
  }
#elif defined(__aarch64__)
  const uint32x4_t grey = vdupq_n_u32(kTransparentPixel);
  for (; i + 4 <= pixelCount; i += 4) {
    const uint32x4_t v = vreinterpretq_u32_u8(vld1q_u8(bgra + i * 4));
    // Shifting right by 24 leaves only the alpha byte in each lane.
    const uint32x4_t clear = vceqq_u32(vshrq_n_u32(v, 24), vdupq_n_u32(0));
    if (vmaxvq_u32(clear) == 0) continue;
    vst1q_u8(bgra + i * 4, vreinterpretq_u8_u32(vbslq_u32(clear, grey, v)));
  }
#endif
  for (; i < pixelCount; ++i) {
    uint32_t v;
    std::memcpy(&v, bgra + i * 4, 4);
    if ((v >> 24) == 0) {
      v = kTransparentPixel;
      std::memcpy(bgra + i * 4, &v, 4);
    }
  }
}

// Bytes 0 and 2 of each pixel are swapped, and with Normalise::kYes fully transparent pixels
// become kTransparentPixel. Only SSE2 has a vector path; other hosts use the scalar loop.
void SwapRedAndBlue(uint8_t* pixels, size_t pixelCount, Normalise normalise) {
  size_t i = 0;
  const bool normalising = normalise == Normalise::kYes;
#if defined(__SSE2__)
  const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i greenAlpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i low = _mm_set1_epi32(0x000000FF);
  const __m128i grey = _mm_set1_epi32(static_cast<int>(kTransparentPixel));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= pixelCount; i += 4) {
    __m128i* p = reinterpret_cast<__m128i*>(pixels + i * 4);
    __m128i v = _mm_loadu_si128(p);
    __m128i red = _mm_and_si128(v, low);
    // Red moves from byte 0 to byte 2 and blue from byte 2 to byte 0; the mask keeps green and
    // alpha.
    __m128i blue = _mm_and_si128(_mm_srli_epi32(v, 16), low);
    __m128i out = _mm_or_si128(_mm_and_si128(v, greenAlpha), _mm_or_si128(blue, _mm_slli_epi32(red, 16)));
    if (normalising) {
      // The test reads alpha from the unswapped value, which the swap leaves unchanged.
      __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(v, alphaMask), zero);
      out = _mm_or_si128(_mm_andnot_si128(clear, out), _mm_and_si128(clear, grey));
    }
    _mm_storeu_si128(p, out);
  }
#endif
  for (; i < pixelCount; ++i) {
    uint8_t* q = pixels + i * 4;
    std::swap(q[0], q[2]);
    if (normalising && q[3] == 0) FillPixels(q, 1, kTransparentPixel);
  }
}

// The value is copied in host order, so on the little-endian host its low byte lands in byte 0 of
// each pixel.
void FillPixels(uint8_t* bgra, size_t pixelCount, uint32_t value) {
  for (size_t i = 0; i < pixelCount; ++i) std::memcpy(bgra + i * 4, &value, 4);
}

}  // namespace korvas
