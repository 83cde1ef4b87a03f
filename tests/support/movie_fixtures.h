// Movie files for tests and benchmarks, encoded when they run with FFmpeg's
// own encoders: pictures from a callback (or bands of plain colour) and a
// sine tone, in any container FFmpeg writes ("vob" for an MPEG-2 program
// stream, "mpeg" for MPEG-1, "avi", "mp4", ...).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvas::test {

struct MovieSpec {
  std::string container = "vob";
  std::string videoCodec = "mpeg2video";
  std::string audioCodec = "mp2";  // empty: no sound stream
  int width = 64, height = 48;
  int fps = 25;
  int frames = 50;
  int bitRate = 2000000;  // 0: the encoder's own choice
  // Private options of the video encoder ("preset" = "veryfast" for libx264).
  std::vector<std::pair<std::string, std::string>> videoOptions;
  double toneHertz = 440.0;
  int toneAmplitude = 8000;
  // Paints frame `index` into `bgra` (width × height × 4, rows top-down).
  std::function<void(int index, std::vector<uint8_t>& bgra)> picture;
};

// Whole frames of one colour each: `frames` frames of 0xRRGGBB.
struct ColourBand {
  uint32_t rgb;
  int frames;
};
// Sets `spec.picture` and `spec.frames` for the bands, in order.
void UseColourBands(MovieSpec& spec, std::vector<ColourBand> bands);

// Writes the movie; false (with a reason) when FFmpeg refuses.
bool WriteMovie(const std::string& path, const MovieSpec& spec, std::string* error = nullptr);

}  // namespace korvas::test
