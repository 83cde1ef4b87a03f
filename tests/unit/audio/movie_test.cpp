// MOVIE, MOVIE_STOP and MOVIE_GET on a headless engine, with movies encoded
// by FFmpeg when the test runs: bands of plain colour (so a presented pixel
// tells the movie's time) and a tone (so the captured sound tells its
// volume). The headless clock is virtual and the movie's decoder runs in
// step with it, so the picture at clock time T is the movie's frame at T.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/movie.h"
#include "audio/movie_decoder.h"
#include "audio/movie_player.h"
#include "core/engine.h"
#include "platform/files.h"
#include "shell/windows.h"
#include "storage/settings.h"
#include "support/movie_fixtures.h"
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

constexpr int kOut = 1000;  // integer outputs 1000..1019
constexpr uint32_t kRed = 0xE01010, kGreen = 0x10E010, kBlue = 0x1010E0;

// One second each of red, green and blue at 25 frames a second.
test::MovieSpec Bands(std::string container = "vob", std::string video = "mpeg2video", std::string audio = "mp2") {
  test::MovieSpec spec;
  spec.container = std::move(container);
  spec.videoCodec = std::move(video);
  spec.audioCodec = std::move(audio);
  test::UseColourBands(spec, {{kRed, 25}, {kGreen, 25}, {kBlue, 25}});
  return spec;
}

struct MovieTitle {
  TitleBuilder title;
  ScriptBuilder& s = title.Script(0, "main.txt");
  TempGame game;
  std::unique_ptr<TitleRun> run;

  MovieTitle() {
    title.config.width = 128;
    title.config.height = 64;
    title.config.sound = 1;
    title.AddLabel("SYSTEM_START", 0, 0);
    for (int v = kOut; v < kOut + 20; ++v) title.AddVariable(VarDef::Int(v, 7));
  }
  void Movie(const std::string& name, const test::MovieSpec& spec) {
    std::string why;
    ASSERT_TRUE(test::WriteMovie((game.path() / name).string(), spec, &why)) << why;
  }
  void Play(std::vector<Arg> args) { s.Add(Opcode::MOVIE, std::move(args)); }
  void Get(int selector, int out, std::string_view file = {}) {
    Arg a = file.empty() ? Arg::Int(selector, 0) : Arg::Text(selector, file);
    s.Add(Opcode::MOVIE_GET, {a, Arg::RefTo(kMovieGetResult, out)});
  }
  void Clock(int out) { s.Let(out, 0, Expr().Element(kSysTimer, {0})); }
  void Wait(int frames) { s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, frames)}); }

  TitleRun& Start(const std::function<void(Engine&)>& before = {}) {
    Wait(100000);
    title.WriteTo(game.path());
    HeadlessOptions options;
    options.audioCapture = (game.path() / "out.wav").string();
    run = std::make_unique<TitleRun>(game.path(), options);
    EXPECT_EQ(run->initResult, 0) << "error " << run->LastError();
    if (before) before(run->engine());
    return *run;
  }
  Engine& engine() { return run->engine(); }
  int64_t Now() { return engine().platform.Milliseconds(); }
  // Steps frames until the clock reaches `ms`; false when the engine
  // asked to end first.
  bool RunUntil(int64_t ms) {
    while (Now() < ms) {
      if (run->Frames(1)) return false;
    }
    return true;
  }
  CapturedFrame Picture() { return engine().platform.LastPresentedFrame(engine().windows.slots[0].handle); }
};

test::Bytes ReadBytes(const std::filesystem::path& path) {
  test::Bytes bytes;
  EXPECT_EQ(ReadWholeFile(path.string(), bytes), ReadResult::kOk) << path;
  return bytes;
}

uint32_t Pixel(const CapturedFrame& f, int x, int y) {
  const uint8_t* p = &f.bgra[(static_cast<size_t>(y) * f.width + x) * 4];
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

bool Near(uint32_t a, uint32_t b, int tolerance = 24) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
      return false;
    }
  }
  return true;
}

