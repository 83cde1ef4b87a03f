// Sound files for tests and benchmarks, made in memory: PCM WAV files,
// Ogg Vorbis files encoded with libvorbisenc (one stream, or two chained),
// vorbisfile's own decode of an Ogg file, and the WAV file the headless
// audio device writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace korvas::test {

using Bytes = std::vector<uint8_t>;

// A RIFF/WAVE file: a "fmt " chunk of `format` (16 bytes, then `formatExtra`
// when given, with its size word) and a "data" chunk.
struct WavFormat {
  uint16_t tag = 1;
  uint16_t channels = 2;
  uint32_t sampleRate = 44100;
  uint32_t bytesPerSecond = 0;  // 0: rate x block alignment
  uint16_t blockAlign = 0;      // 0: channels x bits / 8
  uint16_t bitsPerSample = 16;
};
Bytes MakeWav(const WavFormat& format, std::span<const uint8_t> data, std::span<const uint8_t> formatExtra = {},
              bool withExtraSize = false);
Bytes MakeWav16(int channels, int rate, std::span<const int16_t> samples);

// Interleaved samples whose values tell the frame they belong to: the left
// (or only) channel is 1 + frame % 32000, the right one 1 + frame / 32000.
// Never zero, so silence in a mix stands out.
std::vector<int16_t> CounterSignal(int channels, size_t frames);
// The frame a counter sample pair names.
inline int64_t CounterFrame(int16_t left, int16_t right) {
  return static_cast<int64_t>(right - 1) * 32000 + (left - 1);
}

// A sine of `hertz` at `amplitude`, interleaved, the same in every channel.
std::vector<int16_t> Sine(int channels, int rate, size_t frames, double hertz, double amplitude);

// An Ogg Vorbis file of the samples (quality -0.1 .. 1), one logical stream
// with serial number `serial`.
Bytes MakeOgg(std::span<const int16_t> samples, int channels, int rate, float quality = 0.3f, int serial = 1);
// vorbisfile's decode of a whole file: interleaved 16-bit samples.
std::vector<int16_t> DecodeOgg(std::span<const uint8_t> file, int* channels = nullptr, int* rate = nullptr);

struct CapturedAudio {
  int channels = 0;
  int sampleRate = 0;
  std::vector<int16_t> samples;  // interleaved
  size_t Frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
};
// Reads a 16-bit PCM WAV file (the headless device's capture).
CapturedAudio ReadCapturedWav(const std::filesystem::path& path);

void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace korvas::test
