/*
 * Mixes looping PCM voices into one 16-bit output stream. Each MixerBuffer owns a Voice, adds it
 * to the shared MixerCore's list when built and removes it when destroyed. AudioMixer::Mix walks
 * that list once per block and sends each playing voice to a MixVoice instance chosen by depth and
 * channel count. The results are summed in 32-bit stereo and then clipped. Buffer calls and Mix
 * all hold the core's one mutex, and OpenMixerDevice connects Mix to the platform's audio
 * callback.
 */
#include "platform/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace korvas {

namespace {

constexpr uint32_t kMinFrequency = 100;
constexpr uint32_t kMaxFrequency = 200000;
// A Q16 gain of 1.0, which AttenuationGain returns for 0 and above.
constexpr int32_t kUnityGain = 1 << 16;

struct Voice {
  PcmFormat format;
  std::vector<uint8_t> data;
  uint32_t frames = 0;
  bool playing = false;
  // The high 32 bits are the frame index and the low 32 bits the fraction toward the next frame.
  uint64_t position = 0;  // 32.32 frames
  // A 22050 Hz voice on a 44100 Hz output steps 0x80000000, half a frame per output frame.
  uint64_t step = 0;      // 32.32 frames per output frame
  uint32_t frequency = 0;
  int32_t volume = 0;
  int32_t pan = 0;
  int32_t gainLeft = kUnityGain;
  int32_t gainRight = kUnityGain;
};

}  // namespace

struct MixerCore {
  std::mutex lock;
  int outputRate = 44100;
  int outputChannels = 2;
  // Raw pointers to voices owned by their MixerBuffers, which add and remove themselves under the
  // lock.
  std::vector<Voice*> voices;
  std::vector<int32_t> accumulator;  // stereo frames of the block being mixed
};

namespace {

uint64_t StepFor(uint32_t frequency, int outputRate) {
  // A frequency of 44100 on a 44100 output gives exactly 1 << 32, which the fast path in MixVoice
  // relies on.
  return (static_cast<uint64_t>(frequency) << 32) / static_cast<uint64_t>(outputRate);
}

void UpdateGains(Voice& v) {
  // Pan cuts one side only: volume -500 with pan 300 gives left -800 and right -500.
  const int32_t left = v.volume + (v.pan > 0 ? -v.pan : 0);
  const int32_t right = v.volume + (v.pan < 0 ? v.pan : 0);
  v.gainLeft = AttenuationGain(left);
  v.gainRight = AttenuationGain(right);
}

template <int Bits>
inline int32_t SampleAt(const uint8_t* data, size_t index) {
  if constexpr (Bits == 8) {
    // 8-bit samples are unsigned around 128; centring and shifting puts them in 16-bit range, so
    // 255 becomes 32512.
    return (static_cast<int32_t>(data[index]) - 128) << 8;
  } else {
    return static_cast<int16_t>(static_cast<uint16_t>(data[index * 2] | (data[index * 2 + 1] << 8)));
  }
}

// Adds `frames` output frames of one voice to the stereo accumulator.
template <int Bits, int Channels>
void MixVoice(Voice& v, int32_t* acc, size_t frames) {
  const uint8_t* data = v.data.data();
  const uint32_t count = v.frames;
  const uint64_t wrap = static_cast<uint64_t>(count) << 32;
  uint64_t pos = v.position;
  const uint64_t step = v.step;
  const int64_t gainLeft = v.gainLeft;
  const int64_t gainRight = v.gainRight;
  // Needs a step of exactly one frame and a whole-frame position; samples are then taken without
  // interpolation.
  if (step == (uint64_t{1} << 32) && (pos & 0xFFFFFFFFu) == 0) {
    // At the device rate every output frame is one source frame.
    uint32_t index = static_cast<uint32_t>(pos >> 32);
    for (size_t i = 0; i < frames; ++i) {
      const int32_t l = SampleAt<Bits>(data, static_cast<size_t>(index) * Channels);
      const int32_t r = Channels == 2 ? SampleAt<Bits>(data, static_cast<size_t>(index) * Channels + 1) : l;
      acc[2 * i] += static_cast<int32_t>((l * gainLeft) >> 16);
      acc[2 * i + 1] += static_cast<int32_t>((r * gainRight) >> 16);
      if (++index == count) index = 0;
    }
    v.position = static_cast<uint64_t>(index) << 32;
    return;
  }
  for (size_t i = 0; i < frames; ++i) {
    const uint32_t index = static_cast<uint32_t>(pos >> 32);
    // The last frame interpolates toward frame 0, since the buffer loops.
    const uint32_t next = index + 1 == count ? 0 : index + 1;
    // The fraction is cut to 15 bits so that (l1 - l0) * frac, at most 65535 * 32767, stays within
    // int32. A half-way position gives frac 16384 and the midpoint of the two samples.
    const int32_t frac = static_cast<int32_t>((pos & 0xFFFFFFFFu) >> 17);  // 15 bits
    const int32_t l0 = SampleAt<Bits>(data, static_cast<size_t>(index) * Channels);
    const int32_t l1 = SampleAt<Bits>(data, static_cast<size_t>(next) * Channels);
    const int32_t l = l0 + (((l1 - l0) * frac) >> 15);
    int32_t r = l;
    if constexpr (Channels == 2) {
      const int32_t r0 = SampleAt<Bits>(data, static_cast<size_t>(index) * 2 + 1);
      const int32_t r1 = SampleAt<Bits>(data, static_cast<size_t>(next) * 2 + 1);
      r = r0 + (((r1 - r0) * frac) >> 15);
    }
    acc[2 * i] += static_cast<int32_t>((l * gainLeft) >> 16);
    acc[2 * i + 1] += static_cast<int32_t>((r * gainRight) >> 16);
    // Wrapping subtracts the buffer length as often as needed, since a large step can pass a short
    // buffer more than once per output frame.
    pos += step;
    while (pos >= wrap) pos -= wrap;
  }
  v.position = pos;
}

using MixFunction = void (*)(Voice&, int32_t*, size_t);

MixFunction MixerFor(const PcmFormat& f) {
  // Any depth but 8 takes the 16-bit path; CreateBuffer admits only 8 and 16.
  if (f.bitsPerSample == 8) return f.channels == 1 ? &MixVoice<8, 1> : &MixVoice<8, 2>;
  return f.channels == 1 ? &MixVoice<16, 1> : &MixVoice<16, 2>;
}

class MixerBuffer final : public SoundBuffer {
 public:
  MixerBuffer(std::shared_ptr<MixerCore> core, const PcmFormat& format, uint32_t bytes) : core_(std::move(core)) {
    voice_.format = format;
    // Fills the buffer with silence: 0x80 is the zero level of unsigned 8-bit samples, 0 that of
    // 16-bit samples.
    voice_.data.assign(bytes, format.bitsPerSample == 8 ? 0x80 : 0);
    voice_.frames = bytes / static_cast<uint32_t>(format.BlockAlign());
    voice_.frequency = static_cast<uint32_t>(format.sampleRate);
    voice_.step = StepFor(voice_.frequency, core_->outputRate);
    std::lock_guard guard(core_->lock);
    core_->voices.push_back(&voice_);
  }
  ~MixerBuffer() override {
    std::lock_guard guard(core_->lock);
    auto& voices = core_->voices;
    // Removing the voice under the lock keeps Mix from reaching a voice whose buffer is gone.
    voices.erase(std::remove(voices.begin(), voices.end(), &voice_), voices.end());
  }