// The colour in the middle of each band, at the scaled rectangle and
// nowhere else; after the end the flag reads 0 and the scene is back.
TEST(Movie, FramesShowAtTheRectangleInTimeAndTheFlagClearsAtTheEnd) {
  MovieTitle t;
  t.Movie("op.mpg", Bands());
  t.Play({Arg::Text(kMovieFile, "OP.MPG"), Arg::Int(kMovieX, 16), Arg::Int(kMovieY, 8), Arg::Int(kMovieWidth, 64),
          Arg::Int(kMovieHeight, 32), Arg::Int(kMoviePlay, 1)});
  t.Clock(kOut);
  t.Get(kMovieGetPlaying, kOut + 1);
  t.Get(kMovieGetWidth, kOut + 2);
  t.Wait(1);
  t.s.Add(Opcode::MOVIE_GET, {Arg::Int(kMovieGetPlaying, 0), Arg::RefTo(kMovieGetResult, kOut + 3)});
  t.Start();
  ASSERT_FALSE(t.run->Frames(1));
  EXPECT_EQ(t.run->Int(kOut + 1), 1);
  EXPECT_EQ(t.run->Int(kOut + 2), 64);
  const int64_t start = t.run->Int(kOut);
  for (auto [ms, colour] : {std::pair{500, kRed}, {1500, kGreen}, {2500, kBlue}}) {
    ASSERT_TRUE(t.RunUntil(start + ms));
    const CapturedFrame f = t.Picture();
    ASSERT_EQ(f.width, 128);
    for (auto [x, y] : {std::pair{16, 8}, {79, 39}, {48, 24}}) {
      EXPECT_TRUE(Near(Pixel(f, x, y), colour)) << ms << " ms at " << x << "," << y << ": " << std::hex << Pixel(f, x, y);
    }
    for (auto [x, y] : {std::pair{15, 8}, {80, 39}, {48, 7}, {48, 40}}) {
      EXPECT_EQ(Pixel(f, x, y), 0u) << "outside the rectangle at " << x << "," << y;
    }
  }
  t.RunUntil(start + 3200);
  EXPECT_FALSE(t.engine().movie.playing);
  EXPECT_EQ(Pixel(t.Picture(), 48, 24), 0u) << "the scene is presented again";
  t.run->Finish();
}

// The picture at `ms` of a movie converted at its own size (64 × 48), by
// the given rows or, without them, by FFmpeg's converter.
std::vector<uint8_t> DecodedPicture(const std::string& path, int64_t ms, Yuv420RowFn rows) {
  MovieDecoder decoder;
  decoder.UsePictureRows(rows);
  std::vector<uint8_t> bgra(64 * 48 * 4);
  if (!decoder.Open(path)) return {};
  for (bool more = true; more || decoder.WaitingFrames() > 0;) {
    while (decoder.WaitingFrames() > 0) {
      if (decoder.FrameEnd() <= ms) {
        decoder.DropFrame();
        continue;
      }
      if (!decoder.ConvertFrame(bgra.data(), 64, 48, 64 * 4)) return {};
      return bgra;
    }
    more = decoder.Step();
  }
  return {};
}

// A picture shown at its own size goes through the engine's image rows
// (unless they are the scalar ones), which give FFmpeg's colours to within
// a step or two.
TEST(Movie, PicturesAtTheirOwnSizeConvertThroughTheImageRows) {
  MovieTitle t;
  t.Movie("op.mpg", Bands());
  t.Play({Arg::Text(kMovieFile, "OP.MPG"), Arg::Int(kMovieX, 16), Arg::Int(kMovieY, 8), Arg::Int(kMovieWidth, 64),
          Arg::Int(kMovieHeight, 48), Arg::Int(kMoviePlay, 1)});
  t.Clock(kOut);
  t.Start();
  ASSERT_FALSE(t.run->Frames(1));
  const int64_t start = t.run->Int(kOut);
  const std::string path = (t.game.path() / "op.mpg").string();
  for (int64_t ms : {500, 1500}) {
    ASSERT_TRUE(t.RunUntil(start + ms));
    const CapturedFrame f = t.Picture();
    const std::vector<uint8_t> mine = DecodedPicture(path, ms, MoviePictureRows(t.engine()));
    const std::vector<uint8_t> ffmpeg = DecodedPicture(path, ms, nullptr);
    ASSERT_FALSE(mine.empty());
    ASSERT_EQ(mine.size(), ffmpeg.size());
    int worst = 0;
    for (int y = 0; y < 48; ++y) {
      const uint8_t* shown = &f.bgra[(static_cast<size_t>(y + 8) * f.width + 16) * 4];
      ASSERT_EQ(std::memcmp(shown, &mine[static_cast<size_t>(y) * 64 * 4], 64 * 4), 0) << ms << " ms, row " << y;
    }
    for (size_t i = 0; i < mine.size(); ++i) worst = std::max(worst, std::abs(mine[i] - ffmpeg[i]));
    EXPECT_LE(worst, 2) << ms << " ms";
  }
  t.run->Finish();
}

