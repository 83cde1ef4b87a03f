// Ogg Vorbis streams opened from memory through the engine's callbacks, on
// any bytes: the checks the sound thread makes, reading, seeking back into
// the middle and reading again.
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/ogg_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvas::MemoryStream stream;
  stream.bytes = std::span<const uint8_t>(data, size);
  OggVorbis_File file;
  if (korvas::OpenOggMemory(file, stream) != 0) return 0;
  if (ov_seekable(&file) && ov_streams(&file) == 1 && ov_info(&file, -1)) {
    char buffer[4096];
    int bitstream = 0;
    long total = 0;
    for (int i = 0; i < 64; ++i) {
      const long n = ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &bitstream);
      if (n == 0) break;
      if (n > 0) total += n;
    }
    const ogg_int64_t samples = ov_pcm_total(&file, -1);
    if (samples > 0 && ov_pcm_seek(&file, samples / 2) == 0) {
      for (int i = 0; i < 8; ++i) {
        if (ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &bitstream) <= 0) break;
      }
    }
    ov_time_seek(&file, 0.0);
    (void)total;
  }
  ov_clear(&file);
  return 0;
}
