// The sound thread's cost: eight 44.1 kHz stereo Ogg Vorbis streams playing
// at once, beside vorbisfile alone decoding the same audio in the same run.
//
// The benchmark plays the sound thread's part itself: on a headless engine
// with its software mixer it runs one sound pass every 20 ms of virtual time
// (the thread's pace while no request waits) and lets the mixer pull the
// 20 ms in between. Thread CPU time is taken around the passes and around
// the mixing separately. Figures per second of audio played:
//
//   thread_ms   the sound passes (refills: decoding, copying into buffers)
//   decode_ms   vorbisfile alone: open each stream once and read the same
//               seconds of PCM (the reference)
//   ratio       thread_ms / decode_ms (target: at most 1.5)
//   mixer_pct   the mixer's share of one core (target: under 2 %)
//
// Two rows: the Ogg decoder reopened and seeked at every refill, and kept
// open between refills.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>

#include <mutex>
#include <string>
#include <vector>

#include "audio/ogg_memory.h"
#include "audio/sound.h"
#include "core/engine.h"
#include "storage/file_sources.h"
#include "support/sound_fixtures.h"

namespace korvas {
namespace {

constexpr int kStreams = 8;
constexpr int kRate = 44100;
constexpr int kSeconds = 8;       // of audio played per run
constexpr uint32_t kPassMs = 20;

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A few seconds of music-like sound: chords with vibrato and some noise.
const std::vector<uint8_t>& Music() {
  static const std::vector<uint8_t> ogg = [] {
    const size_t frames = static_cast<size_t>(kRate) * 12;
    std::vector<int16_t> pcm(frames * 2);
    uint32_t noise = 1;
    for (size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      double v = 0;
      for (double f : {220.0, 277.2, 329.6, 440.0}) v += std::sin(2 * M_PI * f * t * (1 + 0.002 * std::sin(5 * t)));
      noise = noise * 1664525u + 1013904223u;
      const double n = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * 0.2;
      pcm[2 * i] = static_cast<int16_t>(5000 * v + 3000 * n);
      pcm[2 * i + 1] = static_cast<int16_t>(5000 * v * std::cos(t) - 3000 * n);
    }
    return test::MakeOgg(pcm, 2, kRate, 0.5f);
  }();
  return ogg;
}

// vorbisfile alone: each stream opened once and read for kSeconds.
double DecodeAloneSeconds(const std::vector<uint8_t>& ogg) {
  const double begin = ThreadSeconds();
  std::vector<char> buffer(4096);
  for (int s = 0; s < kStreams; ++s) {
    MemoryStream stream{ogg, 0};
    OggVorbis_File file;
    if (OpenOggMemory(file, stream) != 0) return 0;
    ov_pcm_seek(&file, static_cast<ogg_int64_t>(s) * kRate / 4);
    size_t left = static_cast<size_t>(kSeconds) * kRate * 4;
    int bitstream = 0;
    while (left > 0) {
      const long n = ov_read(&file, buffer.data(), static_cast<int>(std::min<size_t>(left, buffer.size())), 0, 2, 1,
                             &bitstream);
      if (n <= 0) break;
      left -= static_cast<size_t>(n);
    }
    ov_clear(&file);
  }
  return ThreadSeconds() - begin;
}

struct Played {
  double passSeconds = 0;
  double mixSeconds = 0;
};

Played PlayStreams(DecoderLife life, const std::vector<uint8_t>& ogg) {
  auto platform = CreatePlatform(Backend::kHeadless);
  Engine engine(*platform, EngineOptions{});
  engine.process.gameFolder = "/nonexistent/";
  InitSoundTree(engine);
  InitSoundDevice(engine);
  SoundSystem& s = engine.sound;
  s.decoderLife = life;
  s.threadStarted = true;  // the benchmark runs the thread's passes
  for (int i = 0; i < kStreams; ++i) {
    MemoryBankEntry entry;
    entry.name = "m" + std::to_string(i) + ".ogg";
    entry.type = static_cast<uint8_t>(FileType::kOgg);
    entry.data = ogg;
    engine.files.banks[0].push_back(std::move(entry));
  }
  for (int i = 0; i < kStreams; ++i) {
    SoundNode* node = nullptr;
    {
      std::lock_guard lock(engine.threads.globalLock);
      node = s.tree.CreateNode("S0/m" + std::to_string(i), NodeKind::kLeaf, 1);
      node->record = std::make_shared<SoundObject>();
      node->record->fileKind = SoundFileKind::kOgg;
    }
    EnqueueSoundCommand(engine, node, SoundCode::kLoad, 0, "m" + std::to_string(i) + ".ogg");
    EnqueueSoundCommand(engine, node, SoundCode::kSetStart, i * 250);
    EnqueueSoundCommand(engine, node, SoundCode::kPlay, 0);
  }
  {
    std::lock_guard lock(engine.threads.globalLock);
    RunSoundPass(engine);  // loads and starts every stream
  }
  Played played;
  for (uint32_t t = 0; t < static_cast<uint32_t>(kSeconds) * 1000; t += kPassMs) {
    double begin = ThreadSeconds();
    platform->Sleep(kPassMs);
    played.mixSeconds += ThreadSeconds() - begin;
    begin = ThreadSeconds();
    {
      std::lock_guard lock(engine.threads.globalLock);
      RunSoundPass(engine);
    }
    played.passSeconds += ThreadSeconds() - begin;
  }
  s.threadStarted = false;
  ReleaseSoundDevice(engine);
  return played;
}

void BM_EightOggStreams(benchmark::State& state) {
  const auto life = static_cast<DecoderLife>(state.range(0));
  const std::vector<uint8_t>& ogg = Music();
  double pass = 0, mix = 0, decode = 0;
  for (auto _ : state) {
    const Played played = PlayStreams(life, ogg);
    pass += played.passSeconds;
    mix += played.mixSeconds;
    decode += DecodeAloneSeconds(ogg);
  }
  const double audio = static_cast<double>(kSeconds) * static_cast<double>(state.iterations());
  state.counters["thread_ms"] = pass * 1000 / audio;
  state.counters["decode_ms"] = decode * 1000 / audio;
  state.counters["ratio"] = decode > 0 ? pass / decode : 0;
  state.counters["mixer_pct"] = mix * 100 / audio;
  state.SetLabel(life == DecoderLife::kKeepOpen ? "decoder kept open" : "decoder reopened at every refill");
}
BENCHMARK(BM_EightOggStreams)
    ->Arg(static_cast<int>(DecoderLife::kReopenEachRefill))
    ->Arg(static_cast<int>(DecoderLife::kKeepOpen))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace korvas

BENCHMARK_MAIN();