  uint32_t Size() const override { return static_cast<uint32_t>(voice_.data.size()); }

  uint32_t PlayCursor() override {
    std::lock_guard guard(core_->lock);
    // Gives the byte offset of the whole frame under the position; frame 1000 with a 4-byte block
    // gives 4000.
    return static_cast<uint32_t>(voice_.position >> 32) * static_cast<uint32_t>(voice_.format.BlockAlign());
  }

  bool Write(uint32_t offset, std::span<const uint8_t> bytes) override {
    std::lock_guard guard(core_->lock);
    return Copy(offset, bytes.size(), [&](size_t at, size_t from, size_t n) {
      std::memcpy(voice_.data.data() + at, bytes.data() + from, n);
    });
  }

  bool Read(uint32_t offset, std::span<uint8_t> out) override {
    std::lock_guard guard(core_->lock);
    return Copy(offset, out.size(), [&](size_t at, size_t from, size_t n) {
      std::memcpy(out.data() + from, voice_.data.data() + at, n);
    });
  }

  void Play() override {
    std::lock_guard guard(core_->lock);
    voice_.playing = true;
  }
  void Stop() override {
    std::lock_guard guard(core_->lock);
    voice_.playing = false;
  }
  void SetVolume(int32_t hundredths) override {
    std::lock_guard guard(core_->lock);
    voice_.volume = std::clamp(hundredths, kSilentAttenuation, 0);
    UpdateGains(voice_);
  }
  void SetPan(int32_t hundredths) override {
    std::lock_guard guard(core_->lock);
    voice_.pan = std::clamp(hundredths, kSilentAttenuation, -kSilentAttenuation);
    UpdateGains(voice_);
  }
  void SetFrequency(uint32_t hertz) override {
    std::lock_guard guard(core_->lock);
    // Zero restores the buffer's own sample rate.
    if (hertz == 0) hertz = static_cast<uint32_t>(voice_.format.sampleRate);
    voice_.frequency = std::clamp(hertz, kMinFrequency, kMaxFrequency);
    voice_.step = StepFor(voice_.frequency, core_->outputRate);
  }

