#include "shell/screen_saver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "formats/pack_writer.h"
#include "support/child_process.h"
#include "support/image_fixtures.h"

#include "shell/windows.h"
#include "unit/shell/shell_rig.h"

namespace korvas {
namespace {

TEST(ScreenSaver, ArgumentsChooseTheMode) {
  using M = ScreenSaverMode;
  struct Case {
    std::vector<std::string> arguments;
    M mode;
    uint64_t host;
  };
  const Case cases[] = {
      {{}, M::kConfigure, 0},
      {{"/c"}, M::kConfigure, 0},
      {{"-C:1234"}, M::kConfigure, 0},
      {{"/c", "5"}, M::kRun, 0},
      {{"/p", "4660"}, M::kPreview, 4660},
      {{"-P", "77"}, M::kPreview, 77},
      {{"/p"}, M::kRun, 0},
      {{"/a", "1"}, M::kEnd, 0},
      {{"/A", "1"}, M::kEnd, 0},
      {{"/s"}, M::kRun, 0},
      {{"x"}, M::kRun, 0},
  };
  for (const Case& c : cases) {
    ScreenSaverCommand command = ParseScreenSaverArguments(c.arguments);
    EXPECT_EQ(command.mode, c.mode) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
    EXPECT_EQ(command.hostWindow, c.host);
  }
}

// A 24-bit bitmap of rows as stored (bottom-up, padded).
std::vector<uint8_t> Bitmap(int width, int height, const std::vector<uint8_t>& rows) {
  return test::MakeBmp({width, height, 24, 0, 0, 0, {}, rows});
}

TEST(ScreenSaver, PreviewBitmapIsReadBottomUpAndChecked) {
  // 2x2, rows padded to 8 bytes; the first stored row is the bottom one.
  const std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  PreviewBitmap image;
  ASSERT_TRUE(DecodePreviewBitmap(Bitmap(2, 2, rows), image));
  EXPECT_EQ(image.bgra, (std::vector<uint8_t>{7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255}));

  std::vector<uint8_t> shortRows(rows.begin(), rows.end() - 1);
  EXPECT_FALSE(DecodePreviewBitmap(Bitmap(2, 2, shortRows), image));
  EXPECT_FALSE(DecodePreviewBitmap(Bitmap(0, 2, rows), image));
  std::vector<uint8_t> eightBit = Bitmap(2, 2, rows);
  eightBit[28] = 8;
  EXPECT_FALSE(DecodePreviewBitmap(eightBit, image));
  EXPECT_FALSE(DecodePreviewBitmap({}, image));
}

// Headless cannot draw into another program's window: the preview ends
// quietly, the other modes as the table says.
TEST(ScreenSaver, StartModesStopOrRun) {
  ShellRig rig(64, 48);
  Engine& e = *rig.engine;
  const std::vector<uint8_t> bitmap = Bitmap(1, 1, {1, 2, 3, 0});
  EXPECT_TRUE(ScreenSaverStartWith(e, {"/p", "123"}, bitmap));
  EXPECT_TRUE(ScreenSaverStartWith(e, {"/a", "1"}, bitmap));
  EXPECT_TRUE(ScreenSaverStartWith(e, {"/c"}, bitmap));
  EXPECT_FALSE(e.windows.screenSaverMode);
  EXPECT_FALSE(ScreenSaverStartWith(e, {"/s"}, bitmap));
  EXPECT_TRUE(e.windows.screenSaverMode);
}

// End to end: an engine with an archive and a preview bitmap appended
// answers the screen-saver arguments before it starts the title.
TEST(ScreenSaver, AppendedEngineAnswersItsArguments) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("korvas_saver_" + std::to_string(getpid()));
  fs::create_directories(dir / "title" / "zqbin");
  std::ofstream(dir / "title" / "zqbin" / "zqcfg.qbn") << "cfg";
  const std::vector<uint8_t> bitmap = Bitmap(1, 1, {1, 2, 3, 0});
  std::ofstream(dir / "preview.bmp", std::ios::binary).write(reinterpret_cast<const char*>(bitmap.data()),
                                                             static_cast<std::streamsize>(bitmap.size()));
  ASSERT_TRUE(CreatePackArchive((dir / "data.qpf").string(), (dir / "title").string(), {}).ok);
  ToolStatus appended =
      AppendArchive(KORVAS_BINARY, (dir / "data.qpf").string(), (dir / "saver").string(), (dir / "preview.bmp").string());
  ASSERT_TRUE(appended.ok) << appended.message;

  // A run that meets another engine starting at the same moment ends
  // without a word, so each is tried a few times.
  auto run = [&](std::vector<std::string> arguments, const std::string& expected) {
    arguments.insert(arguments.begin(), {(dir / "saver").string(), "--headless", "--trace", "-", "--"});
    std::string output;
    for (int attempt = 0; attempt < 5 && output.find(expected) == std::string::npos; ++attempt) {
      if (attempt) usleep(200000);
      const testing::ProcessResult result = testing::RunProcess(arguments);
      output = result.output + result.errors;
      EXPECT_EQ(result.status, 0) << output;
    }
    return output;
  };
  std::string out = run({"/c"}, "Version 1.00");
  EXPECT_NE(out.find("Version 1.00"), std::string::npos) << out;
  EXPECT_EQ(out.find("[zqbin"), std::string::npos) << out;  // the title did not start
  out = run({"/p", "99"}, "cannot draw into window 99");
  EXPECT_NE(out.find("cannot draw into window 99"), std::string::npos) << out;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvas
