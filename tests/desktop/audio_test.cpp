// Sound through SDL's own output: SDL's file-writing audio driver stands in
// for the speakers, and what it wrote must be the sound the title plays,
// every sample in order, as the headless device's capture is.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/engine.h"
#include "desktop/desktop_run.h"
#include "support/sound_fixtures.h"

namespace korvas::testing {
namespace {

constexpr int kRate = 44100;

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedVariable() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST(DesktopAudio, TheDiskDriverHoldsTheSoundTheTitlePlays) {
  KORVAS_NEED_X();
  TempGame game;
  // The counter sound: every sample tells its frame, so a lost, repeated or
  // garbled buffer shows.
  test::WriteFile(game.path() / "count.wav",
                  test::MakeWav16(2, kRate, test::CounterSignal(2, static_cast<size_t>(kRate))));
  TitleBuilder title;
  title.config.width = 128;
  title.config.height = 48;
  title.config.sound = 1;
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  s.Add(Opcode::SOUND, {Arg::Text(kSoundPath, "a"), Arg::Text(kSoundFile, "count"), Arg::Int(kSoundPlay, 1)});
  s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 100000)});
  title.WriteTo(game.path());

  const std::filesystem::path raw = game.path() / "out.raw";
  ScopedVariable driver("SDL_AUDIODRIVER", "disk");
  ScopedVariable file("SDL_DISKAUDIOFILE", raw.string());
  {
    DesktopRun desktop(game.path(), DesktopClock::kReal);
    ASSERT_TRUE(desktop.ok()) << "start-up: " << (desktop.run ? desktop.run->initResult : -1) << ", error "
                              << (desktop.run ? desktop.run->LastError() : 0) << ", window " << desktop.window;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1800)) desktop.Frames(1);
    EXPECT_EQ(desktop.run->LastError(), 0);
    EXPECT_TRUE(desktop.platform->boxes.empty()) << desktop.platform->boxes.front();
    desktop.run->Finish();
  }

  // Signed 16-bit stereo at 44.1 kHz, as the engine asks of the device.
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  const size_t frames = pcm.size() / 2;
  ASSERT_GT(frames, static_cast<size_t>(kRate)) << "the device wrote less than a second";
  size_t first = 0;
  while (first < frames && pcm[first * 2] == 0 && pcm[first * 2 + 1] == 0) ++first;
  ASSERT_LT(first + kRate, frames) << "the sound started late or not at all";
  EXPECT_EQ(test::CounterFrame(pcm[first * 2], pcm[first * 2 + 1]), 0) << "the sound starts at its first frame";
  // A second and a bit: the loop comes round to its start.
  for (size_t k = 0; k < static_cast<size_t>(kRate) * 11 / 10 && first + k < frames; ++k) {
    ASSERT_EQ(test::CounterFrame(pcm[(first + k) * 2], pcm[(first + k) * 2 + 1]), static_cast<int64_t>(k % kRate))
        << "output frame " << first + k;
  }
}

}  // namespace
}  // namespace korvas::testing
