// Decoding and streaming on a sound object alone, with a software mixer as
// its device: the WAV reader's answers to damaged files, compressed WAV
// converted at load time, Ogg streams refused, the refill's silence, loops
// and carry, and the same samples whether an Ogg decoder is kept open.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/sound.h"
#include "audio/sound_failures.h"
#include "audio/sound_stream.h"
#include "audio/wav_reader.h"
#include "platform/audio_mixer.h"
#include "support/sound_fixtures.h"

namespace korvas {
namespace {

using test::Bytes;

// Holds one sound object and the software mixer passed to PrepareDecoder as its device; Produce
// needs a successful Prepare first, since it reads the object's bufferSize and buffer.
struct Streamed {
  AudioMixer mixer{44100, 2};
  SoundObject object;

  // The object takes the raw file bytes and the kind the caller declares; a wrong kind, such as
  // WAV bytes declared as Ogg, is refused by Prepare, not here.
  Streamed(const Bytes& file, SoundFileKind kind) {
    object.fileBytes = file;
    object.fileKind = kind;
  }
  int Prepare() { return PrepareDecoder(object, mixer); }
  // Starts at `ms` and produces `halves` halves; the bytes in order.
  std::vector<uint8_t> Produce(int64_t ms, int halves, DecoderLife life, int* failure = nullptr) {
    int64_t position = 0;
    std::vector<uint8_t> out;
    // A nonzero result from SeekSound skips every refill and is what failure reports; position is
    // not used afterwards.
    int r = SeekSound(object, ms, life, position);
    object.newestHalf = 1;
    object.writeOffset = 0;
    for (int h = 0; h < halves && r == 0; ++h) {
      // Each later refill hands ChooseHalf a play cursor of 0 when half 1 is newest and bufferSize
      // - 1 otherwise, so the cursor sits in alternate halves and the halves are refilled in turn.
      if (h > 0) ChooseHalf(object, object.newestHalf == 1 ? 0 : object.bufferSize - 1);
      r = FillHalf(object, life);
      if (r != 0) break;
      // The first half is bufferSize / 2 bytes and the second the remainder; for the 176400-byte
      // buffer of one second of 44100 Hz stereo 16-bit sound both are 88200.
      const uint32_t size = object.writeOffset == 0 ? object.bufferSize / 2 : object.bufferSize - object.bufferSize / 2;
      std::vector<uint8_t> half(size);
      // Reading back the half FillHalf just wrote keeps out in the order the sound would be heard.
      object.buffer->Read(object.writeOffset, half);
      out.insert(out.end(), half.begin(), half.end());
    }
    if (failure) *failure = r;
    return out;
  }
};

// Reads the bytes as native-order 16-bit samples; an odd trailing byte is dropped.
std::vector<int16_t> As16(const std::vector<uint8_t>& b) {
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

TEST(WavReader, DamagedFilesGetTheirCodes) {
  const Bytes good = test::MakeWav16(2, 22050, test::CounterSignal(2, 100));
  struct Case {
    const char* what;
    Bytes bytes;
    int code;
  };
  // Offsets follow the 44-byte header the good file has: 0 RIFF, 8 WAVE, 12 the fmt id, 16 its
  // size, 22 channels, 24 sample rate, 32 block alignment.
  auto edited = [&](size_t at, const Bytes& with) {
    Bytes b = good;
    std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  // The data chunk still claims 400 bytes while only 300 remain.
  Bytes truncated(good.begin(), good.end() - 100);
  // 36 bytes end right after the 16-byte fmt body, so no data chunk is ever found.
  Bytes noData(good.begin(), good.begin() + 36);
  Bytes noFormat = good;
  noFormat[12] = 'x';
  test::WavFormat odd;
  odd.channels = 1;
  // Stereo 16-bit needs a block alignment of 4, so the edit to 2 is a layout error like the zeroed
  // fields.
  const Case cases[] = {
      {"empty", {}, kWavCannotOpen},
      {"not RIFF", edited(0, {'R', 'I', 'F', 'X'}), kWavNotRiff},
      {"a picture", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}, kWavNotRiff},
      {"not WAVE", edited(8, {'A', 'V', 'I', ' '}), kWavNotWave},
      {"no format chunk", noFormat, kWavNoFormat},
      {"no data chunk", noData, kWavNoData},
      {"data past the end", truncated, kWavLayout},
      {"format past the end", edited(16, U32(4000)), kWavLayout},
      {"zero channels", edited(22, {0, 0}), kWavLayout},
      {"zero block alignment", edited(32, {0, 0}), kWavLayout},
      {"zero rate", edited(24, U32(0)), kWavLayout},
      {"block alignment off", edited(32, {2, 0}), kWavLayout},
      {"odd data length", test::MakeWav(odd, Bytes(201, 0)), kWavLayout},
      {"good", good, 0},
  };
  for (const Case& c : cases) {
    WavInfo info;
    EXPECT_EQ(ReadWav(c.bytes, info), c.code) << c.what;
  }
  WavInfo info;
  ASSERT_EQ(ReadWav(good, info), 0);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.sampleRate, 22050u);
  EXPECT_EQ(info.dataOffset, 44u);
  // 100 stereo frames of 2 bytes each: 100 × 2 × 2 = 400 data bytes, starting right after the
  // 44-byte header.
  EXPECT_EQ(info.dataSize, 400u);
}

TEST(WavReader, ChunksInAnyOrderWithPadBytes) {
  // A LIST chunk with a 3-byte body and its pad byte comes first, so the data chunk starts at 12 +
  // 8 + 3 + 1 = 24 and its samples at 32; fmt comes after the data, and its rate bytes 0x40 0x1F
  // give 8000.
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T', 3, 0, 0, 0, 1, 2, 3, 0};
  const Bytes data = {'d', 'a', 't', 'a', 2, 0, 0, 0, 0x10, 0x20};
  const Bytes format = {'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};
  b.insert(b.end(), data.begin(), data.end());
  b.insert(b.end(), format.begin(), format.end());
  const Bytes size = U32(static_cast<uint32_t>(b.size() - 8));
  std::copy(size.begin(), size.end(), b.begin() + 4);
  WavInfo info;
  ASSERT_EQ(ReadWav(b, info), 0);
  EXPECT_EQ(info.dataOffset, 32u);
  EXPECT_EQ(info.dataSize, 2u);
  EXPECT_EQ(info.sampleRate, 8000u);
}

TEST(SoundStream, PcmWavPlaysInPlaceAndBadSoundsAreRefused) {
  Streamed wav(test::MakeWav16(2, 44100, test::CounterSignal(2, 44100)), SoundFileKind::kWav);
  ASSERT_EQ(wav.Prepare(), 0);
  EXPECT_EQ(wav.object.decodeKind, DecodeKind::kPcmWav);
  // 44100 frames at 44100 Hz last 1000 ms; the end position starts at the full length.
  EXPECT_EQ(wav.object.length, 1000);
  EXPECT_EQ(wav.object.endPosition, 1000);
  // One second of buffer: 44100 × 2 channels × 2 bytes.
  EXPECT_EQ(wav.object.bufferSize, 176400u);
  EXPECT_EQ(wav.Prepare(), kSoundCarryPresent) << "prepared twice without a release";

  struct Case {
    const char* what;
    Bytes bytes;
    SoundFileKind kind;
    int code;
  };
  test::WavFormat wide;
  wide.bitsPerSample = 24;
  Bytes ogg = test::MakeOgg(test::Sine(2, 44100, 4000, 440, 5000), 2, 44100, 0.2f);
  Bytes chained = ogg;
  const Bytes second = test::MakeOgg(test::Sine(2, 44100, 4000, 440, 5000), 2, 44100, 0.2f, 7);
  chained.insert(chained.end(), second.begin(), second.end());
  // Six channels and 24-bit samples are expected to fail with the buffer-creation code, not a
  // reader code, while an unknown format tag gets kWavNoConversion.
  Bytes surround = test::MakeOgg(test::Sine(6, 44100, 4000, 440, 5000), 6, 44100, 0.2f);
  const Case cases[] = {
      {"text as Ogg", Bytes(300, 'a'), SoundFileKind::kOgg, kSoundOggNotRecognised},
      {"WAV as Ogg", test::MakeWav16(1, 8000, std::vector<int16_t>(100)), SoundFileKind::kOgg, kSoundOggNotRecognised},
      {"chained Ogg", chained, SoundFileKind::kOgg, kSoundOggChained},
      {"six channels", surround, SoundFileKind::kOgg, kSoundBufferCreate},
      {"24-bit PCM", test::MakeWav(wide, Bytes(600, 0)), SoundFileKind::kWav, kSoundBufferCreate},
      {"unknown format tag", [] {
         test::WavFormat f;
         f.tag = 0x7777;
         return test::MakeWav(f, Bytes(400, 0));
       }(), SoundFileKind::kWav, kWavNoConversion},
      {"plain Ogg", ogg, SoundFileKind::kOgg, 0},
  };
  for (const Case& c : cases) {
    Streamed s(c.bytes, c.kind);
    EXPECT_EQ(s.Prepare(), c.code) << c.what;
  }
}

TEST(SoundStream, TruncatedOggIsAnErrorOrAShortSoundNeverACrash) {
  const Bytes ogg = test::MakeOgg(test::Sine(2, 44100, 44100, 440, 8000), 2, 44100, 0.3f);
  // Three cuts, at a fifth, a half and 300 bytes short of the end; a failed Prepare must be
  // negative, and a prepared stream must finish six halves with 0 or a negative code, never a
  // positive one.
  for (size_t cut : {ogg.size() / 5, ogg.size() / 2, ogg.size() - 300}) {
    Bytes part(ogg.begin(), ogg.begin() + static_cast<std::ptrdiff_t>(cut));
    part[part.size() / 2] ^= 0x55;  // and a damaged page on the way
    Streamed s(part, SoundFileKind::kOgg);
    const int prepared = s.Prepare();
    if (prepared != 0) {
      EXPECT_LT(prepared, 0);
      continue;
    }
    // One pass only, so playback past the shortened end is not looped.
    s.object.decoderLoops = 1;
    int failure = 0;
    s.Produce(0, 6, DecoderLife::kKeepOpen, &failure);
    EXPECT_LE(failure, 0) << cut;
  }
}

TEST(SoundStream, NegativeStartIsSilenceAndTheLastPassEndsInSilence) {
  Streamed s(test::MakeWav16(2, 44100, test::CounterSignal(2, 44100)), SoundFileKind::kWav);
  ASSERT_EQ(s.Prepare(), 0);
  s.object.decoderLoops = 1;
  s.object.endPosition = 600;
  // At 44100 Hz, −500 ms is 22050 frames of silence, exactly the first half; the pass then gives
  // counter frames 0 to 26459, 600 ms of sound, and the remaining 39690 frames are silence because
  // the only pass has ended.
  const std::vector<int16_t> out = As16(s.Produce(-500, 4, DecoderLife::kKeepOpen));
  ASSERT_EQ(out.size(), 44100u * 2 * 2);
  for (size_t f = 0; f < 22050; ++f) ASSERT_EQ(out[2 * f], 0) << f;
  for (size_t k = 0; k < 26460; ++k) ASSERT_EQ(test::CounterFrame(out[2 * (22050 + k)], out[2 * (22050 + k) + 1]), k);
  for (size_t f = 22050 + 26460; f < 88200; ++f) ASSERT_EQ(out[2 * f], 0) << f;
}

TEST(SoundStream, EndlessLoopsWrapToTheLoopStartAndAnEmptySectionIsSilence) {
  Streamed s(test::MakeWav16(2, 44100, test::CounterSignal(2, 44100)), SoundFileKind::kWav);
  ASSERT_EQ(s.Prepare(), 0);
  s.object.decoderLoops = 0;
  s.object.loopStart = 200;
  s.object.endPosition = 300;
  // Starting at 250 ms is frame 11025; at 300 ms (frame 13230) playback wraps to 200 ms (frame
  // 8820), so the counter runs 11025 to 13229, then 8820 to 13229 over and over across refills.
  const std::vector<int16_t> out = As16(s.Produce(250, 4, DecoderLife::kKeepOpen));
  int64_t expected = 11025;
  for (size_t f = 0; f < out.size() / 2; ++f) {
    ASSERT_EQ(test::CounterFrame(out[2 * f], out[2 * f + 1]), expected) << f;
    if (++expected == 13230) expected = 8820;
  }
  EXPECT_TRUE(s.object.pendingSet);
  EXPECT_EQ(s.object.pendingLoopStart, 200);

  Streamed empty(test::MakeWav16(2, 44100, test::CounterSignal(2, 4410)), SoundFileKind::kWav);
  ASSERT_EQ(empty.Prepare(), 0);
  empty.object.endPosition = 0;  // a pass that holds nothing must not wrap for ever
  const std::vector<int16_t> quiet = As16(empty.Produce(0, 2, DecoderLife::kKeepOpen));
  EXPECT_EQ(quiet, std::vector<int16_t>(quiet.size(), 0));
}

// 11025 Hz, 8 bits, one channel: a second is an odd number of bytes, so the
// halves are 5512 and 5513 bytes and together hold every byte.
TEST(SoundStream, AnOddSizedBufferLosesNoByte) {
  // Three seconds of a byte pattern stepping by 7, so a dropped or repeated byte shifts everything
  // after it and fails the comparison.
  std::vector<uint8_t> pcm(11025 * 3);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7);
  test::WavFormat f;
  f.channels = 1;
  f.sampleRate = 11025;
  f.bitsPerSample = 8;
  Streamed s(test::MakeWav(f, pcm), SoundFileKind::kWav);
  ASSERT_EQ(s.Prepare(), 0);
  ASSERT_EQ(s.object.bufferSize, 11025u);
  const std::vector<uint8_t> out = s.Produce(0, 4, DecoderLife::kKeepOpen);
  // Four halves make two buffers, 22050 bytes, which must equal the file's first 22050 bytes.
  ASSERT_EQ(out.size(), 11025u * 2);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), pcm.begin()));
}

