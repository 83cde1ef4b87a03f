/*
 * Wraps FFmpeg demuxing and decoding behind MovieDecoder, whose state lives in MovieDecoderState
 * so that the header needs no FFmpeg types. Open fills that state. Each Step reads one packet and
 * hands it to the matching decoder. ReceiveVideo queues the decoded frames with their times, and
 * ReceiveAudio resamples sound straight into the PCM buffer; both push endMs forward. The caller
 * takes frames from the front of the queue with ConvertFrame or DropFrame, and takes sound with
 * ConsumePcm. Once the input ends, Step drains both decoders once and sets finished, after which
 * it does nothing.
 */
#include "audio/movie_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <deque>

#include "audio/media_codec.h"

namespace korvas {

// Everything the decoder owns. The destructor releases every part, so an Open that fails halfway
// returns without cleaning up and leaves that to destruction.
struct MovieDecoderState {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  int videoStream = -1;
  int audioStream = -1;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* scaler = nullptr;
  Yuv420RowFn pictureRows = nullptr;
  SwrContext* resampler = nullptr;
  // The container's start time in milliseconds. It is subtracted from each frame's time so that
  // the first frame lands near 0.
  int64_t startMs = 0;
  int64_t frameMs = 40;  // a frame's length when the stream does not say
  bool inputEnded = false;
  bool finished = false;
  struct Waiting {
    AVFrame* frame;
    int64_t ms;
  };
  // Decoded frames, each an owned AVFrame with its time. A frame is freed when it is dropped,
  // converted or left here at destruction.
  std::deque<Waiting> frames;
  // Interleaved int16 values, two per stereo sample frame; ConsumePcm removes values from the
  // front.
  std::vector<int16_t> pcm;
  int64_t audioSamples = 0;  // resampled frames so far
  // The largest end of any frame or of the sound decoded so far; it only grows.
  int64_t endMs = 0;
  // Read by Interrupted through the format context's interrupt callback; null means reads are
  // never interrupted.
  const std::atomic<bool>* cancel = nullptr;

  ~MovieDecoderState() {
    for (Waiting& w : frames) av_frame_free(&w.frame);
    sws_freeContext(scaler);
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    avformat_close_input(&format);
  }
};

namespace {

// FFmpeg polls this during blocking reads. Returning 1 makes the pending read fail, and Step then
// treats the input as ended.
int Interrupted(void* opaque) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(opaque);
  return cancel && cancel->load() ? 1 : 0;
}

// Returns an opened decoder context for the stream, or null. The context is freed on any failure,
// so the caller holds nothing on error.
AVCodecContext* OpenCodec(AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  if (avcodec_parameters_to_context(c, stream->codecpar) < 0 || avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  return c;
}

// Rescales a timestamp from the stream's time base to milliseconds, rounding to nearest: with a
// 1/90000 base, 180000 becomes 2000.
int64_t Milliseconds(int64_t ts, AVRational base) { return av_rescale_q(ts, base, AVRational{1, 1000}); }

}  // namespace

MovieDecoder::MovieDecoder() : s_(std::make_unique<MovieDecoderState>()) {}
MovieDecoder::~MovieDecoder() = default;

bool MovieDecoder::Open(const std::string& path, const std::atomic<bool>* cancel) {
  SilenceFfmpegLog();
  MovieDecoderState& s = *s_;
  // The cancel flag and the interrupt callback are in place before opening, so avformat_open_input
  // itself can be cancelled.
  s.cancel = cancel;
  s.format = avformat_alloc_context();
  if (!s.format) return false;
  s.format->interrupt_callback.callback = Interrupted;
  s.format->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(cancel);
  // Only files: a playlist or a reference inside a movie never reaches the
  // network or another program.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The file: prefix makes FFmpeg use the file protocol however the path looks, which matches the
  // whitelist.
  const int opened = avformat_open_input(&s.format, ("file:" + path).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return false;  // the context is freed
  // From here on, failures return with the context still set; the state's destructor closes it.
  if (avformat_find_stream_info(s.format, nullptr) < 0) return false;
  s.videoStream = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (s.videoStream < 0) return false;
  AVStream* vs = s.format->streams[s.videoStream];
  s.video = OpenCodec(vs);
  // A coded size of zero would leave ConvertFrame nothing to scale, so such a stream counts as
  // unplayable.
  if (!s.video || s.video->width <= 0 || s.video->height <= 0) return false;
  const AVRational rate = av_guess_frame_rate(s.format, vs, nullptr);
  // The frame length comes from the guessed rate: 25/1 gives 1000 × 1 / 25 = 40 ms, and 30000/1001
  // gives 33. It is at least 1, so a frame's end always follows its start.
  if (rate.num > 0 && rate.den > 0) s.frameMs = std::max<int64_t>(1, av_rescale(1000, rate.den, rate.num));
  // start_time is in AV_TIME_BASE units (microseconds), so 1400000 becomes 1400 ms.
  if (s.format->start_time != AV_NOPTS_VALUE) s.startMs = av_rescale(s.format->start_time, 1000, AV_TIME_BASE);

  // Passing the video stream as the related stream prefers a sound stream that belongs with it.
  s.audioStream = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, s.videoStream, nullptr, 0);
  if (s.audioStream >= 0) {
    s.audio = OpenCodec(s.format->streams[s.audioStream]);
    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, kMovieAudioChannels);
    // A decoder that reports no channels gets a mono layout, so the resampler has an input layout
    // to convert from.
    if (s.audio && s.audio->ch_layout.nb_channels <= 0) av_channel_layout_default(&s.audio->ch_layout, 1);
    if (!s.audio || s.audio->sample_rate <= 0 ||
        swr_alloc_set_opts2(&s.resampler, &stereo, AV_SAMPLE_FMT_S16, kMovieAudioRate, &s.audio->ch_layout,
                            s.audio->sample_fmt, s.audio->sample_rate, 0, nullptr) < 0 ||
        swr_init(s.resampler) < 0) {
      // A sound stream that cannot be played leaves the movie silent.
      avcodec_free_context(&s.audio);
      swr_free(&s.resampler);
      s.audioStream = -1;
    }
  }
  // Allocated last. Step reuses this single packet and this single frame for every read.
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  return s.packet && s.frame;
}

