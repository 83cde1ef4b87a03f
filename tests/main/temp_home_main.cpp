// The main of every test program: the tests run with a home of their own.
// HOME and the user's data, settings and cache folders point into a new
// temporary folder, removed when the tests end, so that what the engines
// of the tests keep for their user (save files in the data or documents
// folder, the Wine prefix of the registry) lands there, whether the engine
// runs in this process or as a child, and never in the home of the person
// running the suite. scripts/with-temp-home.sh does the same for the tests
// that are shell scripts and for the headless demo run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvas-home-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    path_ = pattern;
    setenv("HOME", pattern.c_str(), 1);
    setenv("XDG_DATA_HOME", (path_ / ".local" / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path_ / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (path_ / ".cache").c_str(), 1);
    // The documents folder and the Wine prefix follow HOME.
    unsetenv("XDG_DOCUMENTS_DIR");
    unsetenv("WINEPREFIX");
  }
  ~TempHome() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  const TempHome home;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
