// The RIFF/WAVE reader: finds the format and the data of a WAV file in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvas {

inline constexpr uint16_t kWavePcm = 1;
inline constexpr uint16_t kWaveExtensible = 0xFFFE;

struct WavInfo {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t bytesPerSecond = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  // The bytes behind the 16 fixed bytes of the format chunk (a size word
  // and a codec's own data, or nothing).
  std::span<const uint8_t> formatExtra;
  size_t dataOffset = 0;
  size_t dataSize = 0;
};

// 0, or kWavCannotOpen, kWavNotRiff, kWavNotWave, kWavNoFormat, kWavNoData,
// kWavLayout (sound_failures.h). Never reads outside `file`.
int ReadWav(std::span<const uint8_t> file, WavInfo& info);

}  // namespace korvas
