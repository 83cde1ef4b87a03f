#include "formats/qcg_writer.h"

#include <zlib.h>

#include <cstring>

#include "formats/image.h"

namespace korvas {
namespace {

constexpr size_t kHeaderSize = 56;

void PutU32(std::vector<uint8_t>& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Appends one zlib stream of `size` bytes; its packed size, or -1.
int64_t AppendStream(std::vector<uint8_t>& file, const uint8_t* data, size_t size) {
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
  std::memcpy(file.data(), "QCG", 4);
  PutU32(file, 4, static_cast<uint32_t>(width));
  PutU32(file, 8, static_cast<uint32_t>(height));
  PutU32(file, 16, static_cast<uint32_t>(storage));
  switch (storage) {
    case QcgStorage::kRaw:
      file.insert(file.end(), bgra, bgra + total);
      return true;
    case QcgStorage::kZlib: {
      const size_t size1 = stride * static_cast<size_t>(height / 2);
      const size_t size2 = total - size1;
      int64_t packed1 = AppendStream(file, bgra, size1);
      if (packed1 < 0) return false;
      int64_t packed2 = AppendStream(file, bgra + size1, size2);
      if (packed2 < 0) return false;
      PutU32(file, 32, static_cast<uint32_t>(size1));
      PutU32(file, 36, static_cast<uint32_t>(packed1));
      PutU32(file, 48, static_cast<uint32_t>(size2));
      PutU32(file, 52, static_cast<uint32_t>(packed2));
      return true;
    }
  }
  return false;
}

}  // namespace korvas
