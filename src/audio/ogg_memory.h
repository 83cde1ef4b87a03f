// Ogg Vorbis streams read from memory through vorbisfile's callbacks.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvas {

// The bytes of one open stream and the read position in them.
struct MemoryStream {
  std::span<const uint8_t> bytes;
  size_t position = 0;
};

// Read, seek from the start, the current position or the end, tell; closing
// does nothing (the bytes belong to the caller). A seek outside the bytes
// fails and leaves the position.
ov_callbacks MemoryStreamCallbacks();

// ov_open_callbacks on `stream`; vorbisfile's result (0 when open).
int OpenOggMemory(OggVorbis_File& file, MemoryStream& stream);

}  // namespace korvas