bool MovieDecoder::HasAudio() const { return s_->audio != nullptr; }
int MovieDecoder::Width() const { return s_->video ? s_->video->width : 0; }
int MovieDecoder::Height() const { return s_->video ? s_->video->height : 0; }
bool MovieDecoder::Finished() const { return s_->finished; }
size_t MovieDecoder::WaitingFrames() const { return s_->frames.size(); }
const std::vector<int16_t>& MovieDecoder::Pcm() const { return s_->pcm; }
int64_t MovieDecoder::EndTime() const { return s_->endMs; }

namespace {

// Each decoded frame is cloned into its own reference so that s.frame can be reused at once; a
// failed clone loses that frame. A frame without a timestamp follows the last queued one by
// frameMs, or starts at endMs when the queue is empty: a last frame at 80 with frameMs 40 gives
// 120. Negative times become 0.
void ReceiveVideo(MovieDecoderState& s) {
  while (avcodec_receive_frame(s.video, s.frame) >= 0) {
    AVFrame* f = av_frame_clone(s.frame);
    av_frame_unref(s.frame);
    if (!f) continue;
    const AVRational base = s.format->streams[s.videoStream]->time_base;
    int64_t ms = f->best_effort_timestamp == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                                             : Milliseconds(f->best_effort_timestamp, base) - s.startMs;
    if (ms == AV_NOPTS_VALUE) ms = s.frames.empty() ? s.endMs : s.frames.back().ms + s.frameMs;
    ms = std::max<int64_t>(ms, 0);
    // endMs covers the whole frame: a frame at 120 ms with frameMs 40 raises it to at least 160.
    s.endMs = std::max(s.endMs, ms + s.frameMs);
    s.frames.push_back({f, ms});
  }
}

void ReceiveAudio(MovieDecoderState& s) {
  while (avcodec_receive_frame(s.audio, s.frame) >= 0) {
    // This is an upper bound on the output for this input plus whatever the resampler still holds.
    // The PCM grows by that many stereo frames, is filled, and is then cut back to the number
    // swr_convert actually produced.
    const int room = swr_get_out_samples(s.resampler, s.frame->nb_samples);
    if (room > 0) {
      const size_t at = s.pcm.size();
      s.pcm.resize(at + static_cast<size_t>(room) * kMovieAudioChannels);
      uint8_t* out = reinterpret_cast<uint8_t*>(s.pcm.data() + at);
      const int made = swr_convert(s.resampler, &out, room, const_cast<const uint8_t**>(s.frame->extended_data),
                                   s.frame->nb_samples);
      s.pcm.resize(at + static_cast<size_t>(std::max(made, 0)) * kMovieAudioChannels);
      s.audioSamples += std::max(made, 0);
      // Sound time is measured from the samples so far: 22050 resampled frames at 44100 Hz give
      // 500 ms.
      s.endMs = std::max(s.endMs, s.audioSamples * 1000 / kMovieAudioRate);
    }
    av_frame_unref(s.frame);
  }
}

}  // namespace

