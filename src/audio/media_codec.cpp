/*
 * Decodes the data chunk of a WAV file that is not plain PCM into interleaved 16-bit little-endian
 * samples with libavcodec. CodecFor turns the format tag, or the sub-format of an extensible
 * header, into a decoder id. ConvertWavToPcm then sets up a codec context from the WavInfo fields
 * and feeds the data either through a libavcodec parser or in block-aligned chunks. Each packet
 * goes through Send, which pushes it and calls Drain to pull every ready frame; Drain fixes the
 * channel count and rate from the first frame, and AppendFrame converts each frame's samples.
 * Decoder owns the FFmpeg objects so that any early return frees them, and failures map to the
 * kWav codes through CodeFor.
 */
#include "audio/media_codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "audio/sound_failures.h"
#include "base/byte_reader.h"

namespace korvas {
namespace {

// The most PCM one sound may decode to: a larger result is refused as an
// allocation failure rather than taking the machine's memory.
constexpr size_t kMaxConvertedBytes = size_t{1} << 30;

struct TagCodec {
  uint16_t tag;
  AVCodecID codec;
};

// The compressed formats a WAV file names by its format tag.
constexpr TagCodec kWavCodecs[] = {
    {0x0002, AV_CODEC_ID_ADPCM_MS},      {0x0006, AV_CODEC_ID_PCM_ALAW},  {0x0007, AV_CODEC_ID_PCM_MULAW},
    {0x0011, AV_CODEC_ID_ADPCM_IMA_WAV}, {0x0020, AV_CODEC_ID_ADPCM_YAMAHA}, {0x0022, AV_CODEC_ID_TRUESPEECH},
    {0x0031, AV_CODEC_ID_GSM_MS},        {0x0045, AV_CODEC_ID_ADPCM_G726}, {0x0050, AV_CODEC_ID_MP2},
    {0x0055, AV_CODEC_ID_MP3},           {0x0064, AV_CODEC_ID_ADPCM_G726}, {0x0200, AV_CODEC_ID_ADPCM_CT},
};

// Float data decodes only at 32 or 64 bits, and integer data at 8 bits (unsigned) or 16, 24 or 32
// bits (signed, little-endian). Any other width gives AV_CODEC_ID_NONE, which the caller reports
// as kWavNoConversion.
AVCodecID PcmCodec(uint16_t bits, bool isFloat) {
  if (isFloat) {
    return bits == 64 ? AV_CODEC_ID_PCM_F64LE : bits == 32 ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_NONE;
  }
  switch (bits) {
    case 8:
      return AV_CODEC_ID_PCM_U8;
    case 16:
      return AV_CODEC_ID_PCM_S16LE;
    case 24:
      return AV_CODEC_ID_PCM_S24LE;
    case 32:
      return AV_CODEC_ID_PCM_S32LE;
    default:
      return AV_CODEC_ID_NONE;
  }
}

constexpr uint16_t kWaveFloat = 0x0003;
constexpr size_t kExtensibleBytes = 22;  // valid bits, channel mask, sub-format

// The codec and its own data (behind the size word of the format chunk).
AVCodecID CodecFor(const WavInfo& info, std::span<const uint8_t>& extra) {
  // extra is what follows the 2-byte size word, cut to the bytes actually present. With 10 bytes
  // of formatExtra declaring 32, extra is the 8 bytes from offset 2; fewer than 2 bytes leave it
  // empty.
  extra = {};
  std::span<const uint8_t> tail = info.formatExtra;
  if (tail.size() >= 2) {
    const size_t declared = LoadLe16(tail.data());
    extra = tail.subspan(2, std::min(declared, tail.size() - 2));
  }
  uint16_t tag = info.formatTag;
  if (tag == kWaveExtensible) {
    // An extensible header needs all 22 bytes. The real tag sits after the 2-byte valid-bits and
    // 4-byte channel-mask fields, and the decoder gets only the bytes that follow the header.
    if (extra.size() < kExtensibleBytes) return AV_CODEC_ID_NONE;
    tag = LoadLe16(extra.data() + 6);  // the first bytes of the sub-format GUID
    extra = extra.subspan(kExtensibleBytes);
  }
  if (tag == kWavePcm) return PcmCodec(info.bitsPerSample, false);
  if (tag == kWaveFloat) return PcmCodec(info.bitsPerSample, true);
  for (const TagCodec& row : kWavCodecs) {
    if (row.tag == tag) return row.codec;
  }
  return AV_CODEC_ID_NONE;
}

// ENOMEM maps to kWavNoMemory, invalid data or EINVAL to kWavInvalidParameter, and every other
// failure to kWavNotPossible.
int CodeFor(int error) {
  if (error == AVERROR(ENOMEM)) return kWavNoMemory;
  if (error == AVERROR_INVALIDDATA || error == AVERROR(EINVAL)) return kWavInvalidParameter;
  return kWavNotPossible;
}

// lrint rounds first, then the result is clamped: a float sample of 1.0 scales to 32768 and is
// stored as 32767.
int16_t Clip16(double v) { return static_cast<int16_t>(std::clamp<double>(std::lrint(v), -32768.0, 32767.0)); }

// Every sample is scaled to 16 bits. Unsigned 8-bit is centred and widened, so 255 gives 32512 and
// 0 gives -32768. Wider integers keep their top 16 bits, so 0x12345678 gives 0x1234, and floats
// are scaled by 32768 and clipped. Planar and packed forms of one type read a sample the same way
// and differ only in where p points.
int16_t SampleAs16(const uint8_t* p, AVSampleFormat format) {
  switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      return static_cast<int16_t>((p[0] - 128) * 256);
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return static_cast<int16_t>(v >> 16);
    }
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P: {
      int64_t v;
      std::memcpy(&v, p, 8);
      return static_cast<int16_t>(v >> 48);
    }
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: {
      float v;
      std::memcpy(&v, p, 4);
      return Clip16(static_cast<double>(v) * 32768.0);
    }
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: {
      double v;
      std::memcpy(&v, p, 8);
      return Clip16(v * 32768.0);
    }
    case AV_SAMPLE_FMT_NONE:
    case AV_SAMPLE_FMT_NB:
      break;
  }
  return 0;
}

