/*
 * Plays one movie through MoviePlayer, which owns a MovieDecoder and a worker thread. Every
 * kPassMs on a joined clock, the thread decodes ahead, converts due frames into reusable BGRA
 * buffers and tops up a looping sound buffer. Open must come before Start. Start sets the clock
 * origin, creates the sound buffer and launches the thread; Stop cancels the thread and joins it.
 * The frame step and the thread share ready_, free_, shown_, the frame size and the end figures
 * under lock_. After Start, only the thread touches the decoder and the sound-feeding counters.
 */
#include "audio/movie_player.h"

#include <algorithm>
#include <cmath>

namespace korvas {
namespace {

constexpr uint32_t kPassMs = 10;
// How far ahead of the present time the frames and the sound are kept.
constexpr int64_t kVideoLeadMs = 100;
// 44100 × 2 channels × 2 bytes / 4 = 44100 bytes, a quarter second of sound written ahead of the
// play cursor.
constexpr int64_t kSoundLeadBytes = int64_t{kMovieAudioRate} * kMovieAudioChannels * 2 / 4;  // 250 ms
// Counted in int16 values: 35280 values are 17640 stereo frames, or 400 ms.
constexpr size_t kSoundAheadSamples = size_t{kMovieAudioRate} * kMovieAudioChannels * 2 / 5;  // 400 ms
constexpr size_t kMaxReadyFrames = 12;
// Fewer frames wait when they are large (a rectangle far larger than the
// screen), but always two.
constexpr size_t kMaxReadyBytes = size_t{128} << 20;
constexpr size_t kMaxWaitingFrames = 16;
// Packets one pass may read, so that a stop is never kept waiting long.
constexpr int kMaxStepsPerPass = 4000;
constexpr int kMaxFrameSide = 8192;

}  // namespace

// Volume 128 gives trunc(4000 × log10 0.5) = -1204. Volume 512 gives +1204, which is clamped to 0.
int32_t MovieAttenuation(int64_t volume) {
  if (volume <= 0) return kSilentAttenuation;
  const double cut = std::trunc(4000.0 * std::log10(static_cast<double>(volume) / 256.0));
  return static_cast<int32_t>(std::clamp(cut, -10000.0, 0.0));
}

MoviePlayer::MoviePlayer() = default;

MoviePlayer::~MoviePlayer() { Stop(); }

bool MoviePlayer::Open(const std::string& path, Yuv420RowFn pictureRows) {
  decoder_.UsePictureRows(pictureRows);
  return decoder_.Open(path, &cancel_);
}

// startClock_ is set before the thread exists, so Now() counts from 0 at this call. The sound
// buffer holds one second. clock_ is joined before the thread starts because ThreadMain sleeps on
// it.
void MoviePlayer::Start(Platform& platform, SoundDevice* device, int32_t attenuation, int width, int height) {
  platform_ = &platform;
  startClock_ = platform.Milliseconds();
  SetFrameSize(width, height);
  if (device && decoder_.HasAudio()) {
    const PcmFormat format{kMovieAudioChannels, kMovieAudioRate, 16};
    sound_ = device->CreateBuffer(format, static_cast<uint32_t>(format.BytesPerSecond()));
    if (sound_) sound_->SetVolume(attenuation);
  }
  clock_ = platform.JoinClock();
  thread_ = std::thread([this] { ThreadMain(); });
}

// Setting cancel_ and cancelling the clock wake the thread from its sleep, so the join returns
// after at most one pass. A second call finds the thread already joined.
void MoviePlayer::Stop() {
  cancel_ = true;
  if (clock_) clock_->Cancel();
  if (thread_.joinable()) thread_.join();
  clock_.reset();
  if (sound_) sound_->Stop();
}

void MoviePlayer::SetAttenuation(int32_t hundredths) {
  if (sound_) sound_->SetVolume(hundredths);
}

void MoviePlayer::SetFrameSize(int width, int height) {
  std::lock_guard lock(lock_);
  frameWidth_ = std::clamp(width, 0, kMaxFrameSide);
  frameHeight_ = std::clamp(height, 0, kMaxFrameSide);
}

// Returns 0 until Start records the platform and the origin.
int64_t MoviePlayer::Now() const {
  if (!platform_) return 0;
  return static_cast<int32_t>(platform_->Milliseconds() - startClock_);
}

// With ready times 0, 40 and 80 at now 90, due is 3. Frame 80 becomes shown; frames 0 and 40 and
// the previously shown frame go to the free list, which is trimmed to 12 buffers. Returns null
// when no frame is due, and shown_ stays as it was.
MovieFrame* MoviePlayer::TakeFrame(int64_t now) {
  std::lock_guard lock(lock_);
  size_t due = 0;
  while (due < ready_.size() && ready_[due]->time <= now) ++due;
  if (due == 0) return nullptr;
  if (shown_) free_.push_back(std::move(shown_));
  shown_ = std::move(ready_[due - 1]);
  for (size_t i = 0; i + 1 < due; ++i) free_.push_back(std::move(ready_[i]));
  ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(due));
  if (free_.size() > kMaxReadyFrames) free_.resize(kMaxReadyFrames);
  return shown_.get();
}

bool MoviePlayer::Ended(int64_t now) {
  std::lock_guard lock(lock_);
  return decoded_ && now >= endTime_;
}

void MoviePlayer::ThreadMain() {
  while (!cancel_) {
    Pass();
    clock_->Sleep(kPassMs);
  }
}

void MoviePlayer::Pass() {
  DecodeAhead(Now());
  FeedSound();
}

