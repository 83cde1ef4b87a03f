// One playing movie: a decoder on its own thread, a short queue of frames
// ready to present, and a looping buffer of the sound device for its sound.
//
// The thread wakes every few milliseconds on a clock joined to the engine's
// (`Platform::JoinClock`). Each pass it decodes until the queue holds the
// frames up to a little past the movie's present time and the sound is
// that far ahead too, converts each frame it keeps once (to BGRA at the size
// the frame step asked for) and skips the conversion of frames whose time
// is already over, then tops up the sound buffer behind the mixer's play
// cursor. With the headless virtual clock the passes fall at the same
// virtual moments on every run and the engine's sleep waits for each pass,
// so the frame the frame step finds at clock time T is always the movie's
// frame at T and the captured sound holds the movie's sound from its start.
//
// The frame step takes the newest frame whose time has come; the frames it
// passed over and the one it showed before go back to a free list, so that
// the pixel buffers are reused instead of allocated per frame. One mutex
// guards the queue, the free list and the figures the frame step reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/movie_decoder.h"
#include "platform/platform.h"

namespace korvas {

struct MovieFrame {
  std::vector<uint8_t> bgra;
  int width = 0, height = 0;
  int64_t time = 0;  // milliseconds from the movie's start
};

class MoviePlayer {
 public:
  MoviePlayer();
  ~MoviePlayer();
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  // Opens the movie (on the caller's thread); false when it cannot play.
  // Pictures shown at their own size are converted through `pictureRows`
  // (the engine's image rows; null leaves every picture to FFmpeg).
  bool Open(const std::string& path, Yuv420RowFn pictureRows);
  // Starts playing at the platform clock's present time: the thread joins
  // the clock, the sound (when `device` is given) starts at `attenuation`.
  // Frames are converted to `width` × `height` until SetFrameSize says else.
  void Start(Platform& platform, SoundDevice* device, int32_t attenuation, int width, int height);
  // Ends the thread and silences the sound; the frames already shown stay.
  void Stop();
  void SetAttenuation(int32_t hundredths);
  void SetFrameSize(int width, int height);

  // The movie's present time by the platform clock.
  int64_t Now() const;
  // The newest frame whose time has come, when it is not the one handed out
  // last; the caller owns it until the next call.
  MovieFrame* TakeFrame(int64_t now);
  // The frame handed out last (null before the first).
  MovieFrame* Shown() { return shown_.get(); }
  // Everything is decoded and the movie's end time has passed.
  bool Ended(int64_t now);

 private:
  void ThreadMain();
  void Pass();
  void DecodeAhead(int64_t now);
  void FeedSound();
  std::unique_ptr<MovieFrame> FreeFrame(int width, int height);

  MovieDecoder decoder_;
  std::atomic<bool> cancel_{false};
  Platform* platform_ = nullptr;
  uint32_t startClock_ = 0;
  std::thread thread_;
  std::unique_ptr<ThreadClock> clock_;
  std::unique_ptr<SoundBuffer> sound_;

  // Sound feeding (the thread's own).
  uint32_t lastCursor_ = 0;
  uint32_t writeOffset_ = 0;
  int64_t played_ = 0;
  int64_t written_ = 0;
  bool soundStarted_ = false;

  std::mutex lock_;  // guards everything below
  std::vector<std::unique_ptr<MovieFrame>> ready_;  // oldest first
  std::vector<std::unique_ptr<MovieFrame>> free_;
  std::unique_ptr<MovieFrame> shown_;
  int frameWidth_ = 0, frameHeight_ = 0;
  bool decoded_ = false;
  int64_t endTime_ = 0;
};

// The sound attenuation of a movie volume 0..256 in hundredths of a
// decibel: trunc(4000 log10(v / 256)), -10000 for 0, within -10000..0.
int32_t MovieAttenuation(int64_t volume);

}  // namespace korvas