struct Decoder {
  AVCodecContext* context = nullptr;
  AVCodecParserContext* parser = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  // Any pointer may still be null when a Decoder is destroyed at an early return; the free
  // functions take the address, and the parser is closed only if one was made.
  ~Decoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (parser) av_parser_close(parser);
    avcodec_free_context(&context);
  }
};

// Appends a decoded frame as interleaved 16-bit samples; false when the
// result would be too large or memory runs out.
bool AppendFrame(const AVFrame& frame, int channels, std::vector<uint8_t>& pcm) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const int bytes = av_get_bytes_per_sample(format);
  // A format with no sample size, or an empty frame, adds nothing but is not a failure.
  if (bytes <= 0 || frame.nb_samples <= 0) return true;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  // Each sample takes two bytes per channel, so 1152 samples in stereo add 4608 bytes. The sum is
  // checked against the cap before resizing, and resize itself may throw bad_alloc, which
  // ConvertWavToPcm catches.
  const size_t added = static_cast<size_t>(frame.nb_samples) * static_cast<size_t>(channels) * 2;
  if (pcm.size() + added > kMaxConvertedBytes) return false;
  const size_t at = pcm.size();
  pcm.resize(at + added);
  uint8_t* out = pcm.data() + at;
  for (int i = 0; i < frame.nb_samples; ++i) {
    for (int c = 0; c < channels; ++c) {
      // Planar frames keep one plane per channel. Packed frames interleave all channels in plane
      // 0, so sample i of channel c sits at (i*channels + c)*bytes.
      const uint8_t* p = planar ? frame.extended_data[c] + static_cast<size_t>(i) * bytes
                                : frame.extended_data[0] + (static_cast<size_t>(i) * channels + c) * bytes;
      StoreLe16(out, static_cast<uint16_t>(SampleAs16(p, format)));
      out += 2;
    }
  }
  return true;
}

