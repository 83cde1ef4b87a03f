// SOUND, SOUND_DELETE and SOUND_GET run by the interpreter on a headless
// engine whose audio device writes what it played to a WAV file: every test
// listens to that file. Sounds are small WAV and Ogg files beside the title.
//
// The headless clock is virtual and the sound thread runs in step with it,
// so a sound that starts at clock time T starts at output frame T x 44.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound.h"
#include "audio/sound_failures.h"
#include "core/engine.h"
#include "shell/frame_pacer.h"
#include "support/forwarding_platform.h"
#include "support/qbn_builder.h"
#include "support/sound_fixtures.h"

namespace korvas {
namespace {

using testing::Arg;
using testing::Expr;
using testing::ScriptBuilder;
using testing::TempGame;
using testing::TitleBuilder;
using testing::TitleRun;
using testing::VarDef;

constexpr int kRate = 44100;
constexpr int kOut = 1000;       // integer outputs 1000..1019
constexpr int kTextOut = 1020;   // a string output

// Output frame at clock time `ms`.
size_t FrameAt(int64_t ms) { return static_cast<size_t>(ms * kRate / 1000); }

struct SoundTitle {
  TitleBuilder title;
  ScriptBuilder& s = title.Script(0, "main.txt");
  TempGame game;
  std::unique_ptr<TitleRun> run;
  test::CapturedAudio audio;
  // Wraps the headless platform the title runs on (none: it runs on it).
  std::function<std::unique_ptr<Platform>(std::unique_ptr<Platform>)> wrapPlatform;

  SoundTitle() {
    title.config.width = 128;
    title.config.height = 64;
    title.config.sound = 1;
    title.AddLabel("SYSTEM_START", 0, 0);
    for (int v = kOut; v < kOut + 20; ++v) title.AddVariable(VarDef::Int(v, 7));
    title.AddVariable(VarDef::String(kTextOut, "x"));
  }
  void File(const std::string& name, const test::Bytes& bytes) { test::WriteFile(game.path() / name, bytes); }
  void Sound(std::vector<Arg> args) { s.Add(Opcode::SOUND, std::move(args)); }
  void Get(const char* path, int selector, int out) {
    s.Add(Opcode::SOUND_GET, {Arg::Text(kSoundGetPath, path), Arg::Int(selector, 0), Arg::RefTo(kSoundGetResult, out)});
  }
  void Clock(int out) { s.Let(out, 0, Expr().Element(kSysTimer, {0})); }
  void Wait(int frames) { s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, frames)}); }

  // Runs the title for `frames` frames and shuts it down; the capture is
  // then in `audio`. `before` may change the engine after start-up.
  TitleRun& Run(int frames, std::string input = {}, const std::function<void(Engine&)>& before = {}) {
    Wait(100000);
    title.WriteTo(game.path());
    HeadlessOptions options;
    options.audioCapture = (game.path() / "out.wav").string();
    if (!input.empty()) {
      test::WriteFile(game.path() / "input.txt", std::vector<uint8_t>(input.begin(), input.end()));
      options.inputScript = (game.path() / "input.txt").string();
    }
    std::unique_ptr<Platform> platform = CreatePlatform(Backend::kHeadless, options);
    if (wrapPlatform) platform = wrapPlatform(std::move(platform));
    run = std::make_unique<TitleRun>(game.path(), std::move(platform));
    EXPECT_EQ(run->initResult, 0) << "error " << run->LastError();
    if (before) before(run->engine());
    run->FramesWithEvents(frames);
    run->Finish();
    audio = test::ReadCapturedWav(game.path() / "out.wav");
    if (title.config.sound != 0) {
      EXPECT_EQ(audio.channels, 2);
      EXPECT_EQ(audio.sampleRate, kRate);
    }
    return *run;
  }
  int16_t Left(size_t frame) const { return frame < audio.Frames() ? audio.samples[frame * 2] : 0; }
  int16_t Right(size_t frame) const { return frame < audio.Frames() ? audio.samples[frame * 2 + 1] : 0; }
  // The counter frame heard at output frame `frame` (-1: silence).
  int64_t Heard(size_t frame) const {
    if (Left(frame) == 0 && Right(frame) == 0) return -1;
    return test::CounterFrame(Left(frame), Right(frame));
  }
  size_t FirstSound(size_t from = 0) const {
    for (size_t f = from; f < audio.Frames(); ++f) {
      if (Heard(f) >= 0) return f;
    }
    return audio.Frames();
  }
};