TEST(SoundStream, AnOggDecoderKeptOpenGivesTheSamplesOfOneReopenedAtEveryRefill) {
  const Bytes ogg = test::MakeOgg(test::Sine(2, 44100, 44100 * 2, 523, 9000), 2, 44100, 0.3f);
  std::vector<std::vector<uint8_t>> outputs;
  for (DecoderLife life : {DecoderLife::kReopenEachRefill, DecoderLife::kKeepOpen}) {
    Streamed s(ogg, SoundFileKind::kOgg);
    ASSERT_EQ(s.Prepare(), 0);
    s.object.loopStart = 700;
    s.object.endPosition = 1800;
    outputs.push_back(s.Produce(300, 10, life));
  }
  // Ten halves of 88200 bytes each: 882000 = 44100 × 4 × 5.
  ASSERT_EQ(outputs[0].size(), 44100u * 4 * 5);
  EXPECT_EQ(outputs[0], outputs[1]);
  const std::vector<int16_t> decoded = test::DecodeOgg(ogg);
  const std::vector<int16_t> heard = As16(outputs[0]);
  // Stereo at 44100 Hz is 88200 samples a second, so 300 ms starts at sample 26460; the 44100
  // samples compared reach only 800 ms, short of the 1800 ms end, so they must match a plain
  // decode.
  for (size_t k = 0; k < 44100; ++k) ASSERT_EQ(heard[k], decoded[300 * 88200 / 1000 + k]) << k;
}