// The layout of the decoded sound, taken from its first frame; every
// later frame must keep it.
struct Layout {
  // A channel count of 0 means no frame has been decoded yet.
  int channels = 0;
  int rate = 0;
};

// Takes every frame the decoder has ready; 0, 1 at the end of the stream,
// or a failure code.
int Drain(Decoder& d, Layout& layout, std::vector<uint8_t>& pcm) {
  for (;;) {
    const int r = avcodec_receive_frame(d.context, d.frame);
    // EAGAIN means the decoder needs more input, so draining stops without a failure.
    if (r == AVERROR(EAGAIN)) return 0;
    if (r == AVERROR_EOF) return 1;
    if (r < 0) return CodeFor(r);
    const AVFrame& f = *d.frame;
    // The first frame sets the layout. A later frame with a different channel count or rate is
    // refused as invalid data rather than mixed into the PCM.
    if (layout.channels == 0) layout = {f.ch_layout.nb_channels, f.sample_rate};
    int code = 0;
    if (f.ch_layout.nb_channels != layout.channels || f.sample_rate != layout.rate) {
      code = kWavInvalidParameter;
    } else if (!AppendFrame(f, layout.channels, pcm)) {
      code = kWavPcmMemory;
    }
    // The frame is unreferenced before any return, so the same AVFrame can be reused by the next
    // receive.
    av_frame_unref(d.frame);
    if (code != 0) return code;
  }
}

int Send(Decoder& d, const uint8_t* bytes, int size, Layout& layout, std::vector<uint8_t>& pcm) {
  // A null `bytes` flushes: a null packet is sent, which makes the decoder give up its last
  // frames.
  if (bytes) {
    if (av_new_packet(d.packet, size) < 0) return kWavConvertMemory;
    std::memcpy(d.packet->data, bytes, static_cast<size_t>(size));
  }
  for (;;) {
    const int r = avcodec_send_packet(d.context, bytes ? d.packet : nullptr);
    // EAGAIN on send means output must be read first, so frames are drained and the same packet is
    // sent again; a drain result of 1 also retries.
    if (r == AVERROR(EAGAIN)) {
      if (int drained = Drain(d, layout, pcm); drained < 0) return drained;
      continue;
    }
    if (bytes) av_packet_unref(d.packet);
    // AVERROR_EOF is accepted because the decoder may already be draining, and the final drain's
    // end-of-stream 1 is reported as 0.
    if (r < 0 && r != AVERROR_EOF) return CodeFor(r);
    const int drained = Drain(d, layout, pcm);
    return drained < 0 ? drained : 0;
  }
}

}  // namespace