// The movie's sound reaches the mixer at the movie's volume:
// 4000 log10(v / 256) hundredths of a decibel.
TEST(Movie, SoundPlaysThroughTheMixerAtTheVolumeCurve) {
  EXPECT_EQ(MovieAttenuation(256), 0);
  EXPECT_EQ(MovieAttenuation(128), -1204);
  EXPECT_EQ(MovieAttenuation(0), -10000);
  EXPECT_EQ(MovieAttenuation(1), -9632);
  struct Case {
    int volume;
    double gain;
  };
  for (const Case c : {Case{256, 1.0}, Case{128, std::pow(10.0, -1204 / 2000.0)}, Case{0, 0.0}}) {
    MovieTitle t;
    test::MovieSpec spec = Bands("avi", "mpeg4", "pcm_s16le");
    spec.toneAmplitude = 10000;
    t.Movie("tone.avi", spec);
    t.Play({Arg::Text(kMovieFile, "tone.avi"), Arg::Int(kMovieVolume, c.volume), Arg::Int(kMoviePlay, 1)});
    t.Clock(kOut);
    t.Start();
    t.RunUntil(2000);
    t.run->Finish();
    const test::CapturedAudio audio = test::ReadCapturedWav(t.game.path() / "out.wav");
    const size_t from = static_cast<size_t>(t.run->Int(kOut) + 200) * 441 / 10;
    int peak = 0;
    for (size_t f = from; f < from + 4410 && f < audio.Frames(); ++f) peak = std::max(peak, std::abs(audio.samples[f * 2]));
    EXPECT_NEAR(peak, 10000 * c.gain, 10000 * 0.03 + 2) << "volume " << c.volume;
  }
}

// MOVIE_GET 6 reads the kind of a file: the pack header of an MPEG-1 or
// MPEG-2 program stream, anything else, or nothing to open.
TEST(Movie, FileKindTellsProgramStreams) {
  MovieTitle t;
  t.Movie("two.mpg", Bands());
  t.Movie("one.mpg", Bands("mpeg", "mpeg1video"));
  t.Movie("clip.avi", Bands("avi", "mpeg4", "pcm_s16le"));
  t.Get(kMovieGetFileKind, kOut, "TWO.MPG");
  t.Get(kMovieGetFileKind, kOut + 1, "one.mpg");
  t.Get(kMovieGetFileKind, kOut + 2, "clip.avi");
  t.Get(kMovieGetFileKind, kOut + 3, "missing.mpg");
  t.Start();
  t.run->Frames(2);
  EXPECT_EQ(t.run->Int(kOut), 2);
  EXPECT_EQ(t.run->Int(kOut + 1), 1);
  EXPECT_EQ(t.run->Int(kOut + 2), 255);
  EXPECT_EQ(t.run->Int(kOut + 3), 0);
}

// The stored rectangle and volume: a file resets the rectangle arguments it
// is not given, MOVIE_STOP puts the volume back to 256, stop keeps the movie
// and a new start plays it from its beginning.
TEST(Movie, StopKeepsTheMovieAndAStartPlaysItAfresh) {
  MovieTitle t;
  t.Movie("op.mpg", Bands());
  t.Play({Arg::Int(kMovieX, 5), Arg::Int(kMovieWidth, 50)});
  t.Play({Arg::Text(kMovieFile, "op.mpg"), Arg::Int(kMovieWidth, 32), Arg::Int(kMovieVolume, 100)});
  t.Get(kMovieGetX, kOut);
  t.Get(kMovieGetWidth, kOut + 1);
  t.Get(kMovieGetHeight, kOut + 2);
  t.Get(kMovieGetVolume, kOut + 3);
  t.Play({Arg::Int(kMoviePlay, 1)});
  t.Wait(90);  // 1.5 s: green
  t.Play({Arg::Int(kMoviePlay, 0)});
  t.Get(kMovieGetPlaying, kOut + 4);
  t.Wait(10);
  t.Play({Arg::Int(kMoviePlay, 1)});
  t.Clock(kOut + 5);
  t.Wait(10);
  t.s.Add(Opcode::MOVIE_STOP, {});
  t.Get(kMovieGetVolume, kOut + 6);
  t.Get(kMovieGetPlaying, kOut + 7);
  t.Start();
  t.run->Frames(105);
  EXPECT_EQ(t.run->Int(kOut), 0);
  EXPECT_EQ(t.run->Int(kOut + 1), 32);
  EXPECT_EQ(t.run->Int(kOut + 2), 64);
  EXPECT_EQ(t.run->Int(kOut + 3), 100);
  EXPECT_EQ(t.run->Int(kOut + 4), 0);
  t.RunUntil(t.run->Int(kOut + 5) + 100);
  EXPECT_TRUE(Near(Pixel(t.Picture(), 10, 10), kRed)) << "started afresh: " << std::hex << Pixel(t.Picture(), 10, 10);
  t.run->Frames(20);
  EXPECT_EQ(t.run->Int(kOut + 6), 256);
  EXPECT_EQ(t.run->Int(kOut + 7), 0);
}

