// A movie's cost per frame: a 1280×720 30 fps movie decoded,
// converted to the window's BGRA once and presented on a headless window,
// beside FFmpeg's own decode of the same file (the same decoder, no
// conversion) in the same run. The movie is encoded when the benchmark
// starts: moving gradients and shapes, so that every frame has to be coded.
// Two rows: MPEG-2 in a program stream and H.264 in MP4 (libx264's
// "veryfast" preset, as titles encode them for size).
//
//   ffmpeg_ms    FFmpeg's decode alone, per frame (the reference), best of
//                the passes over the file
//   engine_ms    the engine's decode + convert + present, per frame, best
//                of the passes, which alternate with FFmpeg's
//   ratio        engine_ms / ffmpeg_ms (target: at most 1.3)
//   core_pct     engine_ms at 30 frames a second, as a share of one core
//                (target: under 50 %)
//
// Then the picture conversion alone, 4:2:0 to BGRA at 1280×720, by each set
// of the engine's image rows (0 scalar, then SSE2, AVX2, AVX-512) beside
// FFmpeg's converter, which the engine uses for pictures it scales:
// `best_us` the best conversion, `swscale_us` FFmpeg's best in the same run.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "audio/movie_decoder.h"
#include "graphics/image_ops.h"
#include "platform/platform.h"
#include "support/movie_fixtures.h"
#include "timing.h"

namespace korvas {
namespace {

constexpr int kWidth = 1280, kHeight = 720, kFps = 30, kFrames = 90;

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

enum class Codec { kMpeg2, kH264 };

std::string MovieFile(Codec codec) {
  const bool h264 = codec == Codec::kH264;
  const std::string p = (std::filesystem::temp_directory_path() /
                         ("korvas-bench-movie-" + std::to_string(getpid()) + (h264 ? ".mp4" : ".mpg")))
                            .string();
  {
    test::MovieSpec spec;
    if (h264) {
      spec.container = "mp4";
      spec.videoCodec = "libx264";
      spec.videoOptions = {{"preset", "veryfast"}};
      spec.bitRate = 0;
    }
    spec.audioCodec.clear();
    spec.width = kWidth;
    spec.height = kHeight;
    spec.fps = kFps;
    spec.frames = kFrames;
    if (!h264) spec.bitRate = 8000000;
    spec.picture = [](int frame, std::vector<uint8_t>& bgra) {
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          uint8_t* p = &bgra[(static_cast<size_t>(y) * kWidth + x) * 4];
          const int cx = x - 640 - static_cast<int>(300 * std::sin(frame * 0.1));
          const int cy = y - 360 - static_cast<int>(200 * std::cos(frame * 0.07));
          const bool disc = cx * cx + cy * cy < 120 * 120;
          p[0] = static_cast<uint8_t>(disc ? 40 : (x + frame * 4) & 0xFF);
          p[1] = static_cast<uint8_t>(disc ? 200 : (y * 2 + frame) & 0xFF);
          p[2] = static_cast<uint8_t>(disc ? 230 : ((x ^ y) + frame * 3) & 0xFF);
          p[3] = 255;
        }
      }
    };
    std::string why;
    if (!test::WriteMovie(p, spec, &why)) std::fprintf(stderr, "bench_movie: %s\n", why.c_str());
  }
  return p;
}

// FFmpeg alone: every video frame decoded, nothing else. Frames decoded.
int FfmpegDecode(const std::string& path) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return 0;
  avformat_find_stream_info(format, nullptr);
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(c, format->streams[stream]->codecpar);
  avcodec_open2(c, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int frames = 0;
  auto receive = [&] {
    while (avcodec_receive_frame(c, frame) >= 0) {
      ++frames;
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream) {
      avcodec_send_packet(c, packet);
      receive();
    }
    av_packet_unref(packet);
  }
  avcodec_send_packet(c, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&c);
  avformat_close_input(&format);
  return frames;
}

// The image rows the engine would choose here: the widest set.
Yuv420RowFn PictureRows() {
  ImageOpRows rows[kImageOpRowSets];
  return rows[AvailableImageOpRows(rows, kImageOpRowSets) - 1].yuv420;
}