void SilenceFfmpegLog() {
  static std::once_flag once;
  // call_once makes the first call, from any thread, set the level; every later call returns at
  // once.
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int ConvertWavToPcm(const WavInfo& info, std::span<const uint8_t> data, PcmFormat& format, std::vector<uint8_t>& pcm) {
  SilenceFfmpegLog();
  pcm.clear();
  std::span<const uint8_t> extra;
  const AVCodecID id = CodecFor(info, extra);
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
  if (!codec) return kWavNoConversion;

  Decoder d;
  d.context = avcodec_alloc_context3(codec);
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (!d.context || !d.packet || !d.frame) return kWavConvertMemory;
  AVCodecContext& c = *d.context;
  // sampleRate is unsigned 32-bit, so it is capped at INT32_MAX before going into the int field.
  // bit_rate is computed in 64 bits so that bytesPerSecond*8 cannot wrap.
  c.sample_rate = static_cast<int>(std::min<uint32_t>(info.sampleRate, INT32_MAX));
  av_channel_layout_default(&c.ch_layout, info.channels);
  c.block_align = info.blockAlign;
  c.bits_per_coded_sample = info.bitsPerSample;
  c.bit_rate = static_cast<int64_t>(info.bytesPerSecond) * 8;
  if (!extra.empty()) {
    // The codec's extra data is copied into a zeroed buffer with FFmpeg's input padding. The
    // context then owns it, and avcodec_free_context releases it with the context.
    c.extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!c.extradata) return kWavConvertMemory;
    std::memcpy(c.extradata, extra.data(), extra.size());
    c.extradata_size = static_cast<int>(extra.size());
  }
  if (avcodec_open2(d.context, codec, nullptr) < 0) return kWavNotPossible;
  Layout layout;

  // Parsers and decoders may read a little past their input.
  std::vector<uint8_t> padded;
  try {
    padded.assign(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // The output is reserved at four times the input size, capped at the limit; a failed
    // allocation here becomes kWavConvertMemory.
    pcm.reserve(std::min(kMaxConvertedBytes, data.size() * 4));
  } catch (const std::bad_alloc&) {
    return kWavConvertMemory;
  }
  if (!data.empty()) std::memcpy(padded.data(), data.data(), data.size());

  try {
    d.parser = av_parser_init(id);
    const uint8_t* in = padded.data();
    size_t left = data.size();
    // Without a parser, whole blocks at a time (ADPCM decodes block by block).
    const size_t chunk = std::max<size_t>(1, 4096 / info.blockAlign) * info.blockAlign;
    while (left > 0) {
      const uint8_t* packet = in;
      int packetSize = 0;
      size_t used = 0;
      if (d.parser) {
        uint8_t* parsed = nullptr;
        // The parser is handed at most 1 MiB per call so the size fits its int. It may consume
        // bytes without returning a packet while it assembles one.
        const int n = av_parser_parse2(d.parser, d.context, &parsed, &packetSize, in,
                                       static_cast<int>(std::min<size_t>(left, 1 << 20)), AV_NOPTS_VALUE,
                                       AV_NOPTS_VALUE, 0);
        if (n < 0) return CodeFor(n);
        used = static_cast<size_t>(n);
        packet = parsed;
        // Consuming nothing and returning nothing would repeat forever, so parsing stops here.
        if (used == 0 && packetSize == 0) break;
      } else {
        used = std::min(left, chunk);
        packetSize = static_cast<int>(used);
      }
      in += used;
      left -= used;
      if (packetSize > 0) {
        if (int r = Send(d, packet, packetSize, layout, pcm); r < 0) return r;
      }
    }
    if (d.parser) {
      uint8_t* parsed = nullptr;
      int packetSize = 0;
      // A parse with no input makes the parser release the packet it still holds.
      av_parser_parse2(d.parser, d.context, &parsed, &packetSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (packetSize > 0) {
        if (int r = Send(d, parsed, packetSize, layout, pcm); r < 0) return r;
      }
    }
    // The final empty Send flushes the decoder so its buffered frames reach pcm.
    if (int r = Send(d, nullptr, 0, layout, pcm); r < 0) return r;
  } catch (const std::bad_alloc&) {
    // Memory running out anywhere in the decoding loop discards the partial output.
    pcm.clear();
    return kWavPcmMemory;
  }
  // When no frame was decoded, the layout comes from the context as it was set up, and it is still
  // refused if it has no channels or no rate.
  if (layout.channels == 0) layout = {c.ch_layout.nb_channels, c.sample_rate};
  if (layout.channels <= 0 || layout.rate <= 0) return kWavNotPossible;
  format.channels = layout.channels;
  format.sampleRate = layout.rate;
  // Output is always 16-bit, at the decoded rate and channel count.
  format.bitsPerSample = 16;
  return 0;
}

}  // namespace korvas