// Encodes mono 16-bit PCM with an FFmpeg encoder into a WAV of `tag`.
Bytes EncodeWav(AVCodecID id, uint16_t tag, const std::vector<int16_t>& pcm, int rate) {
  const AVCodec* codec = avcodec_find_encoder(id);
  // An unavailable or unopenable encoder gives an empty file, which the test asserts against.
  if (!codec) return {};
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->sample_rate = rate;
  av_channel_layout_default(&c->ch_layout, 1);
  c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  if (avcodec_open2(c, codec, nullptr) < 0) return {};
  // Only whole frames are sent; up to frameSize − 1 trailing samples are left out, so the encoded
  // sound can be slightly short.
  const int frameSize = c->frame_size > 0 ? c->frame_size : 1024;
  Bytes data;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(c, packet) == 0) {
      data.insert(data.end(), packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  for (size_t at = 0; at + static_cast<size_t>(frameSize) <= pcm.size(); at += static_cast<size_t>(frameSize)) {
    frame->nb_samples = frameSize;
    frame->format = c->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    av_frame_get_buffer(frame, 0);
    if (c->sample_fmt == AV_SAMPLE_FMT_S16P || c->sample_fmt == AV_SAMPLE_FMT_S16) {
      std::memcpy(frame->data[0], pcm.data() + at, static_cast<size_t>(frameSize) * 2);
    }
    avcodec_send_frame(c, frame);
    av_frame_unref(frame);
    drain();
  }
  avcodec_send_frame(c, nullptr);
  drain();
  test::WavFormat f;
  f.tag = tag;
  f.channels = 1;
  f.sampleRate = static_cast<uint32_t>(rate);
  // 4 bits per mono sample gives rate / 2 bytes a second, 11025 at 22050 Hz.
  f.bitsPerSample = 4;
  f.blockAlign = static_cast<uint16_t>(c->block_align);
  f.bytesPerSecond = static_cast<uint32_t>(rate / 2);
  // Extradata is copied before the context that owns it is freed.
  Bytes extra(c->extradata, c->extradata + c->extradata_size);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&c);
  return test::MakeWav(f, data, extra, true);
}