// The engine's path: the movie decoder, each frame converted once and
// presented on a window of the game size. Frames presented.
int EngineDecode(const std::string& path, Platform& platform, WindowId window, std::vector<uint8_t>& bgra) {
  MovieDecoder decoder;
  decoder.UsePictureRows(PictureRows());
  if (!decoder.Open(path)) return 0;
  int frames = 0;
  for (;;) {
    const bool more = decoder.Step();
    while (decoder.WaitingFrames() > 0) {
      decoder.ConvertFrame(bgra.data(), kWidth, kHeight, kWidth * 4);
      platform.Present(window, {bgra.data(), kWidth, kHeight, kWidth * 4}, {0, 0, kWidth, kHeight},
                       {0, 0, kWidth, kHeight});
      ++frames;
    }
    if (!more) return frames;
  }
}

void BM_MoviePerFrame(benchmark::State& state, Codec codec) {
  const std::string path = MovieFile(codec);
  auto platform = CreatePlatform(Backend::kHeadless);
  WindowDesc desc;
  desc.width = kWidth;
  desc.height = kHeight;
  const WindowId window = platform->CreateWindow(desc);
  std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
  // The best pass of each side counts, so that a busy moment of a shared
  // machine does not fall on one side only.
  double ffmpeg = 1e9, engine = 1e9;
  int frames = 0;
  for (auto _ : state) {
    double begin = ThreadSeconds();
    const int reference = FfmpegDecode(path);
    ffmpeg = std::min(ffmpeg, ThreadSeconds() - begin);
    begin = ThreadSeconds();
    const int presented = EngineDecode(path, *platform, window, bgra);
    engine = std::min(engine, ThreadSeconds() - begin);
    if (presented != reference || presented == 0) state.SkipWithError("the two decodes differ");
    frames = presented;
  }
  std::filesystem::remove(path);
  if (frames == 0) return;
  const double ffmpegMs = ffmpeg * 1000 / frames;
  const double engineMs = engine * 1000 / frames;
  state.counters["ffmpeg_ms"] = ffmpegMs;
  state.counters["engine_ms"] = engineMs;
  state.counters["ratio"] = engineMs / ffmpegMs;
  state.counters["core_pct"] = engineMs * kFps / 10.0;
}

void BM_PictureConversion(benchmark::State& state) {
  ImageOpRows sets[kImageOpRowSets];
  const int n = AvailableImageOpRows(sets, kImageOpRowSets);
  if (state.range(0) >= n) {
    state.SkipWithError("row set not available on this processor");
    return;
  }
  const ImageOpRows& rows = sets[state.range(0)];
  std::vector<uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4), v(u.size()), bgra(kWidth * kHeight * 4);
  uint32_t seed = 1;
  for (auto* plane : {&y, &u, &v}) {
    for (uint8_t& b : *plane) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  }
  double best = 1e9;
  for (auto _ : state) {
    best = std::min(best, Seconds([&] {
      for (int r = 0; r < kHeight; r += 2) {
        rows.yuv420(&y[r * kWidth], &y[(r + 1) * kWidth], &u[r / 2 * kWidth / 2], &v[r / 2 * kWidth / 2],
                    &bgra[r * kWidth * 4], &bgra[(r + 1) * kWidth * 4], kWidth);
      }
      benchmark::DoNotOptimize(bgra.data());
    }));
  }
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
  const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
  const int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
  uint8_t* out[1] = {bgra.data()};
  const int outStride[1] = {kWidth * 4};
  double reference = 1e9;
  for (int64_t i = 0; i < std::max<int64_t>(state.iterations(), 20); ++i) {
    reference = std::min(reference, Seconds([&] { sws_scale(sws, planes, strides, 0, kHeight, out, outStride); }));
  }
  sws_freeContext(sws);
  state.SetLabel(rows.name);
  state.counters["best_us"] = best * 1e6;
  state.counters["swscale_us"] = reference * 1e6;
  state.counters["x_swscale"] = best / reference;
}
BENCHMARK(BM_PictureConversion)->DenseRange(0, kImageOpRowSets - 1)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(BM_MoviePerFrame, mpeg2, Codec::kMpeg2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_MoviePerFrame, h264, Codec::kH264)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace korvas

BENCHMARK_MAIN();
