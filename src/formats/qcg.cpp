// .qcg files: the engine's own image format, little-endian.
//
//   offset  size  field
//   0       4     magic "QCG" and a zero byte
//   4       4     width  (int32, 1..8192)
//   8       4     height (int32, 1..8192)
//   12      4     not read (written as zero)
//   16      4     storage: 0 raw pixels, 1 two zlib streams
//   20      12    not read (written as zero)
//   32      4     unpacked size of part 1 (bytes)
//   36      4     packed size of stream 1
//   40      8     not read (written as zero)
//   48      4     unpacked size of part 2
//   52      4     packed size of stream 2
//   56      ...   storage 0: width × height × 4 bytes of pixels
//                 storage 1: stream 1, then stream 2 right behind it
//
// The pixels are in layer format (blue, green, red, alpha; rows top-down).
// With storage 1 they are cut in two: part 1 is the first (unpacked size 1)
// bytes, part 2 the rest; each is one zlib stream, so two image workers can
// unpack them at once. A .qcg image always carries alpha.
//
// A wrong magic is shown ("File Check Error.") and decoding goes on. A
// stream that fails, that would unpack past the pixels or to another size
// than its header says, that lies past the end of the file, or whose two
// parts do not make up the pixels, fails the load with "Uncompress Status
// Error 1." or "... 2."; a header or raw pixels cut short, or an unknown
// storage, with error 104010. Sizes are checked against the bytes present
// before the picture's buffer is allocated, so a damaged file costs what it
// weighs.

#include <cstring>
#include <vector>

#include "formats/decoders.h"
#include "formats/inflate.h"

namespace korvas {
namespace {

constexpr size_t kHeaderSize = 56;
constexpr uint8_t kMagic[4] = {'Q', 'C', 'G', 0};
// No zlib stream unpacks to more than about 1032 times its own length: a
// part that claims more is known to fail before anything is allocated.
constexpr uint64_t kMaxInflateRatio = 1032;

struct Part {
  uint64_t offset;      // into the pixels
  uint64_t size;        // unpacked
  uint64_t fileOffset;  // of the stream
  uint64_t packedSize;
};

}  // namespace

DecodeResult DecodeQcg(std::span<const uint8_t> data, DecodedImage& image, const QcgStreamRunner& runner) {
  Bytes file{data};
  DecodeResult result;
  if (!file.Has(0, kHeaderSize)) return Failure(kErrorFileRead);
  if (std::memcmp(data.data(), kMagic, 4) != 0) result.notice = ImageMessage::kFileCheck;
  const int32_t width = file.I32(4);
  const int32_t height = file.I32(8);
  const int32_t storage = file.I32(16);
  auto fail = [&](ErrorNumber error, ImageMessage failure = ImageMessage::kNone) {
    result.error = error;
    result.failure = failure;
    return result;
  };
  if (!ImageSideOk(width) || !ImageSideOk(height)) return fail(kErrorImageSize);
  const uint64_t total = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;

  if (storage == 0) {
    if (!file.Has(kHeaderSize, total)) return fail(kErrorFileRead);
    if (ErrorNumber error = AllocateImage(image, width, height, Clear::kSpareOnly)) return fail(error);
    image.hasAlpha = true;
    std::memcpy(image.pixels.data(), data.data() + kHeaderSize, total);
    NormaliseTransparentPixels(image.pixels.data(), total / 4);
    return result;
  }
  if (storage != 1) return fail(kErrorFileRead);

  const Part parts[2] = {
      {0, file.U32(32), kHeaderSize, file.U32(36)},
      {file.U32(32), file.U32(48), kHeaderSize + uint64_t{file.U32(36)}, file.U32(52)},
  };
  const ImageMessage messages[2] = {ImageMessage::kUncompress1, ImageMessage::kUncompress2};
  bool inside[2];
  for (int i = 0; i < 2; ++i) {
    const Part& p = parts[i];
    inside[i] = p.offset + p.size <= total && file.Has(p.fileOffset, p.packedSize) &&
                p.size <= p.packedSize * kMaxInflateRatio;
  }
  if (!inside[0]) return fail(kNoError, messages[0]);
  if (!inside[1] || parts[1].offset + parts[1].size != total) {
    // Part 2 cannot give the rest of the pixels; a failing stream 1 is
    // still told first. Part 1 is small here (its size is bounded by its
    // stream), so it is tried in a buffer of its own.
    std::vector<uint8_t> scratch(parts[0].size);
    const bool ok = InflateKnownSize(data.subspan(parts[0].fileOffset, parts[0].packedSize), scratch) ==
                    InflateStatus::kOk;
    return fail(kNoError, messages[ok ? 1 : 0]);
  }

  // The two parts cover every pixel (checked above), so a reused buffer is
  // not cleared first.
  if (ErrorNumber error = AllocateImage(image, width, height, Clear::kSpareOnly)) return fail(error);
  image.hasAlpha = true;
  uint8_t* pixels = image.pixels.data();
  bool unpacked[2] = {false, false};
  // Each part normalises the whole pixels inside it; part 2 also the
  // untouched tail behind it. A pixel cut by the part boundary is left to
  // the end.
  auto unpack = [&](int i) {
    const Part& p = parts[i];
    unpacked[i] = InflateKnownSize(data.subspan(p.fileOffset, p.packedSize), {pixels + p.offset, p.size}) ==
                  InflateStatus::kOk;
    uint64_t firstPixel = (p.offset + 3) / 4;
    uint64_t endPixel = i == 0 ? p.size / 4 : total / 4;
    if (unpacked[i] && endPixel > firstPixel) NormaliseTransparentPixels(pixels + firstPixel * 4, endPixel - firstPixel);
  };
  if (runner) {
    runner(unpack);
  } else {
    unpack(0);
    unpack(1);
  }
  for (int i = 0; i < 2; ++i) {
    if (!unpacked[i]) return fail(kNoError, messages[i]);
  }
  if (parts[1].offset % 4 != 0) NormaliseTransparentPixels(pixels + parts[1].offset / 4 * 4, 1);
  return result;
}

}  // namespace korvas