 private:
  // Calls copy(buffer offset, span offset, count) for the one or two pieces
  // of a range that wraps at the end of the buffer.
  template <class Piece>
  bool Copy(uint32_t offset, size_t count, Piece&& copy) {
    const size_t size = voice_.data.size();
    // The start must lie inside the buffer and the count may not exceed its size. With size 1000,
    // offset 900 and count 300, 100 bytes are copied at 900, then 200 at 0 from span offset 100. A
    // count of 0 copies nothing and succeeds.
    if (offset >= size || count > size) return false;
    const size_t first = std::min(count, size - offset);
    if (first > 0) copy(offset, 0, first);
    if (count > first) copy(0, first, count - first);
    return true;
  }

  std::shared_ptr<MixerCore> core_;
  Voice voice_;
};

class MixerDevice final : public SoundDevice {
 public:
  MixerDevice(Platform& platform, std::unique_ptr<AudioMixer> mixer) : platform_(platform), mixer_(std::move(mixer)) {}
  // Closing the stream here, before mixer_ is destroyed, stops the callback from calling Mix on a
  // freed mixer.
  ~MixerDevice() override { platform_.CloseAudio(); }
  std::unique_ptr<SoundBuffer> CreateBuffer(const PcmFormat& format, uint32_t bytes) override {
    return mixer_->CreateBuffer(format, bytes);
  }

 private:
  Platform& platform_;
  std::shared_ptr<AudioMixer> mixer_;
};

}  // namespace

int32_t AttenuationGain(int32_t hundredths) {
  if (hundredths <= kSilentAttenuation) return 0;
  if (hundredths >= 0) return kUnityGain;
  // An attenuation of -600 gives 10^-0.3, about 0.5012, which rounds to 32846.
  return static_cast<int32_t>(std::lround(kUnityGain * std::pow(10.0, hundredths / 2000.0)));
}

AudioMixer::AudioMixer(int outputRate, int outputChannels) : core_(std::make_shared<MixerCore>()) {
  // A non-positive rate falls back to 44100, and any channel count but 1 becomes stereo.
  core_->outputRate = outputRate > 0 ? outputRate : 44100;
  core_->outputChannels = outputChannels == 1 ? 1 : 2;
}

AudioMixer::~AudioMixer() = default;

int AudioMixer::OutputRate() const { return core_->outputRate; }

std::unique_ptr<SoundBuffer> AudioMixer::CreateBuffer(const PcmFormat& format, uint32_t bytes) {
  const bool channelsOk = format.channels == 1 || format.channels == 2;
  const bool bitsOk = format.bitsPerSample == 8 || format.bitsPerSample == 16;
  if (!channelsOk || !bitsOk) return nullptr;
  const auto rate = static_cast<uint32_t>(format.sampleRate);
  if (format.sampleRate <= 0 || rate < kMinFrequency || rate > kMaxFrequency) return nullptr;
  const auto block = static_cast<uint32_t>(format.BlockAlign());
  // The size must be whole frames, so the voice's frame count divides exactly.
  if (bytes == 0 || bytes % block != 0) return nullptr;
  return std::make_unique<MixerBuffer>(core_, format, bytes);
}

void AudioMixer::Mix(std::span<int16_t> out) {
  MixerCore& core = *core_;
  const size_t channels = static_cast<size_t>(core.outputChannels);
  // In stereo an odd trailing sample is no frame; the final fill sets it to zero.
  const size_t frames = out.size() / channels;
  std::lock_guard guard(core.lock);
  core.accumulator.assign(frames * 2, 0);
  int32_t* acc = core.accumulator.data();
  for (Voice* v : core.voices) {
    // Stopped or empty voices are skipped, and their positions do not advance.
    if (v->playing && v->frames > 0) MixerFor(v->format)(*v, acc, frames);
  }
  auto clip = [](int32_t s) { return static_cast<int16_t>(std::clamp<int32_t>(s, -32768, 32767)); };
  if (channels == 2) {
    for (size_t i = 0; i < frames * 2; ++i) out[i] = clip(acc[i]);
  } else {
    // Mono output is the average of the left and right sums.
    for (size_t i = 0; i < frames; ++i) out[i] = clip((acc[2 * i] + acc[2 * i + 1]) / 2);
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(frames * channels), out.end(), int16_t{0});
}

std::unique_ptr<SoundDevice> OpenMixerDevice(Platform& platform, const AudioSpec& spec) {
  auto mixer = std::make_unique<AudioMixer>(spec.sampleRate, spec.channels);
  AudioMixer* raw = mixer.get();
  // The callback holds a raw pointer; the MixerDevice keeps the mixer alive until its destructor
  // has closed the stream.
  if (!platform.OpenAudio(spec, [raw](std::span<int16_t> out) { raw->Mix(out); })) return nullptr;
  // The device closes the stream before it lets the mixer go.
  return std::make_unique<MixerDevice>(platform, std::move(mixer));
}

}  // namespace korvas
