/*
 * Builds a .qcg file in memory: a zeroed 56-byte header with the magic, size and storage, then raw
 * pixels or two zlib streams whose sizes go into the header once both are packed.
 */
#include "formats/qcg_writer.h"

#include <zlib.h>

#include <cstring>

#include "base/byte_reader.h"
#include "formats/image.h"

namespace korvas {
namespace {

constexpr size_t kHeaderSize = 56;

// Appends one zlib stream of `size` bytes; its packed size, or -1.
int64_t AppendStream(std::vector<uint8_t>& file, const uint8_t* data, size_t size) {
  // compressBound is zlib's worst case, so the stream always fits; the vector is then cut to the
  // packed length.
  uLongf packed = compressBound(static_cast<uLong>(size));
  size_t at = file.size();
  file.resize(at + packed);
  if (compress2(file.data() + at, &packed, data, static_cast<uLong>(size), Z_BEST_COMPRESSION) != Z_OK) return -1;
  file.resize(at + packed);
  return static_cast<int64_t>(packed);
}

}  // namespace

bool EncodeQcg(const uint8_t* bgra, int width, int height, QcgStorage storage, std::vector<uint8_t>& file) {
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return false;
  const size_t stride = static_cast<size_t>(width) * 4;
  const size_t total = stride * static_cast<size_t>(height);
  file.assign(kHeaderSize, 0);
  // Four bytes are copied, so the string's terminating zero becomes the magic's fourth byte.
  std::memcpy(file.data(), "QCG", 4);
  StoreLe32(file.data() + 4, static_cast<uint32_t>(width));
  StoreLe32(file.data() + 8, static_cast<uint32_t>(height));
  StoreLe32(file.data() + 16, static_cast<uint32_t>(storage));
  switch (storage) {
    case QcgStorage::kRaw:
      file.insert(file.end(), bgra, bgra + total);
      return true;
    case QcgStorage::kZlib: {
      // Example: width 3, height 5 gives stride 12, part 1 rows 0..1 (24 bytes) and part 2 rows
      // 2..4 (36 bytes); height 1 leaves part 1 empty.
      const size_t size1 = stride * static_cast<size_t>(height / 2);
      const size_t size2 = total - size1;
      int64_t packed1 = AppendStream(file, bgra, size1);
      if (packed1 < 0) return false;
      int64_t packed2 = AppendStream(file, bgra + size1, size2);
      if (packed2 < 0) return false;
      StoreLe32(file.data() + 32, static_cast<uint32_t>(size1));
      StoreLe32(file.data() + 36, static_cast<uint32_t>(packed1));
      StoreLe32(file.data() + 48, static_cast<uint32_t>(size2));
      StoreLe32(file.data() + 52, static_cast<uint32_t>(packed2));
      return true;
    }
  }
  // Reached only for a storage value outside the enum.
  return false;
}

}  // namespace korvas
