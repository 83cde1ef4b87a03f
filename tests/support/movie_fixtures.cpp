/*
 * Encodes a short test movie with FFmpeg. WriteMovie opens a muxer, then a video encoder and, if
 * asked, an audio encoder through OpenEncoder. For each frame it first encodes sine-tone audio up
 * to that frame's end time, then converts the BGRA picture from the spec's callback into the
 * encoder's pixel format and encodes it. Encode sends one frame, or null to flush, and Drain
 * writes every packet that is ready. Writer holds every FFmpeg object, so any early return frees
 * them all.
 */
#include "support/movie_fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>

namespace korvas::test {
namespace {

struct Writer {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  AVFrame* picture = nullptr;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  // Each free call accepts a null pointer, so a Writer abandoned halfway is still released. The
  // output file is closed only if it was opened.
  ~Writer() {
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&picture);
    av_frame_free(&sound);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

// Always false, so callers can write `return Fail(...)`.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Returns null when the encoder is unknown or cannot be opened. setUp runs before the
// global-header flag and the open, so it is where dimensions, formats and time base are set.
AVCodecContext* OpenEncoder(Writer& w, const std::string& name, AVStream*& stream,
                            const std::function<void(AVCodecContext&)>& setUp,
                            const std::vector<std::pair<std::string, std::string>>& options = {}) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  stream = avformat_new_stream(w.format, nullptr);
  if (!c || !stream) return nullptr;
  setUp(*c);
  // Muxers that want codec headers up front, rather than in the stream, get them as extradata.
  if (w.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* settings = nullptr;
  // Options are given as the encoder's private settings; the dictionary is freed whatever the open
  // leaves in it.
  for (const auto& [key, value] : options) av_dict_set(&settings, key.c_str(), value.c_str(), 0);
  const int opened = avcodec_open2(c, codec, &settings);
  av_dict_free(&settings);
  if (opened < 0 || avcodec_parameters_from_context(stream->codecpar, c) < 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  // Only a starting value: writing the header may change the stream time base, which is why Drain
  // rescales every packet.
  stream->time_base = c->time_base;
  return c;
}

bool Drain(Writer& w, AVCodecContext* c, AVStream* stream) {
  for (;;) {
    const int r = avcodec_receive_packet(c, w.packet);
    // EAGAIN means the encoder needs more input and EOF follows a flush; both end the drain
    // without error.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    av_packet_rescale_ts(w.packet, c->time_base, stream->time_base);
    w.packet->stream_index = stream->index;
    if (av_interleaved_write_frame(w.format, w.packet) < 0) return false;
  }
}

// A null frame starts the flush, after which Drain empties the encoder.
bool Encode(Writer& w, AVCodecContext* c, AVStream* stream, AVFrame* frame) {
  if (avcodec_send_frame(c, frame) < 0) return false;
  return Drain(w, c, stream);
}

}  // namespace

// frames becomes the sum of the bands. The callback walks the bands to find the frame's colour.
// For example, with {red,2},{blue,3}, index 3 passes red (3 − 2 = 1) and lands on blue. An index
// past the end keeps the last band's colour, and no bands at all gives black.
void UseColourBands(MovieSpec& spec, std::vector<ColourBand> bands) {
  spec.frames = 0;
  for (const ColourBand& b : bands) spec.frames += b.frames;
  spec.picture = [bands = std::move(bands)](int index, std::vector<uint8_t>& bgra) {
    uint32_t rgb = 0;
    for (const ColourBand& b : bands) {
      rgb = b.rgb;
      if (index < b.frames) break;
      index -= b.frames;
    }
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
      // Stores 0xRRGGBB as B,G,R with an opaque alpha.
      bgra[i] = static_cast<uint8_t>(rgb & 0xFF);
      bgra[i + 1] = static_cast<uint8_t>(rgb >> 8 & 0xFF);
      bgra[i + 2] = static_cast<uint8_t>(rgb >> 16 & 0xFF);
      bgra[i + 3] = 255;
    }
  };
}

bool WriteMovie(const std::string& path, const MovieSpec& spec, std::string* error) {
  // Silences libav logging for the whole process, not just this call.
  av_log_set_level(AV_LOG_QUIET);
  Writer w;
  if (avformat_alloc_output_context2(&w.format, nullptr, spec.container.c_str(), path.c_str()) < 0) {
    return Fail(error, "no muxer " + spec.container);
  }
  w.video = OpenEncoder(w, spec.videoCodec, w.videoStream, [&](AVCodecContext& c) {
    c.width = spec.width;
    c.height = spec.height;
    c.time_base = {1, spec.fps};
    c.framerate = {spec.fps, 1};
    // mjpeg gets the full-range 4:2:0 format; every other codec gets the limited-range one.
    c.pix_fmt = spec.videoCodec == "mjpeg" ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    c.gop_size = 12;
    c.max_b_frames = 0;
    if (spec.bitRate > 0) c.bit_rate = spec.bitRate;
  }, spec.videoOptions);
  if (!w.video) return Fail(error, "no video encoder " + spec.videoCodec);
  if (!spec.audioCodec.empty()) {
    w.audio = OpenEncoder(w, spec.audioCodec, w.audioStream, [&](AVCodecContext& c) {
      c.sample_rate = 44100;
      c.sample_fmt = AV_SAMPLE_FMT_S16;
      av_channel_layout_default(&c.ch_layout, 2);
      c.time_base = {1, 44100};
      c.bit_rate = 192000;
    });
    if (!w.audio) return Fail(error, "no audio encoder " + spec.audioCodec);
  }
  // Muxers flagged AVFMT_NOFILE do their own I/O, so no file is opened for them.
  if (!(w.format->oformat->flags & AVFMT_NOFILE) && avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
    return Fail(error, "cannot write " + path);
  }
  if (avformat_write_header(w.format, nullptr) < 0) return Fail(error, "header refused");

  w.packet = av_packet_alloc();
  w.picture = av_frame_alloc();
  w.picture->format = w.video->pix_fmt;
  w.picture->width = spec.width;
  w.picture->height = spec.height;
  if (av_frame_get_buffer(w.picture, 0) < 0) return Fail(error, "no picture memory");
  w.scaler = sws_getContext(spec.width, spec.height, AV_PIX_FMT_BGRA, spec.width, spec.height, w.video->pix_fmt,
                            SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!w.scaler) return Fail(error, "no converter");

  // Encoders that report no fixed frame size are fed 1024 samples at a time.
  const int audioFrame = w.audio && w.audio->frame_size > 0 ? w.audio->frame_size : 1024;
  if (w.audio) {
    w.sound = av_frame_alloc();
    w.sound->format = AV_SAMPLE_FMT_S16;
    w.sound->sample_rate = 44100;
    av_channel_layout_default(&w.sound->ch_layout, 2);
    w.sound->nb_samples = audioFrame;
    if (av_frame_get_buffer(w.sound, 0) < 0) return Fail(error, "no sound memory");
  }
  // The sound length follows the picture length. For example, 50 frames at 25 fps give 88200
  // samples.
  const int64_t totalSamples = int64_t{spec.frames} * 44100 / spec.fps;
  int64_t samplesDone = 0;
  std::vector<uint8_t> bgra(static_cast<size_t>(spec.width) * spec.height * 4);
  for (int i = 0; i < spec.frames; ++i) {
    // Sound up to the end of this frame first, so the two stay interleaved.
    const int64_t soundUntil = std::min(totalSamples, int64_t{i + 1} * 44100 / spec.fps);
    while (w.audio && samplesDone < soundUntil) {
      if (av_frame_make_writable(w.sound) < 0) return Fail(error, "sound frame busy");
      auto* s = reinterpret_cast<int16_t*>(w.sound->data[0]);
      for (int k = 0; k < audioFrame; ++k) {
        const double t = static_cast<double>(samplesDone + k) / 44100.0;
        // The last audio frame can reach past totalSamples; those extra samples are written as
        // silence.
        const bool inside = samplesDone + k < totalSamples;
        const auto v = static_cast<int16_t>(inside ? spec.toneAmplitude * std::sin(2 * M_PI * spec.toneHertz * t) : 0);
        s[2 * k] = v;
        s[2 * k + 1] = v;
      }
      // Timestamps count samples, matching the 1/44100 time base.
      w.sound->pts = samplesDone;
      if (!Encode(w, w.audio, w.audioStream, w.sound)) return Fail(error, "sound encoding failed");
      samplesDone += audioFrame;
    }
    if (spec.picture) spec.picture(i, bgra);
    // The encoder may still hold a reference to the previous picture, so the buffer is made
    // writable before it is refilled.
    if (av_frame_make_writable(w.picture) < 0) return Fail(error, "picture busy");
    const uint8_t* planes[1] = {bgra.data()};
    const int strides[1] = {spec.width * 4};
    sws_scale(w.scaler, planes, strides, 0, spec.height, w.picture->data, w.picture->linesize);
    // Timestamps count frames, matching the 1/fps time base; with no B-frames the packets come out
    // in this same order.
    w.picture->pts = i;
    if (!Encode(w, w.video, w.videoStream, w.picture)) return Fail(error, "video encoding failed");
  }
  // Video is flushed first, then audio, and only then is the trailer written.
  if (!Encode(w, w.video, w.videoStream, nullptr)) return Fail(error, "video flush failed");
  if (w.audio && !Encode(w, w.audio, w.audioStream, nullptr)) return Fail(error, "sound flush failed");
  if (av_write_trailer(w.format) < 0) return Fail(error, "trailer refused");
  return true;
}

}  // namespace korvas::test
