// A movie file through FFmpeg: demuxing, decoding, and the conversions the
// player needs, with no thread of its own.
//
// The decoder reads the file one packet at a time. Video frames wait in
// decoded form until the player either converts one (once, straight into
// the window's 32-bit BGRA at the size it is shown) or drops it because its
// time has already passed; sound is resampled at once into 16-bit stereo at
// the mixer's rate and waits as PCM. Times are milliseconds from the start
// of the movie.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/image_ops.h"

namespace korvas {

inline constexpr int kMovieAudioRate = 44100;
inline constexpr int kMovieAudioChannels = 2;

struct MovieDecoderState;

class MovieDecoder {
 public:
  MovieDecoder();
  ~MovieDecoder();
  MovieDecoder(const MovieDecoder&) = delete;
  MovieDecoder& operator=(const MovieDecoder&) = delete;

  // Opens `path` (UTF-8) with its first video stream and, when there is
  // one, its first sound stream. False when the file is not a movie, has no
  // video, or has no decoder for its video. Reading stops early once
  // `cancel` becomes true.
  bool Open(const std::string& path, const std::atomic<bool>* cancel = nullptr);
  bool HasAudio() const;
  int Width() const;   // the coded picture
  int Height() const;

  // Reads one packet and decodes it (at the end of the file, drains the
  // decoders once). False once everything is decoded.
  bool Step();
  bool Finished() const;

  // Decoded video frames waiting, oldest first.
  size_t WaitingFrames() const;
  // The time of the oldest waiting frame and the time it ends.
  int64_t FrameTime() const;
  int64_t FrameEnd() const;
  // Converts the oldest waiting frame into BGRA at width × height (opaque)
  // and drops it; false when the conversion fails. A 4:2:0 picture shown at
  // its own size goes through `rows` when given (the engine's image rows),
  // anything else through FFmpeg's converter, with the same matrix.
  bool ConvertFrame(uint8_t* bgra, int width, int height, int stride);
  void UsePictureRows(Yuv420RowFn rows);
  void DropFrame();

  // Resampled sound: interleaved stereo samples, oldest first.
  const std::vector<int16_t>& Pcm() const;
  void ConsumePcm(size_t samples);

  // The end of the movie as far as it has been decoded.
  int64_t EndTime() const;

 private:
  std::unique_ptr<MovieDecoderState> s_;
};

// The kind of a movie file by its first five bytes: 1 an MPEG-1 program
// stream, 2 an MPEG-2 one, 255 anything else.
int MovieStreamKind(const uint8_t* bytes, size_t size);

}  // namespace korvas
