// The software mixer: exact samples at the device rate, the decibel curve and
// pan, formats, resampling, looping cursors and clipping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/audio_mixer.h"

namespace korvas {
namespace {

// Copies the samples' bytes in host byte order, two bytes per sample, into the byte vector that
// Write takes.
std::vector<uint8_t> Bytes16(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

// Sizes the output at two interleaved samples per frame, to match the two channels each mixer here
// is created with, and returns what Mix wrote into it.
std::vector<int16_t> MixFrames(AudioMixer& mixer, size_t frames) {
  std::vector<int16_t> out(frames * 2);
  mixer.Mix(out);
  return out;
}

TEST(AudioMixer, PlaysABufferAtTheDeviceRateSampleForSample) {
  AudioMixer mixer(44100, 2);
  std::vector<int16_t> pcm;
  for (int i = 0; i < 400; ++i) {
    pcm.push_back(static_cast<int16_t>(i * 80 - 16000));
    pcm.push_back(static_cast<int16_t>(-i * 70));
  }
  // 400 stereo frames of 16-bit samples make 800 samples and 1600 bytes, so the buffer holds
  // exactly one lap of pcm.
  auto buffer = mixer.CreateBuffer({2, 44100, 16}, static_cast<uint32_t>(pcm.size() * 2));
  ASSERT_TRUE(buffer);
  ASSERT_TRUE(buffer->Write(0, Bytes16(pcm)));
  EXPECT_EQ(MixFrames(mixer, 10), std::vector<int16_t>(20, 0)) << "a stopped buffer is silent";
  buffer->Play();
  // 550 frames are one full lap of 400 and then 150 frames into the second lap, which the two
  // loops below check sample by sample.
  std::vector<int16_t> out = MixFrames(mixer, 400 + 150);
  for (size_t i = 0; i < 400 * 2; ++i) ASSERT_EQ(out[i], pcm[i]) << i;
  for (size_t i = 0; i < 150 * 2; ++i) ASSERT_EQ(out[800 + i], pcm[i]) << "the buffer loops, " << i;
  // The cursor counts bytes: 150 frames × 4 bytes per stereo 16-bit frame = 600.
  EXPECT_EQ(buffer->PlayCursor(), 150u * 4);
  buffer->Stop();
  EXPECT_EQ(MixFrames(mixer, 4), std::vector<int16_t>(8, 0));
  EXPECT_EQ(buffer->PlayCursor(), 150u * 4) << "stopping keeps the cursor";
}

TEST(AudioMixer, AttenuationCurveAndPan) {
  struct Case {
    int32_t hundredths;
    int32_t gain;
  };
  // The expected gains have 65536 as unity and match 65536 × 10^(hundredths/2000) rounded. For
  // example, −600 gives 65536 × 0.5012 ≈ 32846 and −2000 gives 6553.6 → 6554. −10000 and below
  // give 0, and a positive value does not amplify.
  for (const Case& c : {Case{0, 65536}, Case{-600, 32846}, Case{-2000, 6554}, Case{-9999, 1}, Case{-10000, 0},
                        Case{-20000, 0}, Case{100, 65536}}) {
    EXPECT_EQ(AttenuationGain(c.hundredths), c.gain) << c.hundredths;
  }
  AudioMixer mixer(44100, 2);
  // Mono 16-bit: 200 bytes hold the 100 samples written next, all 20000, so every mixed frame
  // shows the gain applied to one constant.
  auto buffer = mixer.CreateBuffer({1, 44100, 16}, 200);
  ASSERT_TRUE(buffer);
  buffer->Write(0, Bytes16(std::vector<int16_t>(100, 20000)));
  buffer->Play();
  struct PanCase {
    int32_t volume, pan;
    int16_t left, right;
  };
  // Negative pan silences the right and positive pan the left, on the same curve. Volume 0 with
  // pan −600 gives right = 20000 × 32846 / 65536 ≈ 10023. Volume and pan add, so −600 with pan 600
  // leaves the left about 12 dB down, at 5023.
  for (const PanCase& c : {PanCase{0, 0, 20000, 20000}, PanCase{0, -10000, 20000, 0}, PanCase{0, 10000, 0, 20000},
                           PanCase{-600, 0, 10023, 10023}, PanCase{0, -600, 20000, 10023},
                           PanCase{-600, 600, 5023, 10023}, PanCase{-10000, 0, 0, 0}}) {
    buffer->SetVolume(c.volume);
    buffer->SetPan(c.pan);
    // A single mixed frame per case is enough, since every source sample is the same value.
    std::vector<int16_t> out = MixFrames(mixer, 1);
    EXPECT_EQ(out[0], c.left) << c.volume << " " << c.pan;
    EXPECT_EQ(out[1], c.right) << c.volume << " " << c.pan;
  }
}

TEST(AudioMixer, EightBitMonoFeedsBothChannels) {
  AudioMixer mixer(8000, 2);
  auto buffer = mixer.CreateBuffer({1, 8000, 8}, 4);
  ASSERT_TRUE(buffer);
  const std::vector<uint8_t> pcm = {0x80, 0xFF, 0x00, 0x90};
  buffer->Write(0, pcm);
  buffer->Play();
  // 8-bit samples are unsigned around 0x80 and widen by 256: 0xFF → 127 × 256 = 32512, 0x00 →
  // −32768, 0x90 → 16 × 256 = 4096. The mono value goes to the left and right alike.
  EXPECT_EQ(MixFrames(mixer, 4), (std::vector<int16_t>{0, 0, 32512, 32512, -32768, -32768, 4096, 4096}));
}

TEST(AudioMixer, ResamplesToTheDeviceRateByLinearInterpolation) {
  AudioMixer mixer(44100, 2);
  // Four mono frames at half the device rate, so each source frame spans two output frames.
  auto buffer = mixer.CreateBuffer({1, 22050, 16}, 8);
  ASSERT_TRUE(buffer);
  buffer->Write(0, Bytes16({0, 1000, 3000, -1000}));
  buffer->Play();
  // Two output frames per source frame: the source frame, then the midpoint.
  std::vector<int16_t> out = MixFrames(mixer, 8);
  const std::vector<int16_t> left = {out[0], out[2], out[4], out[6], out[8], out[10], out[12], out[14]};
  // The last value, −500, is the midpoint from −1000 back to the first frame's 0, so interpolation
  // carries across the loop point.
  EXPECT_EQ(left, (std::vector<int16_t>{0, 500, 1000, 2000, 3000, 1000, -1000, -500}));
  EXPECT_EQ(buffer->PlayCursor(), 0u) << "eight output frames are one lap of four source frames";

  // The frequency moves the step: twice the rate plays every source frame once.
  buffer->SetFrequency(44100);
  out = MixFrames(mixer, 4);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], 1000);
  EXPECT_EQ(out[4], 3000);
  EXPECT_EQ(out[6], -1000);
}

TEST(AudioMixer, SumsVoicesAndClips) {
  AudioMixer mixer(44100, 2);
  auto a = mixer.CreateBuffer({1, 44100, 16}, 4);
  auto b = mixer.CreateBuffer({1, 44100, 16}, 4);
  a->Write(0, Bytes16({30000, -30000}));
  b->Write(0, Bytes16({10000, -10000}));
  a->Play();
  b->Play();
  // 30000 + 10000 = 40000 saturates at 32767, and −40000 at −32768, instead of wrapping.
  EXPECT_EQ(MixFrames(mixer, 2), (std::vector<int16_t>{32767, 32767, -32768, -32768}));
  // Resetting the handle releases b while the mixer keeps mixing a.
  b.reset();
  EXPECT_EQ(MixFrames(mixer, 1), (std::vector<int16_t>{30000, 30000})) << "a released buffer leaves the mix";
}

TEST(AudioMixer, RefusesWhatTheDeviceCannotPlay) {
  AudioMixer mixer(44100, 2);
  struct Case {
    PcmFormat format;
    uint32_t bytes;
  };
  // The rejected cases are six channels, 24-bit samples, no channels, rates of 50 and 400000, 6
  // bytes (not a whole number of 4-byte stereo frames) and zero bytes. The same stereo 16-bit
  // format with 16 bytes is accepted below.
  for (const Case& c : {Case{{6, 44100, 16}, 1200}, Case{{2, 44100, 24}, 600}, Case{{0, 44100, 16}, 4},
                        Case{{2, 50, 16}, 200}, Case{{2, 400000, 16}, 400}, Case{{2, 44100, 16}, 6},
                        Case{{2, 44100, 16}, 0}}) {
    EXPECT_FALSE(mixer.CreateBuffer(c.format, c.bytes))
        << c.format.channels << " " << c.format.sampleRate << " " << c.format.bitsPerSample << " " << c.bytes;
  }
  auto buffer = mixer.CreateBuffer({2, 44100, 16}, 16);
  ASSERT_TRUE(buffer);
  // Offset 16 of a 16-byte buffer is past the end even for one byte, and 17 bytes from offset 0
  // exceed the size.
  EXPECT_FALSE(buffer->Write(16, std::vector<uint8_t>(1)));
  EXPECT_FALSE(buffer->Write(0, std::vector<uint8_t>(17)));
  // Six bytes from offset 12 fill bytes 12–15 and then 0–1, and Read from the same offset returns
  // them in their written order.
  EXPECT_TRUE(buffer->Write(12, std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  std::vector<uint8_t> back(6);
  EXPECT_TRUE(buffer->Read(12, back));
  EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6})) << "a range wraps at the end";
}

}  // namespace
}  // namespace korvas