test::Bytes CounterWav(double seconds) {
  return test::MakeWav16(2, kRate, test::CounterSignal(2, static_cast<size_t>(seconds * kRate)));
}

test::Bytes ConstantWav(double seconds, int16_t left, int16_t right) {
  std::vector<int16_t> s;
  for (size_t i = 0; i < static_cast<size_t>(seconds * kRate); ++i) {
    s.push_back(left);
    s.push_back(right);
  }
  return test::MakeWav16(2, kRate, s);
}

// Plays the counter from its first frame, at full volume at once, looping.
TEST(SoundCommands, PlayWithoutFadeIsTheFileFromItsFirstFrame) {
  SoundTitle t;
  t.File("count.wav", CounterWav(1.0));
  t.Sound({Arg::Text(kSoundPath, "a"), Arg::Text(kSoundFile, "count"), Arg::Int(kSoundPlay, 1)});
  t.Clock(kOut);
  t.Get("a", kSoundGetVolume, kOut + 1);
  t.Get("a", kSoundGetPlaying, kOut + 2);
  t.Get("a", kSoundGetFileKind, kOut + 3);
  t.Get("a", kSoundGetLength, kOut + 4);
  t.s.Add(Opcode::SOUND_GET, {Arg::Text(kSoundGetPath, "a"), Arg::Int(kSoundGetFile, 0), Arg::RefTo(kSoundGetResult, kTextOut)});
  TitleRun& run = t.Run(100);
  EXPECT_EQ(run.Int(kOut + 1), 256) << "a fade over 0 ms is at the target in the pass that starts it";
  EXPECT_EQ(run.Int(kOut + 2), 1);
  EXPECT_EQ(run.Int(kOut + 3), 2);
  EXPECT_EQ(run.Int(kOut + 4), 1000);
  EXPECT_EQ(run.Str(kTextOut), "count.wav");
  const size_t start = FrameAt(run.Int(kOut));
  ASSERT_EQ(t.FirstSound(), start);
  for (size_t k = 0; k < static_cast<size_t>(kRate) * 3 / 2; ++k) {
    ASSERT_EQ(t.Heard(start + k), static_cast<int64_t>(k % kRate)) << "output frame " << start + k;
  }
}

TEST(SoundCommands, StopWithAFadeReachesSilenceAfterItsTimeAndReleasesTheSound) {
  SoundTitle t;
  t.File("tone.wav", ConstantWav(1.0, 16000, 16000));
  t.Sound({Arg::Text(kSoundPath, "a"), Arg::Text(kSoundFile, "tone"), Arg::Int(kSoundPlay, 1)});
  t.Wait(20);
  t.Clock(kOut);
  t.Sound({Arg::Text(kSoundPath, "a"), Arg::Int(kSoundPlay, 0), Arg::Int(kSoundFade, 1000)});
  t.Wait(40);
  t.Get("a", kSoundGetPlaying, kOut + 1);
  t.Wait(40);
  t.Get("a", kSoundGetPlaying, kOut + 2);
  t.Get("a", kSoundGetVolume, kOut + 3);
  TitleRun& run = t.Run(150);
  EXPECT_EQ(run.Int(kOut + 1), 1) << "fading out";
  EXPECT_EQ(run.Int(kOut + 2), 0);
  EXPECT_EQ(run.Int(kOut + 3), 256) << "the volume is back to 256 once released";
  const int64_t stop = run.Int(kOut);
  EXPECT_EQ(t.Left(FrameAt(stop) - 10), 16000);
  // Halfway the volume is 128: 4000 log10(1/2) = -1204 hundredths, a gain of
  // 0.25; the fade moves once per pass, so allow a pass either side.
  const int16_t half = t.Left(FrameAt(stop + 500));
  EXPECT_GT(half, 2800);
  EXPECT_LT(half, 5400);
  int16_t previous = 16000;
  for (size_t f = FrameAt(stop); f < FrameAt(stop + 1000); f += 100) {
    ASSERT_LE(t.Left(f), previous) << "the fade only goes down";
    previous = t.Left(f);
  }
  for (size_t f = FrameAt(stop + 1000 + 25); f < t.audio.Frames(); ++f) ASSERT_EQ(t.Left(f), 0) << f;
}

