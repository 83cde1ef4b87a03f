// The demo title opens with its movie, and a click skips it: its variable
// `opening` (1 while the movie plays) read back with `--dump-vars`, in a
// copy of the demo's run folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/child_process.h"

namespace korvas {
namespace {

namespace fs = std::filesystem;

// The first value of the dumped variable `name`; -1 when it is missing.
int64_t DumpedValue(const fs::path& json, const std::string& name) {
  std::ifstream in(json);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("\"name\": \"" + name + "\"") == std::string::npos) continue;
    const size_t at = line.find("\"values\": [");
    if (at == std::string::npos) return -1;
    return std::stoll(line.substr(at + 11));
  }
  return -1;
}

TEST(DemoMovie, TheOpeningPlaysUntilAClickSkipsIt) {
  const fs::path demo = fs::path(KORVAS_BINARY).parent_path() / "demo";
  if (!fs::exists(demo / "movie" / "opening.mpg") || !fs::exists(demo / "system" / "ZQCom" / "ZQCom")) {
    GTEST_SKIP() << "the demo's run folder is not built (needs python3)";
  }
  std::string folder = (fs::temp_directory_path() / "korvas-demo-movie-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(folder.data()));
  // A copy of the run folder: one engine runs in a game folder at a time,
  // and the demo counts its starts in its save file, which a run of the
  // tests must leave alone.
  const fs::path game = fs::path(folder) / "demo";
  fs::copy(demo, game, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::remove_all(game / "save");
  const fs::path input = fs::path(folder) / "click.txt";
  std::ofstream(input) << "0 mouse-move 640 360\n300 mouse-down 0\n350 mouse-up 0\n";
  for (const bool click : {false, true}) {
    const fs::path vars = fs::path(folder) / (click ? "click.json" : "none.json");
    std::vector<std::string> args = {KORVAS_BINARY, "--headless", "--game", game.string(), "--frames", "45",
                                     "--dump-vars", vars.string()};
    if (click) args.insert(args.end(), {"--input", input.string()});
    const testing::ProcessResult run = testing::RunProcess(args);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(DumpedValue(vars, "opening"), click ? 0 : 1) << (click ? "skipped at 0.3 s" : "still playing at 0.75 s");
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace korvas