bool MovieDecoder::Step() {
  MovieDecoderState& s = *s_;
  if (s.finished) return false;
  if (!s.inputEnded) {
    const int r = av_read_frame(s.format, s.packet);
    if (r >= 0) {
      if (s.packet->stream_index == s.videoStream) {
        // EAGAIN means the decoder must give up output before it takes more input, so its frames
        // are received and the same packet is sent again.
        if (avcodec_send_packet(s.video, s.packet) == AVERROR(EAGAIN)) {
          ReceiveVideo(s);
          avcodec_send_packet(s.video, s.packet);
        }
        ReceiveVideo(s);
      } else if (s.packet->stream_index == s.audioStream) {
        if (avcodec_send_packet(s.audio, s.packet) == AVERROR(EAGAIN)) {
          ReceiveAudio(s);
          avcodec_send_packet(s.audio, s.packet);
        }
        ReceiveAudio(s);
      }
      // Packets of any other stream are only released.
      av_packet_unref(s.packet);
      return true;
    }
    // EAGAIN from the demuxer means no data yet rather than the end, so the next Step tries again.
    if (r == AVERROR(EAGAIN)) return true;
    // The end of the file, a damaged stretch the demuxer cannot pass, or a
    // cancelled read: what was decoded is the movie.
    s.inputEnded = true;
  }
  // Sending null puts a decoder into draining, so the receive loops return the frames it still
  // held. This runs only once, because finished is set right after.
  avcodec_send_packet(s.video, nullptr);
  ReceiveVideo(s);
  if (s.audio) {
    avcodec_send_packet(s.audio, nullptr);
    ReceiveAudio(s);
  }
  s.finished = true;
  return false;
}

// With no frame waiting, both functions report 0, so callers check WaitingFrames first.
int64_t MovieDecoder::FrameTime() const { return s_->frames.empty() ? 0 : s_->frames.front().ms; }
int64_t MovieDecoder::FrameEnd() const { return s_->frames.empty() ? 0 : s_->frames.front().ms + s_->frameMs; }

void MovieDecoder::DropFrame() {
  if (s_->frames.empty()) return;
  AVFrame* f = s_->frames.front().frame;
  s_->frames.pop_front();
  av_frame_free(&f);
}

void MovieDecoder::UsePictureRows(Yuv420RowFn rows) { s_->pictureRows = rows; }

bool MovieDecoder::ConvertFrame(uint8_t* bgra, int width, int height, int stride) {
  MovieDecoderState& s = *s_;
  if (s.frames.empty()) return false;
  AVFrame* f = s.frames.front().frame;
  bool ok = false;
  // The direct path needs a row function, a planar 4:2:0 frame and no scaling; everything else
  // goes through swscale.
  if (s.pictureRows && f->format == AV_PIX_FMT_YUV420P && width == f->width && height == f->height) {
    // Two luma rows to a chroma row; a last odd row alone.
    auto row = [&](int plane, int y) { return f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane]; };
    // For a height of 5 the loop visits rows 0, 2 and 4; row 4 has no pair and reads chroma row 2.
    // stride is in bytes.
    for (int y = 0; y < height; y += 2) {
      const bool pair = y + 1 < height;
      uint8_t* out = bgra + static_cast<ptrdiff_t>(y) * stride;
      s.pictureRows(row(0, y), pair ? row(0, y + 1) : nullptr, row(1, y / 2), row(2, y / 2), out,
                    pair ? out + stride : nullptr, width);
    }
    ok = true;
  } else if (width > 0 && height > 0 && f->width > 0 && f->height > 0) {
    // sws_getCachedContext returns the same context while the sizes and formats match, so a steady
    // movie builds it only once.
    s.scaler = sws_getCachedContext(s.scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), width,
                                    height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (s.scaler) {
      uint8_t* planes[4] = {bgra, nullptr, nullptr, nullptr};
      int strides[4] = {stride, 0, 0, 0};
      // Success means every output row was written.
      ok = sws_scale(s.scaler, f->data, f->linesize, 0, f->height, planes, strides) == height;
    }
  }
  // The frame is dropped even when conversion fails, so one bad frame never blocks the queue.
  DropFrame();
  return ok;
}

// samples counts int16 values, not stereo frames, and is capped at what is buffered.
void MovieDecoder::ConsumePcm(size_t samples) {
  MovieDecoderState& s = *s_;
  samples = std::min(samples, s.pcm.size());
  s.pcm.erase(s.pcm.begin(), s.pcm.begin() + static_cast<std::ptrdiff_t>(samples));
}

// Bytes 00 00 01 BA 21 give 1, because 0x21 & 0xF0 is 0x20. A fifth byte of 0x44 gives 2, and
// fewer than five bytes give 255.
int MovieStreamKind(const uint8_t* bytes, size_t size) {
  if (size < 5 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1 || bytes[3] != 0xBA) return 255;
  if ((bytes[4] & 0xF0) == 0x20) return 1;
  if (bytes[4] >= 0x40 && bytes[4] <= 0x7F) return 2;
  return 255;
}

}  // namespace korvas