TEST(SoundCommands, PlayWhileFadingOutStartsTheSoundAfreshAtItsVolume) {
  SoundTitle t;
  t.File("tone.wav", ConstantWav(1.0, 16000, 16000));
  t.Sound({Arg::Text(kSoundPath, "a"), Arg::Text(kSoundFile, "tone"), Arg::Int(kSoundPlay, 1)});
  t.Wait(10);
  t.Sound({Arg::Text(kSoundPath, "a"), Arg::Int(kSoundPlay, 0), Arg::Int(kSoundFade, 2000)});
  t.Wait(10);
  t.Sound({Arg::Text(kSoundPath, "a"), Arg::Int(kSoundPlay, 1)});
  t.Clock(kOut);
  t.Wait(10);
  t.Get("a", kSoundGetVolume, kOut + 1);
  t.Get("a", kSoundGetPlaying, kOut + 2);
  TitleRun& run = t.Run(40);
  EXPECT_EQ(run.Int(kOut + 1), 256);
  EXPECT_EQ(run.Int(kOut + 2), 1);
  EXPECT_EQ(t.Left(FrameAt(run.Int(kOut) + 50)), 16000);
}

TEST(SoundCommands, NegativeStartIsThatMuchSilenceFirst) {
  SoundTitle t;
  t.File("count.wav", CounterWav(1.0));
  t.Sound({Arg::Text(kSoundPath, "a"), Arg::Text(kSoundFile, "count"), Arg::Int(kSoundStart, -500),
           Arg::Int(kSoundPlay, 1)});
  t.Clock(kOut);
  t.Get("a", kSoundGetStart, kOut + 1);
  TitleRun& run = t.Run(80);
  EXPECT_EQ(run.Int(kOut + 1), -500);
  const size_t start = FrameAt(run.Int(kOut)) + kRate / 2;
  ASSERT_EQ(t.FirstSound(), start);
  for (size_t k = 0; k < 1000; ++k) ASSERT_EQ(t.Heard(start + k), static_cast<int64_t>(k));
}

