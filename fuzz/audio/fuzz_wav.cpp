// The WAV reader on any bytes, and the conversion of whatever compressed
// data it finds: an error code or PCM, never a read outside the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/media_codec.h"
#include "audio/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  korvas::WavInfo info;
  if (korvas::ReadWav(file, info) != 0) return 0;
  const std::span<const uint8_t> samples = file.subspan(info.dataOffset, info.dataSize);
  if (info.formatTag == korvas::kWavePcm) {
    volatile uint32_t sum = 0;
    for (uint8_t b : samples) sum = sum + b;
    return 0;
  }
  korvas::PcmFormat format;
  std::vector<uint8_t> pcm;
  if (korvas::ConvertWavToPcm(info, samples, format, pcm) == 0 && format.channels > 0) {
    volatile int16_t last = pcm.size() >= 2 ? static_cast<int16_t>(pcm[pcm.size() - 2] | pcm.back() << 8) : 0;
    (void)last;
  }
  return 0;
}
