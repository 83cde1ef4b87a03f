// The tests run with a temporary home (tests/main/temp_home_main.cpp): the
// environment they see points into it, and a title run headless the way the
// suite runs titles keeps its save file in the temporary data folder, not
// in the real home's.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "storage/settings.h"
#include "support/child_process.h"
#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

namespace fs = std::filesystem;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool Inside(const fs::path& inner, const fs::path& outer) {
  const fs::path a = fs::weakly_canonical(inner), b = fs::weakly_canonical(outer);
  return std::mismatch(b.begin(), b.end(), a.begin(), a.end()).first == b.end();
}

// The home the password database names, whatever HOME says.
fs::path RealHome() {
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? fs::path(entry->pw_dir) : fs::path();
}

TEST(TemporaryHome, TheTestsSeeAHomeInTheTemporaryFolder) {
  const fs::path home = Environment("HOME");
  ASSERT_FALSE(home.empty());
  EXPECT_TRUE(Inside(home, fs::temp_directory_path())) << home;
  EXPECT_NE(fs::weakly_canonical(home), fs::weakly_canonical(RealHome()));
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    EXPECT_TRUE(Inside(Environment(name), home)) << name << " = " << Environment(name);
  }
  EXPECT_EQ(std::getenv("XDG_DOCUMENTS_DIR"), nullptr);
  EXPECT_EQ(std::getenv("WINEPREFIX"), nullptr);
}

TEST(TemporaryHome, ATitleRunHeadlessSavesIntoTheTemporaryDataFolder) {
  constexpr int kX = 1000;
  const std::string file = "temporary-home-" + std::to_string(getpid());
  const fs::path tail = fs::path(std::string(SaveBrand()) + "_SaveData") / SaveTitle() / "save" / (file + ".sd");
  const fs::path real = RealHome() / ".local" / "share" / tail;
  const bool realBefore = fs::exists(real);

  TitleBuilder title;
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  title.AddVariable(VarDef::Int(kX, 5));
  s.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 1), Arg::Of(kSaveVariable, Expr().Var(kX)), Arg::Text(kSaveFile, file)});
  s.Add(Opcode::END, {});
  TempGame game;
  title.WriteTo(game.path());
  // Save location 1: the user's data folder.
  std::vector<uint8_t> settings(32 * 4, 0);
  StoreLe32(&settings[kSaveLocationIndex * 4], 1);
  std::ofstream(game.path() / "zqsfs.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(settings.data()), static_cast<std::streamsize>(settings.size()));

  const ProcessResult run = RunProcess({KORVAS_BINARY, "--headless", "--game", game.path().string(), "--frames", "5"});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(fs::exists(fs::path(Environment("XDG_DATA_HOME")) / tail)) << run.errors;
  EXPECT_EQ(fs::exists(real), realBefore) << real;
}

}  // namespace
}  // namespace korvas::testing
