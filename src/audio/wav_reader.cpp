// WAV files, little-endian:
//
//   offset  size  content
//   0       4     "RIFF"
//   4       4     size of what follows (not trusted: the file's end wins)
//   8       4     "WAVE"
//   12      ...   chunks: 4-byte id, 4-byte size, the data, one pad byte
//                 when the size is odd
//
//   "fmt " chunk (at least 16 bytes):
//   0       2     format tag (1 PCM; anything else is converted at load time)
//   2       2     channels
//   4       4     samples per second
//   8       4     bytes per second
//   12      2     block alignment (bytes per frame)
//   14      2     bits per sample
//   16      ...   (other tags) a size word and the codec's own data
//
//   "data" chunk: the samples, whole frames.
//
// The first "fmt " and the first "data" chunk count, in whatever order they
// come. A format or data chunk that runs past the end of the file, a format
// without channels, rate or block alignment, and PCM whose block alignment
// does not match its channels and bits or whose data is not whole frames are
// layout errors.
#include "audio/wav_reader.h"

#include "audio/sound_failures.h"
#include "base/byte_reader.h"

namespace korvas {
namespace {

bool IdIs(std::span<const uint8_t> bytes, size_t at, const char (&id)[5]) {
  return at + 4 <= bytes.size() && bytes[at] == id[0] && bytes[at + 1] == id[1] && bytes[at + 2] == id[2] &&
         bytes[at + 3] == id[3];
}

}  // namespace

int ReadWav(std::span<const uint8_t> file, WavInfo& info) {
  info = WavInfo{};
  if (file.empty()) return kWavCannotOpen;
  if (file.size() < 12 || !IdIs(file, 0, "RIFF")) return kWavNotRiff;
  if (!IdIs(file, 8, "WAVE")) return kWavNotWave;
  const size_t riffEnd = std::min<size_t>(file.size(), 8 + static_cast<size_t>(LoadLe32(file.data() + 4)));

  bool haveFormat = false, haveData = false;
  std::span<const uint8_t> format;
  size_t at = 12;
  while (at + 8 <= riffEnd && !(haveFormat && haveData)) {
    const size_t size = LoadLe32(file.data() + at + 4);
    const size_t body = at + 8;
    const bool fits = size <= file.size() - body;
    if (IdIs(file, at, "fmt ") && !haveFormat) {
      if (!fits || size < 16) return kWavLayout;
      format = file.subspan(body, size);
      haveFormat = true;
    } else if (IdIs(file, at, "data") && !haveData) {
      if (!fits) return kWavLayout;
      info.dataOffset = body;
      info.dataSize = size;
      haveData = true;
    }
    if (!fits) break;
    at = body + size + (size & 1);
  }
  if (!haveFormat) return kWavNoFormat;
  if (!haveData) return kWavNoData;

  ByteReader in(format);
  info.formatTag = in.U16();
  info.channels = in.U16();
  info.sampleRate = in.U32();
  info.bytesPerSecond = in.U32();
  info.blockAlign = in.U16();
  info.bitsPerSample = in.U16();
  info.formatExtra = format.subspan(16);
  if (info.channels == 0 || info.sampleRate == 0 || info.blockAlign == 0) return kWavLayout;
  if (info.formatTag == kWavePcm) {
    if (info.bitsPerSample == 0 || info.bitsPerSample % 8 != 0 ||
        info.blockAlign != info.channels * (info.bitsPerSample / 8) || info.dataSize % info.blockAlign != 0) {
      return kWavLayout;
    }
  }
  return 0;
}

}  // namespace korvas