// Takes a buffer from the free list under the lock but resizes it outside the lock. A reused
// vector of the same size keeps its storage, so it is not allocated again.
std::unique_ptr<MovieFrame> MoviePlayer::FreeFrame(int width, int height) {
  std::unique_ptr<MovieFrame> frame;
  {
    std::lock_guard lock(lock_);
    if (!free_.empty()) {
      frame = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!frame) frame = std::make_unique<MovieFrame>();
  frame->width = width;
  frame->height = height;
  frame->bgra.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  return frame;
}

void MoviePlayer::DecodeAhead(int64_t now) {
  // handedUntil starts just past the newest ready frame, so a pass that finds frames still queued
  // does not decode more video.
  int64_t handedUntil = 0;  // the end of the newest frame handed over
  {
    std::lock_guard lock(lock_);
    if (!ready_.empty()) handedUntil = ready_.back()->time + 1;
  }
  for (int steps = 0; !cancel_;) {
    // Hand over what is decoded: frames whose time is over are dropped
    // unconverted; the others are converted once.
    while (decoder_.WaitingFrames() > 0) {
      int width, height;
      size_t ready;
      {
        // The size is read under the lock for every frame, because the frame step may change it
        // between frames.
        std::lock_guard lock(lock_);
        width = frameWidth_;
        height = frameHeight_;
        ready = ready_.size();
      }
      const size_t frameBytes = std::max<size_t>(1, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
      // The queue limit shrinks as frames grow. A 1920×1080 frame takes 8294400 bytes, which
      // allows 16 frames, clamped to 12; an 8192×8192 frame allows 0, clamped to 2.
      if (ready >= std::clamp<size_t>(kMaxReadyBytes / frameBytes, 2, kMaxReadyFrames)) break;
      const int64_t time = decoder_.FrameTime();
      const int64_t end = decoder_.FrameEnd();
      handedUntil = std::max(handedUntil, end);
      // A frame whose end has already passed, or any frame while the size is zero, is dropped
      // without conversion.
      if (end <= now || width <= 0 || height <= 0) {
        decoder_.DropFrame();
        continue;
      }
      std::unique_ptr<MovieFrame> frame = FreeFrame(width, height);
      frame->time = time;
      // A failed conversion returns the buffer for reuse and skips the frame.
      if (!decoder_.ConvertFrame(frame->bgra.data(), width, height, width * 4)) {
        std::lock_guard lock(lock_);
        free_.push_back(std::move(frame));
        continue;
      }
      std::lock_guard lock(lock_);
      ready_.push_back(std::move(frame));
    }
    // Video is needed only when nothing waits and the handed frames end within 100 ms of now.
    // Sound is needed below 400 ms of PCM, but not while 16 frames wait, so decoding for sound
    // cannot pile up video.
    const bool needVideo = handedUntil <= now + kVideoLeadMs && decoder_.WaitingFrames() == 0;
    const bool needSound = sound_ && decoder_.Pcm().size() < kSoundAheadSamples &&
                           decoder_.WaitingFrames() < kMaxWaitingFrames;
    if (decoder_.Finished() || (!needVideo && !needSound) || steps++ >= kMaxStepsPerPass) break;
    decoder_.Step();
  }
  std::lock_guard lock(lock_);
  // decoded_ is true only once the decoder has finished and every frame has been handed over or
  // dropped, so Ended cannot report true before the last frame is queued.
  decoded_ = decoder_.Finished() && decoder_.WaitingFrames() == 0;
  endTime_ = decoder_.EndTime();
}

void MoviePlayer::FeedSound() {
  if (!sound_) {
    decoder_.ConsumePcm(decoder_.Pcm().size());  // nowhere to play it
    return;
  }
  const uint32_t size = sound_->Size();
  if (size == 0) return;
  const uint32_t cursor = sound_->PlayCursor();
  // The play cursor's advance since the last pass is added modulo the buffer size: a last cursor
  // of 170000 and a cursor of 6400 in a 176400-byte buffer add 12800. Before Play, the first pass
  // adds nothing.
  if (soundStarted_) played_ += (cursor + size - lastCursor_) % size;
  lastCursor_ = cursor;
  const int64_t target = played_ + kSoundLeadBytes;
  static constexpr uint8_t kSilence[4096] = {};
  while (written_ < target) {
    // room stops at the buffer's end, so a write never wraps, and & ~3u keeps whole 4-byte stereo
    // frames.
    const auto room = static_cast<uint32_t>(std::min<int64_t>(target - written_, size - writeOffset_)) & ~3u;
    if (room == 0) break;
    const std::vector<int16_t>& pcm = decoder_.Pcm();
    uint32_t n = 0;
    if (!pcm.empty()) {
      n = static_cast<uint32_t>(std::min<size_t>(room, pcm.size() * 2)) & ~3u;
      sound_->Write(writeOffset_, {reinterpret_cast<const uint8_t*>(pcm.data()), n});
      // n bytes are n / 2 int16 values.
      decoder_.ConsumePcm(n / 2);
    }
    if (n == 0) {
      // The movie's sound is over (or fell behind): silence, so that the
      // loop never plays old sound again.
      n = std::min<uint32_t>(room, sizeof kSilence);
      sound_->Write(writeOffset_, {kSilence, n});
    }
    writeOffset_ = (writeOffset_ + n) % size;
    written_ += n;
  }
  // Play starts only after the first fill, so the cursor begins on sound that has been written.
  if (!soundStarted_) {
    sound_->Play();
    soundStarted_ = true;
  }
}

}  // namespace korvas
