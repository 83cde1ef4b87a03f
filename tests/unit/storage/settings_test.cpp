// The settings files: every value reaches its subsystem, values outside
// the accepted ones and short files keep the defaults, and the save
// location picks the save folder, made at every level by the first save.
#include <cstdlib>

#include "base/text_codec.h"
#include "command_fixture.h"
#include "graphics/compositor.h"
#include "graphics/workers.h"
#include "shell/windows.h"
#include "storage/settings.h"

namespace korvas::testing {
namespace {

// Variable number; kX + 1 holds the save folder text.
constexpr int kX = 1000;

// A settings file of count little-endian 32-bit words, zero where not given; index i fills bytes
// 4i to 4i + 3.
std::vector<uint8_t> SettingsFile(std::initializer_list<std::pair<int, uint32_t>> values, size_t count = 32) {
  std::vector<uint8_t> out(count * 4, 0);
  for (auto [index, value] : values) StoreLe32(&out[static_cast<size_t>(index) * 4], value);
  return out;
}

// The upper-case file name is read. Each pair is an index and its value, and where a default is
// on, a value of 0 turns it off.
TEST_F(CommandTest, EngineSettingsReachTheirSubsystems) {
  WriteBytes("ZQCFG.DAT", SettingsFile({{0, 0}, {2, 0}, {3, 0}, {4, 0}, {6, 1}, {7, 2}, {8, 3}, {9, 1}, {10, 1},
                                        {12, 1}, {13, 1}, {14, 0}, {22, 1}}));
  TitleRun& r = RunTitle();
  Engine& e = r.engine();
  EXPECT_TRUE(e.settings.engineFileRead);
  EXPECT_EQ(e.settings.movieMethod, 0);
  EXPECT_FALSE(e.compositor.settings.allowSse);
  EXPECT_FALSE(e.compositor.settings.allowSse2);
  EXPECT_FALSE(e.workers.allowSeveral);
  EXPECT_EQ(e.workers.count, 1);
  EXPECT_FALSE(e.windows.display.changeResolution);
  EXPECT_EQ(e.windows.display.scalingMode, ScalingMode::kStretch);
  EXPECT_EQ(e.windows.display.smoothing, 0);
  EXPECT_TRUE(e.windows.display.captionDoubleClick);
  EXPECT_EQ(ReadInteger(e, kSysDisplaySwitch, 0), 1);
  EXPECT_TRUE(e.settings.softwareVertexProcessing);
  EXPECT_EQ(e.settings.textureBits, 16);
  EXPECT_EQ(e.settings.textureFormat, 26);
  EXPECT_FALSE(e.settings.ditherTextures);
  EXPECT_TRUE(e.settings.compositionOff);
  EXPECT_EQ(e.settings.tileLimitWidth, 512);
}

TEST_F(CommandTest, UnknownValuesAndShortFilesKeepTheDefaults) {
  // Values past the accepted ones, and a file that ends after index 7.
  WriteBytes("zqcfg.dat", SettingsFile({{2, 7}, {3, 5}, {4, 3}, {6, 2}, {7, 9}}, 8));
  // The lower-case name is found too; 8 words make a 32-byte file.
  TitleRun& r = RunTitle();
  Engine& e = r.engine();
  EXPECT_TRUE(e.compositor.settings.allowSse);
  EXPECT_TRUE(e.compositor.settings.allowSse2);
  EXPECT_TRUE(e.workers.allowSeveral);
  EXPECT_TRUE(e.windows.display.changeResolution);
  EXPECT_EQ(e.windows.display.scalingMode, ScalingMode::kFit);
  EXPECT_EQ(e.windows.display.smoothing, 1);  // index 8 lies past the end
  // With no location read, saves go to save/ in the game folder.
  EXPECT_EQ(e.settings.saveLocation, 0);
  EXPECT_EQ(e.settings.saveFolder, e.process.gameFolder + "save/");
}

TEST(SaveLocation, EachLocationHasItsFolder) {
  TempGame home;
  // Copies of the old values are taken, since setenv may replace the strings getenv returned; the
  // end of the test puts them back.
  const char* oldData = std::getenv("XDG_DATA_HOME");
  const char* oldDocs = std::getenv("XDG_DOCUMENTS_DIR");
  const std::string saveData = oldData ? oldData : "", saveDocs = oldDocs ? oldDocs : "";
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (home.path() / "docs").c_str(), 1);
  // A chosen location's save folder ends in the brand and title the engine reports, then save/.
  const std::string tail = std::string("/") + SaveBrand() + "_SaveData/" + SaveTitle() + "/save/";
  struct Case {
    uint32_t value;
    std::string folder;  // under the temporary home; empty: the game folder's save/
  };
  // Values 1 to 3 choose the data folder, the documents folder and My Games inside it. 4 is out of
  // range and falls back to the game folder, with the system variable then reading 0.
  const Case cases[] = {{0, ""}, {1, "data" + tail}, {2, "docs" + tail}, {3, "docs/My Games" + tail}, {4, ""}};
  for (const Case& c : cases) {
    TitleCase t;
    // Index 21 of zqsfs.dat holds the location.
    t.WriteBytes("zqsfs.dat", SettingsFile({{21, c.value}}));
    t.title.AddVariable(VarDef::Int(kX, 5));
    t.title.AddVariable(VarDef::String(kX + 1));
    t.title.AddVariable(VarDef::String(kSysSaveFolder));  // as a compiler defines it
    t.script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 1), Arg::Of(kSaveVariable, Expr().Var(kX)), Arg::Text(kSaveFile, "f")});
    // The script copies the system save folder variable into a string, which holds it in
    // Shift-JIS.
    t.script.Let(kX + 1, 0, Expr().Var(kSysSaveFolder));
    TitleRun& r = t.RunTitle();
    const std::string expected = c.folder.empty() ? r.engine().process.gameFolder + "save/" : (home.path() / c.folder).string();
    EXPECT_EQ(r.engine().settings.saveFolder, expected) << c.value;
    EXPECT_EQ(ReadInteger(r.engine(), kSysSaveLocation, 0), c.value <= 3 ? c.value : 0);
    EXPECT_EQ(SjisToUtf8(r.Str(kX + 1)), expected);
    // The first save made the folder and the file in it.
    EXPECT_TRUE(fs::exists(expected + "f.sd")) << c.value;
    EXPECT_EQ(ReadInteger(r.engine(), kSysDataReadOnly, 0), 0);
  }
  // Restores or removes each variable so later tests see the environment as it was.
  if (oldData) setenv("XDG_DATA_HOME", saveData.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  if (oldDocs) setenv("XDG_DOCUMENTS_DIR", saveDocs.c_str(), 1); else unsetenv("XDG_DOCUMENTS_DIR");
}

}  // namespace
}  // namespace korvas::testing
