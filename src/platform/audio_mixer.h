// The software mixer: looping sound buffers mixed into one output stream.
//
// The engine's sound thread expects a device that plays any number of
// one-second PCM buffers at once, each at its own sample rate, format,
// volume, pan and frequency, round and round, with a play cursor it can
// read. Here that device is software: every buffer is a voice of this mixer,
// and the output stream of the platform (an SDL audio callback, or the
// headless device that pulls at the virtual clock's pace) asks the mixer for
// each block of output frames.
//
// For each output frame a voice takes its sample at a 32.32 fixed-point
// position in its own frames, interpolated linearly between the frame and
// the next one, so any rate plays at the device rate; a voice at the device
// rate plays its samples unchanged. Position steps by frequency / device
// rate per output frame and wraps at the end of the buffer; the play cursor
// is the whole frame under the position. Mono voices feed both output
// channels. Volume and pan are hundredths of a decibel, turned into Q16
// gains per channel: a channel's attenuation is the volume plus the pan's
// cut on that side (pan < 0 cuts the right channel, pan > 0 the left), and
// the gain is 10^(attenuation / 2000), exactly 1 at 0 and exactly 0 at
// -10000 and below. Voices are summed in 32 bits and clipped to 16.
//
// One lock guards every voice. The output stream takes it once per block;
// the sound thread takes it for each call on a buffer. Buffers share the
// mixer's core, so a buffer may outlive the device that made it (it then
// simply stops sounding).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/platform.h"

namespace korvas {

struct MixerCore;

class AudioMixer final : public SoundDevice {
 public:
  AudioMixer(int outputRate, int outputChannels);
  ~AudioMixer() override;

  std::unique_ptr<SoundBuffer> CreateBuffer(const PcmFormat& format, uint32_t bytes) override;
  // Fills `out` (interleaved frames of the output's channel count).
  void Mix(std::span<int16_t> out);
  int OutputRate() const;

 private:
  std::shared_ptr<MixerCore> core_;
};

// The Q16 gain of an attenuation in hundredths of a decibel.
int32_t AttenuationGain(int32_t hundredths);

// The mixer on `platform`'s output stream; null when the stream does not
// open. Closing the device closes the stream.
std::unique_ptr<SoundDevice> OpenMixerDevice(Platform& platform, const AudioSpec& spec);

}  // namespace korvas
