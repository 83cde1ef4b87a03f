/*
 * Lets vorbisfile decode an Ogg stream held in a byte span. Four callbacks read, seek, tell and
 * close over a MemoryStream's cursor, and OpenOggMemory rewinds that cursor before it hands the
 * stream and the callbacks to ov_open_callbacks.
 */
#include "audio/ogg_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace korvas {
namespace {

size_t Read(void* out, size_t size, size_t count, void* source) {
  auto* s = static_cast<MemoryStream*>(source);
  if (size == 0 || count == 0 || s->position >= s->bytes.size()) return 0;
  // Only whole items are copied: with 10 bytes left and size 4, a count of 3 gives 2 items (8
  // bytes) and leaves the last 2 bytes.
  const size_t items = std::min(count, (s->bytes.size() - s->position) / size);
  std::memcpy(out, s->bytes.data() + s->position, items * size);
  s->position += items * size;
  return items;
}

int Seek(void* source, ogg_int64_t offset, int whence) {
  auto* s = static_cast<MemoryStream*>(source);
  const auto size = static_cast<ogg_int64_t>(s->bytes.size());
  ogg_int64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<ogg_int64_t>(s->position);
      break;
    case SEEK_END:
      base = size;
      break;
    default:
      return -1;
  }
  // The target must lie in 0..size, so seeking to exactly the end succeeds; a failed seek leaves
  // the position as it was.
  if (offset > size - base || offset < -base) return -1;
  s->position = static_cast<size_t>(base + offset);
  return 0;
}

int Close(void*) { return 0; }

long Tell(void* source) { return static_cast<long>(static_cast<MemoryStream*>(source)->position); }

}  // namespace

ov_callbacks MemoryStreamCallbacks() { return ov_callbacks{&Read, &Seek, &Close, &Tell}; }

int OpenOggMemory(OggVorbis_File& file, MemoryStream& stream) {
  stream.position = 0;
  return ov_open_callbacks(&stream, &file, nullptr, 0, MemoryStreamCallbacks());
}

}  // namespace korvas
