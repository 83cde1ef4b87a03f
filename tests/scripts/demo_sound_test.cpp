// The demo title run headless with `--audio-out`: the file holds its music,
// fading in.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/sound_fixtures.h"

namespace korvas {
namespace {

namespace fs = std::filesystem;

double Rms(const test::CapturedAudio& audio, double fromSeconds, double toSeconds) {
  const size_t from = static_cast<size_t>(fromSeconds * audio.sampleRate) * 2;
  const size_t to = std::min(audio.samples.size(), static_cast<size_t>(toSeconds * audio.sampleRate) * 2);
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(audio.samples[i]) * audio.samples[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

TEST(DemoSound, HeadlessAudioOutHoldsTheMusicFadingIn) {
  const fs::path demo = fs::path(KORVAS_BINARY).parent_path() / "demo";
  if (!fs::exists(demo / "sound" / "bgm.ogg") || !fs::exists(demo / "system" / "ZQCom" / "ZQCom")) {
    GTEST_SKIP() << "the demo's run folder is not built (needs python3)";
  }
  std::string folder = (fs::temp_directory_path() / "korvas-demo-sound-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(folder.data()));
  // A copy of the run folder: the demo counts its starts in its save file,
  // and a run of the tests must leave the count of `make run` alone.
  const fs::path game = fs::path(folder) / "demo";
  fs::copy(demo, game, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::remove_all(game / "save");
  const fs::path wav = fs::path(folder) / "demo.wav";
  const testing::ProcessResult run = testing::RunProcess(
      {KORVAS_BINARY, "--headless", "--game", game.string(), "--frames", "330", "--audio-out", wav.string()});
  EXPECT_EQ(run.status, 0) << run.errors;
  const test::CapturedAudio audio = test::ReadCapturedWav(wav);
  fs::remove_all(folder);
  ASSERT_EQ(audio.channels, 2);
  ASSERT_EQ(audio.sampleRate, 44100);
  EXPECT_NEAR(static_cast<double>(audio.Frames()) / audio.sampleRate, 5.5, 0.1);
  const double start = Rms(audio, 0.0, 0.5);
  const double later = Rms(audio, 4.0, 5.0);
  EXPECT_GT(later, 500) << "the music plays";
  EXPECT_LT(start * 5, later) << "it fades in";
}

}  // namespace
}  // namespace korvas