// The sections a loop limit plays: start to end, then loop start to end as
// often as the limit says, then silence and the sound stops.
TEST(SoundCommands, LoopLimitPlaysTheCountedPasses) {
  struct Case {
    int start, loopStart, end, loops;
    std::vector<std::pair<int64_t, int64_t>> sections;  // counter frames [from, to)
  };
  const Case cases[] = {
      {100, 300, 600, 3, {{4410, 26460}, {13230, 26460}, {13230, 26460}}},
      {100, 700, 600, 2, {{4410, 26460}, {0, 26460}}},  // a loop start past the end wraps to 0
      {0, 0, 400, 1, {{0, 17640}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "loops " << c.loops << ", loop start " << c.loopStart);
    SoundTitle t;
    t.File("count.wav", CounterWav(1.0));
    t.Sound({Arg::Text(kSoundPath, "a"), Arg::Text(kSoundFile, "count"), Arg::Int(kSoundStart, c.start),
             Arg::Int(kSoundLoopStart, c.loopStart), Arg::Int(kSoundEnd, c.end), Arg::Int(kSoundLoopLimit, c.loops),
             Arg::Int(kSoundPlay, 1)});
    t.Clock(kOut);
    t.Wait(120);
    t.Get("a", kSoundGetPlaying, kOut + 1);
    TitleRun& run = t.Run(150);
    EXPECT_EQ(run.Int(kOut + 1), 0) << "stopped after its passes";
    size_t f = FrameAt(run.Int(kOut));
    ASSERT_EQ(t.FirstSound(), f);
    for (auto [from, to] : c.sections) {
      for (int64_t k = from; k < to; ++k, ++f) ASSERT_EQ(t.Heard(f), k) << "output frame " << f;
    }
    EXPECT_EQ(t.FirstSound(f), t.audio.Frames()) << "silence after the last pass";
  }
}

TEST(SoundCommands, AGroupSwitchedOffSilencesItsMembersAndKeepsTheirVolumes) {
  SoundTitle t;
  t.File("tone.wav", ConstantWav(1.0, 12000, 12000));
  t.Sound({Arg::Text(kSoundPath, "g/"), Arg::Int(kSoundSwitch, 1)});
  t.Sound({Arg::Text(kSoundPath, "g/a"), Arg::Text(kSoundFile, "tone"), Arg::Int(kSoundPlay, 1)});
  t.Wait(10);
  t.Clock(kOut);
  t.Sound({Arg::Text(kSoundPath, "g/"), Arg::Int(kSoundSwitch, 0)});
  t.Get("g/a", kSoundGetVolume, kOut + 1);
  t.Get("g/", kSoundGetSwitch, kOut + 2);
  t.Wait(20);
  t.Clock(kOut + 3);
  t.Sound({Arg::Text(kSoundPath, "g/"), Arg::Int(kSoundSwitch, 1)});
  t.Wait(10);
  TitleRun& run = t.Run(60);
  EXPECT_EQ(run.Int(kOut + 1), 256);
  EXPECT_EQ(run.Int(kOut + 2), 0);
  const int64_t off = run.Int(kOut), on = run.Int(kOut + 3);
  EXPECT_EQ(t.Left(FrameAt(off) - 10), 12000);
  for (size_t f = FrameAt(off + 25); f < FrameAt(on); ++f) ASSERT_EQ(t.Left(f), 0) << f;
  EXPECT_EQ(t.Left(FrameAt(on + 25)), 12000);
}

TEST(SoundCommands, DeactivatingTheWindowPausesAndReactivatingResumesWhereItStopped) {
  SoundTitle t;
  t.File("count.wav", CounterWav(2.0));
  t.Sound({Arg::Text(kSoundPath, "a"), Arg::Text(kSoundFile, "count"), Arg::Int(kSoundPlay, 1)});
  t.Clock(kOut);
  t.Run(90, "300 deactivate\n800 activate\n", [](Engine& e) { e.pacer.backgroundRun = false; });
  const size_t start = t.FirstSound();
  size_t f = start;
  while (t.Heard(f + 1) == t.Heard(f) + 1) ++f;
  const int64_t reached = t.Heard(f);
  const size_t resumed = t.FirstSound(f + 1);
  ASSERT_LT(resumed, t.audio.Frames());
  EXPECT_NEAR(static_cast<double>(f), static_cast<double>(FrameAt(300)), FrameAt(40)) << "paused near 300 ms";
  EXPECT_NEAR(static_cast<double>(resumed), static_cast<double>(FrameAt(800)), FrameAt(40)) << "resumed near 800 ms";
  const int64_t from = t.Heard(resumed);
  EXPECT_LE(from, reached + 1);
  EXPECT_GE(from, reached - kRate / 1000 - 1) << "the position is kept to the millisecond";
  for (int64_t k = 0; k < 5000; ++k) ASSERT_EQ(t.Heard(resumed + static_cast<size_t>(k)), from + k);
}

TEST(SoundCommands, AChainedOggStopsTheEngineWithItsMessage) {
  SoundTitle t;
  const std::vector<int16_t> pcm = test::Sine(2, kRate, 8000, 440, 8000);
  test::Bytes chained = test::MakeOgg(pcm, 2, kRate, 0.2f, 1);
  const test::Bytes second = test::MakeOgg(pcm, 2, kRate, 0.2f, 2);
  chained.insert(chained.end(), second.begin(), second.end());
  t.File("chain.ogg", chained);
  t.Sound({Arg::Text(kSoundPath, "a"), Arg::Text(kSoundFile, "chain"), Arg::Int(kSoundPlay, 1)});
  t.s.Let(kOut, 0, Expr().Int(1));
  ::testing::internal::CaptureStderr();
  TitleRun& run = t.Run(20);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(SoundFailed(run.engine()));
  EXPECT_EQ(run.engine().sound.failure, kSoundOggChained);
  EXPECT_TRUE(run.engine().run.quit);
  EXPECT_NE(said.find("[DEBUG Message]\n複数曲連結OGGには対応していません。"), std::string::npos) << said;
}

// A sound failure names, on stderr, the file and the script line that
// asked for it with the GOSUBs that led there (no column: the title runs
// without its sources).
TEST(SoundCommands, ASoundFailureNamesItsFileAndScriptLine) {
  SoundTitle t;
  test::WavFormat wide;
  wide.bitsPerSample = 24;
  t.File("tone24.wav", test::MakeWav(wide, test::Bytes(600, 0)));
  t.s.Gosub("outer");                        // line 1
  t.Wait(100000);                            // line 2
  t.title.AddLabel("outer", 0, t.s.Here());
  t.s.Gosub("inner");                        // line 3
  t.s.Add(Opcode::RETURN, {});               // line 4
  t.title.AddLabel("inner", 0, t.s.Here());
  t.Sound({Arg::Text(kSoundPath, "a"), Arg::Text(kSoundFile, "tone24"), Arg::Int(kSoundPlay, 1)});  // line 5
  t.s.Add(Opcode::RETURN, {});
  ::testing::internal::CaptureStderr();
  TitleRun& run = t.Run(20);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.engine().sound.failure, kSoundBufferCreate);
  EXPECT_NE(said.find("main.txt:5: sound error 1120 in tone24.wav; GOSUBs, outermost first: main.txt:1 > main.txt:3\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("[DEBUG Message]\nエラー番号：1120\n"), std::string::npos) << "the message stays the system's";
}

TEST(SoundCommands, WithoutADeviceEveryCommandCompletesAndDoesNothing) {
  SoundTitle t;
  t.title.config.sound = 0;
  t.File("count.wav", CounterWav(0.5));
  t.Sound({Arg::Text(kSoundPath, "a"), Arg::Text(kSoundFile, "count"), Arg::Int(kSoundPlay, 1),
           Arg::Int(kSoundVolume, 100), Arg::Int(kSoundPause, 1)});
  t.Sound({Arg::Text(kSoundPath, "g/"), Arg::Int(kSoundSwitch, 0)});
  t.s.Add(Opcode::SOUND_DELETE, {Arg::Text(kSoundDeletePath, "a")});
  t.Get("a", kSoundGetLoaded, kOut);
  t.s.Let(kOut + 1, 0, Expr().Var(kSysSoundAvailable));
  t.s.Let(kOut + 2, 0, Expr().Int(1));
  TitleRun& run = t.Run(5);
  EXPECT_EQ(run.Int(kOut), 0) << "no object was made";
  EXPECT_EQ(run.Int(kOut + 1), 0);
  EXPECT_EQ(run.Int(kOut + 2), 1) << "the script ran on";
  EXPECT_EQ(run.LastError(), 0);
}

TEST(SoundCommands, SoundGetOnAMissingObjectClearsTheDestination) {
  SoundTitle t;
  t.Get("nothing", kSoundGetVolume, kOut);
  t.s.Add(Opcode::SOUND_GET, {Arg::Text(kSoundGetPath, "nothing/"), Arg::Int(kSoundGetFile, 0),
                              Arg::RefTo(kSoundGetResult, kTextOut)});
  t.s.Let(kOut + 1, 0, Expr().Var(kSysSoundAvailable));
  TitleRun& run = t.Run(3);
  EXPECT_EQ(run.Int(kOut), 0);
  EXPECT_EQ(run.Str(kTextOut), "");
  EXPECT_EQ(run.Int(kOut + 1), 1) << "sound is available";
  EXPECT_EQ(run.LastError(), 0);
}

// An Ogg file played at the device rate is vorbisfile's decode of it, sample
// for sample, whether the decoder is reopened at every refill or kept open.
TEST(SoundCommands, APlainOggIsHeardAsVorbisfileDecodesIt) {
  std::vector<int16_t> pcm = test::Sine(2, kRate, kRate * 3 / 2, 330, 9000);
  for (size_t i = 0; i < pcm.size(); i += 2) pcm[i] = static_cast<int16_t>(pcm[i] + ((i * 7919) % 4001) - 2000);
  const test::Bytes ogg = test::MakeOgg(pcm, 2, kRate, 0.4f);
  const std::vector<int16_t> decoded = test::DecodeOgg(ogg);
  std::vector<std::vector<int16_t>> heard;
  for (DecoderLife life : {DecoderLife::kReopenEachRefill, DecoderLife::kKeepOpen}) {
    SoundTitle t;
    t.File("music.ogg", ogg);
    t.Sound({Arg::Text(kSoundPath, "m"), Arg::Text(kSoundFile, "music"), Arg::Int(kSoundLoopLimit, 1),
             Arg::Int(kSoundPlay, 1)});
    t.Clock(kOut);
    t.Get("m", kSoundGetDecodeKind, kOut + 1);
    t.Get("m", kSoundGetSampleRate, kOut + 2);
    TitleRun& run = t.Run(120, {}, [&](Engine& e) { e.sound.decoderLife = life; });
    EXPECT_EQ(run.Int(kOut + 1), 1);
    EXPECT_EQ(run.Int(kOut + 2), kRate);
    const size_t start = FrameAt(run.Int(kOut));
    const size_t frames = static_cast<size_t>(kRate) * 1490 / 1000;
    ASSERT_GE(t.audio.Frames(), start + frames);
    ASSERT_GE(decoded.size(), frames * 2);
    for (size_t k = 0; k < frames * 2; ++k) {
      ASSERT_EQ(t.audio.samples[start * 2 + k], decoded[k]) << "sample " << k;
    }
    // The two seconds the title ran; the shutdown behind them adds silence
    // of a length that depends on the threads.
    const size_t ran = static_cast<size_t>(kRate) * 2;
    ASSERT_GE(t.audio.Frames(), ran);
    heard.emplace_back(t.audio.samples.begin() + static_cast<std::ptrdiff_t>(start * 2),
                       t.audio.samples.begin() + static_cast<std::ptrdiff_t>(ran * 2));
  }
  EXPECT_EQ(heard[0], heard[1]);
}

// A platform whose helper clocks linger in real time once cancelled, as a
// busy machine may leave a thread that has just left the clock unscheduled.
class LingeringClockPlatform final : public testing::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  std::unique_ptr<ThreadClock> JoinClock() override {
    return std::make_unique<LingeringClock>(ForwardingPlatform::JoinClock());
  }

 private:
  struct LingeringClock final : ThreadClock {
    explicit LingeringClock(std::unique_ptr<ThreadClock> inner) : inner(std::move(inner)) {}
    void Sleep(uint32_t milliseconds) override { inner->Sleep(milliseconds); }
    void Cancel() override {
      inner->Cancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::unique_ptr<ThreadClock> inner;
  };
};

// The sound thread's passes fall at the same virtual moments however late
// in real time the title's first frame comes after the thread started, and
// the shutdown ends at the same moment however long the thread takes to go
// once it has left the clock: a title heard twice is the same to the end.
TEST(SoundCommands, TheSoundThreadKeepsTheClockWhateverTheRealTimeStartAndEnd) {
  std::vector<int64_t> clocks;
  std::vector<std::vector<int16_t>> heard;
  for (bool slow : {false, true}) {
    SoundTitle t;
    t.File("tone.wav", ConstantWav(0.5, 12000, -12000));
    t.Sound({Arg::Text(kSoundPath, "a"), Arg::Text(kSoundFile, "tone"), Arg::Int(kSoundPlay, 1)});
    t.Clock(kOut);
    if (slow) {
      t.wrapPlatform = [](std::unique_ptr<Platform> p) { return std::make_unique<LingeringClockPlatform>(std::move(p)); };
    }
    t.Run(30, {}, [&](Engine&) {
      if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    clocks.push_back(t.run->Int(kOut));
    heard.push_back(t.audio.samples);
  }
  EXPECT_EQ(clocks[0], clocks[1]);
  EXPECT_EQ(heard[0], heard[1]);
}

TEST(SoundCommands, LevelsAreTheSamplesAtThePlayCursor) {
  SoundTitle t;
  t.File("pair.wav", ConstantWav(1.0, 1000, -3000));
  std::vector<uint8_t> mono(8000, 0x80 + 20);
  test::WavFormat f8;
  f8.channels = 1;
  f8.sampleRate = 8000;
  f8.bitsPerSample = 8;
  t.File("mono.wav", test::MakeWav(f8, mono));
  t.Sound({Arg::Text(kSoundPath, "s"), Arg::Text(kSoundFile, "pair"), Arg::Int(kSoundPlay, 1)});
  t.Sound({Arg::Text(kSoundPath, "m"), Arg::Text(kSoundFile, "mono"), Arg::Int(kSoundPlay, 1)});
  t.Wait(5);
  t.Get("s", kSoundGetLevel1, kOut);
  t.Get("s", kSoundGetLevel2, kOut + 1);
  t.Get("m", kSoundGetLevel2, kOut + 2);
  t.Get("m", kSoundGetChannels, kOut + 3);
  t.Get("m", kSoundGetBitsPerSample, kOut + 4);
  t.Get("s", kSoundGetPosition, kOut + 5);
  TitleRun& run = t.Run(10);
  EXPECT_EQ(run.Int(kOut), 1000);
  EXPECT_EQ(run.Int(kOut + 1), 3000);
  EXPECT_EQ(run.Int(kOut + 2), 20);
  EXPECT_EQ(run.Int(kOut + 3), 1);
  EXPECT_EQ(run.Int(kOut + 4), 8);
  EXPECT_GT(run.Int(kOut + 5), 50);
  EXPECT_LT(run.Int(kOut + 5), 150);
}

TEST(SoundCommands, FilesThatCannotBeSoundsAndPathsThatCannotTakeThem) {
  struct Case {
    const char* path;
    const char* file;
    int error;
  };
  const Case cases[] = {
      {"a", "missing", 0},                   // found nowhere: ends quietly
      {"a", "picture.png", kErrorUnsupportedType},
      {"g/", "count", kErrorFileOnGroup},
      {"x/a", "count", kErrorPathNotFound},  // no group "x"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SoundTitle t;
    t.File("count.wav", CounterWav(0.2));
    t.File("picture.png", test::Bytes{0x89, 'P', 'N', 'G'});
    t.Sound({Arg::Text(kSoundPath, c.path), Arg::Text(kSoundFile, c.file), Arg::Int(kSoundPlay, 1)});
    t.s.Let(kOut, 0, Expr().Int(1));
    TitleRun& run = t.Run(5);
    EXPECT_EQ(run.LastError(), c.error);
    EXPECT_EQ(run.Int(kOut), c.error == 0 ? 1 : 7) << "a failing command ends the run";
  }
}

// A full ring refuses the new request (and says so) rather than losing the
// requests it holds; nobody waits for a refused request.
TEST(SoundCommands, AFullQueueRefusesTheNextRequest) {
  SoundTitle t;
  t.Wait(100000);
  t.title.WriteTo(t.game.path());
  TitleRun live(t.game.path());
  ASSERT_EQ(live.initResult, 0);
  Engine& engine = live.engine();
  SoundNode* s0 = FindSound(engine, "S0", NodeKind::kGroup);
  ASSERT_TRUE(s0);
  int accepted = 0;
  // The sound thread sleeps until the clock moves, so nothing is taken.
  while (EnqueueSoundCommand(engine, s0, SoundCode::kProbe, 0) >= 0) ++accepted;
  EXPECT_EQ(accepted, kSoundQueueSize - 1);
  EXPECT_EQ(live.LastError(), kErrorSoundQueueFull);
  EXPECT_FALSE(engine.run.quit) << "not fatal";
  const int entry = EnqueueSoundCommand(engine, s0, SoundCode::kProbe, 0);
  WaitForSoundCommand(engine, entry);  // returns at once
  live.Frames(2);
  EXPECT_GE(EnqueueSoundCommand(engine, s0, SoundCode::kProbe, 0), 0) << "the thread has worked the ring off";
}

TEST(SoundCommands, ANewFileForAPlayingSoundReplacesIt) {
  SoundTitle t;
  t.File("one.wav", ConstantWav(1.0, 5000, 5000));
  t.File("two.wav", ConstantWav(1.0, 9000, 9000));
  t.Sound({Arg::Text(kSoundPath, "a"), Arg::Text(kSoundFile, "one"), Arg::Int(kSoundPlay, 1)});
  t.Wait(10);
  t.Clock(kOut);
  t.Sound({Arg::Text(kSoundPath, "a"), Arg::Text(kSoundFile, "two"), Arg::Int(kSoundPlay, 1)});
  t.Clock(kOut + 3);
  t.Wait(10);
  t.s.Add(Opcode::SOUND_DELETE, {Arg::Text(kSoundDeletePath, "a")});
  t.Clock(kOut + 1);
  t.Get("a", kSoundGetLoaded, kOut + 2);
  TitleRun& run = t.Run(40);
  EXPECT_EQ(t.Left(FrameAt(run.Int(kOut)) - 5), 5000);
  EXPECT_EQ(t.Left(FrameAt(run.Int(kOut + 3)) + 5), 9000);
  EXPECT_EQ(run.Int(kOut + 2), 0) << "deleted";
  for (size_t f = FrameAt(run.Int(kOut + 1)) + 5; f < t.audio.Frames(); ++f) ASSERT_EQ(t.Left(f), 0);
}

}  // namespace
}  // namespace korvas