// G.711 mu-law: bias, clip, exponent from the highest set bit among bits 14 to 8, four mantissa
// bits, all inverted; for 0, s is 132, the loop stops at exponent 0, the mantissa is (132 >> 3) &
// 15 = 0, and the byte is 0xFF.
uint8_t MuLaw(int16_t sample) {
  const int bias = 0x84;
  int s = sample;
  const int sign = s < 0 ? 0x80 : 0;
  if (s < 0) s = -s;
  s = std::min(s + bias, 0x7FFF);
  int exponent = 7;
  for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (s >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

// Compressed WAV data is converted to 16-bit PCM once, at load time, and
// then streams like PCM: the decoded sound is close to what was encoded.
TEST(SoundStream, CompressedWavIsConvertedOnceAtLoadTime) {
  const int rate = 22050;
  // One second of mono sine at 22050 Hz, which is why length is expected near 1000 ms.
  const std::vector<int16_t> pcm = test::Sine(1, rate, 11025 * 2, 440, 12000);
  Bytes mulaw;
  for (int16_t v : pcm) mulaw.push_back(MuLaw(v));
  test::WavFormat mu;
  mu.tag = 7;
  mu.channels = 1;
  mu.sampleRate = rate;
  mu.bitsPerSample = 8;
  struct Case {
    const char* what;
    Bytes file;
    double tolerance;  // RMS error against the source
  };
  const Case cases[] = {
      {"mu-law", test::MakeWav(mu, mulaw), 200},
      {"IMA ADPCM", EncodeWav(AV_CODEC_ID_ADPCM_IMA_WAV, 0x11, pcm, rate), 400},
      {"MS ADPCM", EncodeWav(AV_CODEC_ID_ADPCM_MS, 0x02, pcm, rate), 400},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.file.empty()) << c.what;
    Streamed s(c.file, SoundFileKind::kWav);
    ASSERT_EQ(s.Prepare(), 0) << c.what;
    EXPECT_EQ(s.object.decodeKind, DecodeKind::kConvertedWav);
    EXPECT_EQ(s.object.format.bitsPerSample, 16);
    EXPECT_EQ(s.object.format.channels, 1);
    EXPECT_EQ(s.object.format.sampleRate, rate);
    EXPECT_NEAR(static_cast<double>(s.object.length), 1000.0, 100.0) << c.what;  // whole codec frames
    s.object.decoderLoops = 1;
    const std::vector<int16_t> out = As16(s.Produce(0, 2, DecoderLife::kKeepOpen));
    // Codecs delay their output a little: compare at the best alignment.
    double best = 1e9;
    // Tries delays of 0 to 63 samples over 15000 samples and keeps the smallest RMS error.
    for (size_t lag = 0; lag < 64; ++lag) {
      double sum = 0;
      const size_t n = 15000;
      for (size_t k = 0; k < n; ++k) {
        const double d = static_cast<double>(out[k + lag]) - pcm[k];
        sum += d * d;
      }
      best = std::min(best, std::sqrt(sum / n));
    }
    EXPECT_LT(best, c.tolerance) << c.what;
  }
}

TEST(SoundStream, TheBuiltInSilenceIsHalfASecondOfEightBitMono) {
  const Bytes silence = BuiltInSilence();
  // 4044 bytes fit a 44-byte header with 4000 one-byte samples, half a second at 8000 Hz.
  ASSERT_EQ(silence.size(), 4044u);
  Streamed s(silence, SoundFileKind::kNone);
  ASSERT_EQ(s.Prepare(), 0);
  EXPECT_EQ(s.object.length, 500);
  EXPECT_EQ(s.object.format.sampleRate, 8000);
  EXPECT_EQ(s.object.format.bitsPerSample, 8);
  s.object.decoderLoops = 1;
  const std::vector<uint8_t> out = s.Produce(0, 3, DecoderLife::kKeepOpen);
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0x80)) << "silence in 8 bits is 0x80, past the end too";
}

TEST(SoundFailures, MessagesByCode) {
  // Expected texts with a code start with a line ending in that code's number and a blank line;
  // the chained-Ogg text has none, and kWavLayout is compared on its first 40 bytes only.
  EXPECT_EQ(SoundFailureMessage(kSoundFileOpen), "エラー番号：1020\n\nファイルが開けませんでした。");
  EXPECT_EQ(SoundFailureMessage(kOggBadLink), "エラー番号：90002\n\noggデコードエラーです。");
  EXPECT_EQ(SoundFailureMessage(kSoundRefillCursor), "エラー番号：340\n\nサウンド再生位置取得エラーです。");
  EXPECT_EQ(SoundFailureMessage(kSoundOggChained), "複数曲連結OGGには対応していません。");
  EXPECT_EQ(SoundFailureMessage(kWavLayout).substr(0, 40),
            std::string("エラー番号：10090\n\nサウンド関係で内部エラー").substr(0, 40));
}

}  // namespace
}  // namespace korvas
