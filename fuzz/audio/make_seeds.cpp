// Writes starting inputs for the sound fuzz targets into their corpus
// folders (random bytes alone almost never make an Ogg page or a RIFF
// header): a short Ogg Vorbis stream, and WAV files in PCM, µ-law and an
// ADPCM layout, made by the tests' sound fixtures.
//
// usage: make_seeds CORPUS_ROOT
#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/sound_fixtures.h"

namespace {

using korvas::test::Bytes;
using korvas::test::WavFormat;

Bytes Wav(uint16_t tag, uint16_t channels, uint16_t block, uint16_t bits, const Bytes& extra, const Bytes& data) {
  WavFormat format;
  format.tag = tag;
  format.channels = channels;
  format.sampleRate = 8000;
  format.blockAlign = block;
  format.bitsPerSample = bits;
  return korvas::test::MakeWav(format, data, extra, !extra.empty());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path root = argv[1];
  std::filesystem::create_directories(root / "fuzz_ogg");
  std::filesystem::create_directories(root / "fuzz_wav");
  const std::vector<int16_t> tone = korvas::test::Sine(1, 8000, 800, 255, 16384);
  korvas::test::WriteFile(root / "fuzz_ogg" / "seed.ogg", korvas::test::MakeOgg(tone, 1, 8000, 0.0f));
  Bytes pcm(200);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 13);
  korvas::test::WriteFile(root / "fuzz_wav" / "pcm.wav", Wav(1, 2, 4, 16, {}, pcm));
  korvas::test::WriteFile(root / "fuzz_wav" / "mulaw.wav", Wav(7, 1, 1, 8, {}, pcm));
  korvas::test::WriteFile(root / "fuzz_wav" / "ima.wav", Wav(0x11, 1, 100, 4, {0xC1, 0x00}, pcm));
  korvas::test::WriteFile(
      root / "fuzz_wav" / "msadpcm.wav",
      Wav(2, 1, 100, 4,
          {0xF4, 0x00, 7, 0, 0, 1, 0, 0, 0, 2, 0, 0xFF, 0, 0, 0, 0, 0xC0, 0, 0x40, 0, 0xF0, 0, 0, 0, 0xCC, 1, 0x30, 0xFF, 0x88, 1, 0x18, 0xFF},
          pcm));
  return 0;
}