// What does not play: a file only inside a pack (104060), and for the
// default player a file that is no movie, a sound without video, an empty
// name (101520, 101510). The engine goes on and the flag reads 0; a
// truncated movie and a zero-sized rectangle play to their end.
TEST(Movie, BadInputIsAnErrorOrNothing) {
  struct Case {
    const char* name;
    std::function<void(MovieTitle&)> make;
    int error;
  };
  const std::vector<Case> cases = {
      {"packed.mpg",
       [](MovieTitle& t) {
         std::string why;
         const auto path = t.game.path() / "tmp.mpg";
         ASSERT_TRUE(test::WriteMovie(path.string(), Bands(), &why)) << why;
         t.title.AddFile("packed.mpg", ReadBytes(path));
         std::filesystem::remove(path);
       },
       104060},
      {"text.mpg", [](MovieTitle& t) { test::WriteFile(t.game.path() / "text.mpg", test::Bytes(3000, 'x')); }, 101520},
      {"sound.wav",
       [](MovieTitle& t) {
         test::WriteFile(t.game.path() / "sound.wav", test::MakeWav16(2, 44100, std::vector<int16_t>(88200, 100)));
       },
       101520},
      {"cut.mpg",
       [](MovieTitle& t) {
         t.Movie("whole.mpg", Bands());
         test::Bytes bytes = ReadBytes(t.game.path() / "whole.mpg");
         bytes.resize(bytes.size() / 3);
         test::WriteFile(t.game.path() / "cut.mpg", bytes);
       },
       0},
  };
  for (const Case& c : cases) {
    MovieTitle t;
    c.make(t);
    t.Play({Arg::Text(kMovieFile, c.name), Arg::Int(kMovieHeight, c.error == 0 ? 0 : 10), Arg::Int(kMoviePlay, 1)});
    t.Get(kMovieGetPlaying, kOut);
    t.Start();
    EXPECT_EQ(t.RunUntil(3500), c.error != 104060) << c.name << ": only 104060 ends the run";
    EXPECT_EQ(t.run->LastError(), c.error) << c.name;
    EXPECT_FALSE(t.engine().movie.playing) << c.name;
    if (c.error != 104060) {
      EXPECT_EQ(t.run->Int(kOut), c.error == 0 ? 1 : 0) << c.name;
    }
  }
  MovieTitle t;
  t.s.Add(Opcode::MOVIE, {Arg::Int(kMoviePlay, 1)});
  t.Start();
  t.run->Frames(2);
  EXPECT_EQ(t.run->LastError(), 101510);
}

// The command-string player fails silently and fits its rectangle into the
// area of the game's aspect; a movie goes on through a switch to full
// screen and back, at the rectangle of each state.
TEST(Movie, CommandStringPlayerAndFullScreen) {
  MovieTitle t;
  t.Movie("op.mpg", Bands());
  t.Play({Arg::Text(kMovieFile, "nothing.txt")});
  t.s.Add(Opcode::MOVIE, {Arg::Int(kMoviePlay, 1)});
  t.Play({Arg::Text(kMovieFile, "op.mpg"), Arg::Int(kMovieX, 64), Arg::Int(kMovieWidth, 64), Arg::Int(kMoviePlay, 1)});
  test::WriteFile(t.game.path() / "nothing.txt", test::Bytes(100, 'x'));
  t.Start([](Engine& e) { e.settings.movieMethod = 0; });
  t.RunUntil(500);
  EXPECT_EQ(t.run->LastError(), 0);
  ASSERT_TRUE(t.engine().movie.playing);
  EXPECT_TRUE(Near(Pixel(t.Picture(), 100, 30), kRed));
  EXPECT_EQ(Pixel(t.Picture(), 60, 30), 0u);
  ASSERT_EQ(SwitchScreenState(t.engine(), true), 1);
  t.RunUntil(1500);
  const CapturedFrame full = t.Picture();
  const Rect r = MovieRectangle(t.engine());
  ASSERT_GT(full.width, 128);
  EXPECT_EQ(r.width, std::min(full.width, full.height * 2) / 2) << "the movie's half of a fitted game area";
  EXPECT_TRUE(Near(Pixel(full, r.x + r.width / 2, r.y + r.height / 2), kGreen));
  EXPECT_EQ(Pixel(full, r.x - 2, r.y + r.height / 2), 0u);
  ASSERT_EQ(SwitchScreenState(t.engine(), false), 1);
  t.RunUntil(2500);
  EXPECT_TRUE(t.engine().movie.playing);
  EXPECT_TRUE(Near(Pixel(t.Picture(), 100, 30), kBlue));
}

}  // namespace
}  // namespace korvas
