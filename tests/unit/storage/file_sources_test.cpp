// Names, the search order of the sources, extension inference, loose files
// on a case-sensitive file system, and the memory banks.
#include "storage_fixture.h"

#include <unistd.h>

#include "base/text_codec.h"
#include "storage/file_sources.h"

namespace korvas::testing {
namespace {

TEST_F(StorageTest, NormaliseNameTable) {
  struct Case {
    std::string_view name, base;
    Spaces spaces;
    int result;
    std::string_view expected;
  };
  const Case cases[] = {
      {"a/b/../c.PNG", "", Spaces::kAllowed, 0, "a/c.PNG"},
      {":/x.png", "base", Spaces::kAllowed, 0, "x.png"},
      {":x.png", "base", Spaces::kAllowed, 0, "x.png"},
      {"/x.png", "", Spaces::kAllowed, 0, "x.png"},
      {"x", "W0", Spaces::kRefused, 0, "W0/x"},          // no '.', ':' or '/': base + name
      {"x/y", "W0", Spaces::kRefused, 0, "W0/x/y"},
      {"grp/", "W0", Spaces::kRefused, 1, "W0/grp"},      // a trailing '/' names a group
      {"./a/./b", "", Spaces::kRefused, 0, "a/b"},
      {"../../a", "", Spaces::kRefused, 0, "a"},          // nothing left to remove
      {"a/..", "", Spaces::kRefused, 0, "a/.."},          // ".." at the very end is copied
      {"W0/a b", "", Spaces::kAllowed, 0, "W0/a b"},
      {"", "", Spaces::kRefused, 0, ""},
      {":", "", Spaces::kRefused, 0, ""},
      // Shift-JIS: "表" is 0x95 0x5C, "ソ" 0x83 0x5C, "ア" 0x83 0x41; trail
      // bytes are never separators and "表/.." still removes the whole "表".
      {"\x95\x5C/../\x83\x5C\x83\x41.png", "", Spaces::kRefused, 0, "\x83\x5C\x83\x41.png"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(NormaliseName(engine(), out, c.name, c.base, c.spaces), c.result) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
  std::string out;
  EXPECT_EQ(NormaliseName(engine(), out, "W0/a b", "", Spaces::kRefused), -1);
  EXPECT_EQ(engine().errors.lastNumber, 100242);
}

TEST_F(StorageTest, FileTypeFollowsTheExtensionWithoutRegardToCase) {
  EXPECT_EQ(FileTypeOf("bg\\a.PNG"), 2);
  EXPECT_EQ(FileTypeOf("a.bmp"), 1);
  EXPECT_EQ(FileTypeOf("a.Ogg"), 6);
  EXPECT_EQ(FileTypeOf("a.qcg"), 8);
  EXPECT_EQ(FileTypeOf("a.txt"), 0);
  EXPECT_EQ(FileTypeOf("png"), 0);
}

TEST_F(StorageTest, ImageExtensionFollowsTheConfiguredOrder) {
  WriteArchive("data.qpf", {{"bg\\title.png", Bytes("png")}, {"bg\\title.bmp", Bytes("bmp")},
                            {"a\\c.png", Bytes("c")}, {"x.png", Bytes("x")}, {"se\\hit.wav", Bytes("wav")}});
  ASSERT_EQ(LoadPackTable(engine()), 0);
  auto find = [&](std::string_view name, ResourceKind kind) {
    FileLocation location;
    std::string found;
    int r = LocateResource(engine(), name, kind, location, found);
    return r == 0 ? found : "<" + std::to_string(r) + ">";
  };
  engine().config.imageOrder = {1, 2, 3, 4, 5};
  EXPECT_EQ(find("Bg\\Title", ResourceKind::kImage), "bg\\title.png");
  engine().config.imageOrder = {2, 1, 3, 4, 5};
  EXPECT_EQ(find("Bg\\Title", ResourceKind::kImage), "bg\\title.bmp");
  engine().config.imageOrder = {7, 0, 3, 2, 1};  // unknown codes are skipped
  EXPECT_EQ(find("Bg/Title", ResourceKind::kImage), "bg\\title.bmp");
  EXPECT_EQ(find("a/b/../c.PNG", ResourceKind::kImage), "a\\c.png");
  EXPECT_EQ(find(":/x.png", ResourceKind::kImage), "x.png");
  EXPECT_EQ(find("/x.png", ResourceKind::kImage), "x.png");
  EXPECT_EQ(find("se\\hit", ResourceKind::kSound), "se\\hit.wav");
  EXPECT_EQ(find("se\\hit", ResourceKind::kExact), "<1>");
  EXPECT_EQ(find("bg\\nothing", ResourceKind::kImage), "<1>");
}

TEST_F(StorageTest, LooseFileBeforePackedOne) {
  WriteArchive("data.qpf", {{"x.txt", Bytes("packed")}});
  WriteFile("x.txt", Bytes("loose"));
  ASSERT_EQ(LoadPackTable(engine()), 0);
  EXPECT_EQ(Read("x.txt"), "loose");
}

TEST_F(StorageTest, CompilerFilesComeBeforeLooseFiles) {
  WriteFile("zqbin/zqt.qbn", Bytes("loose"));
  engine().files.compilerFiles.push_back({"zqbin\\zqt.qbn", Bytes("compiled")});
  EXPECT_EQ(Read("ZQBIN\\zqt.qbn"), "compiled");
}

TEST_F(StorageTest, LooseNamesIgnoreCaseAndKeepShiftJisCharactersWhole) {
  // Mixed case on disk, lower case in the script.
  WriteFile("BG/Title.PNG", Bytes("title"));
  WriteFile("bg/only-lower.png", Bytes("lower"));
  WriteFile("bg/title.png", Bytes("lower title"));
  // "表ア.png" on disk in UTF-8; asked for in Shift-JIS, whose trail bytes
  // 0x5C and 0x41 must be neither a separator nor a letter to fold.
  WriteFile("\xE8\xA1\xA8\xE3\x82\xA2.png", Bytes("utf8"));
  // "ソビ.txt" stored as raw Shift-JIS bytes (trail bytes 0x5C and 0x72).
  WriteFile("Dir/\x83\x5C\x83\x72.TXT", Bytes("raw"));
  EXPECT_EQ(Read("Bg\\title.png"), "title");
  EXPECT_EQ(Read("bG/TITLE.png"), "title");
  EXPECT_EQ(Read("\x95\x5C\x83\x41.png"), "utf8");
  EXPECT_EQ(Read("dir\\\x83\x5C\x83\x72.txt"), "raw");
  // Folding a trail byte would turn "ア" (0x83 0x41) into 0x83 0x61 ("ぃ"...).
  EXPECT_EQ(Read("\x95\x5C\x83\x61.png"), "<missing>");
  EXPECT_EQ(Read("\x95\x5C"), "<missing>");
  EXPECT_EQ(Read("bg"), "<missing>");  // a folder is no file

  // A file created after the listing was cached is found.
  WriteFile("BG/New.png", Bytes("new"));
  EXPECT_EQ(Read("bg\\new.png"), "new");

  // Folders that differ only in case are all searched, the spelling asked
  // for first.
  EXPECT_EQ(Read("BG\\only-lower.png"), "lower");
  EXPECT_EQ(Read("BG\\title.png"), "title");
  EXPECT_EQ(Read("bg\\title.png"), "lower title");
}

TEST_F(StorageTest, ShiftJisNamesInAPackAreFoundIntact) {
  const std::string name = "\x95\x5C\\\x83\x5C\x83\x72\x83\x41.png";  // 表\ソビア.png
  WriteArchive("data.qpf", {{name, Bytes("sjis")}});
  ASSERT_EQ(LoadPackTable(engine()), 0);
  FileLocation location;
  std::string found;
  ASSERT_EQ(LocateResource(engine(), "\x95\x5C/\x83\x5C\x83\x72\x83\x41", ResourceKind::kImage, location, found), 0);
  EXPECT_EQ(found, name);
  EXPECT_EQ(location.source, FileSource::kPack);
  EXPECT_EQ(location.type, 2);
}

TEST_F(StorageTest, BanksServePreloadedFilesAndEvictTheOldest) {
  WriteFile("cg/a.png", Bytes("a"));
  ASSERT_EQ(PreloadToBank(engine(), 1, "cg/a", ResourceKind::kImage), 0);
  fs::remove(Path("cg/a.png"));
  FileLocation location;
  ASSERT_EQ(LocateFile(engine(), "cg\\a.png", location, true), FileSearch::kFound);
  EXPECT_EQ(location.source, FileSource::kBank);
  EXPECT_EQ(location.bank, 1);
  EXPECT_EQ(Read("cg\\a.png"), "a");

  // Preloading a banked file again moves it to the newest place, once.
  WriteFile("cg/b.png", Bytes("b"));
  ASSERT_EQ(PreloadToBank(engine(), 1, "cg/b", ResourceKind::kImage), 0);
  ASSERT_EQ(PreloadToBank(engine(), 1, "cg/a", ResourceKind::kImage), 0);
  auto& bank = engine().files.banks[1];
  ASSERT_EQ(bank.size(), 2u);
  EXPECT_EQ(bank.back().name, "cg\\a.png");

  // 512 entries in all; the 513th evicts the oldest ("cg\b.png").
  for (int i = 0; i < 511; ++i) {
    std::string name = "many/" + std::to_string(i) + ".png";
    WriteFile(name, Bytes(std::to_string(i)));
    ASSERT_EQ(PreloadToBank(engine(), 1, name, ResourceKind::kImage), 0);
  }
  ASSERT_EQ(bank.size(), 512u);
  EXPECT_EQ(bank.front().name, "cg\\a.png");
  fs::remove(Path("cg/b.png"));
  EXPECT_EQ(Read("cg\\b.png"), "<missing>");
  EXPECT_EQ(Read("cg\\a.png"), "a");
  // Nothing found: nothing changes.
  EXPECT_EQ(PreloadToBank(engine(), 1, "none", ResourceKind::kImage), 0);
  EXPECT_EQ(bank.size(), 512u);
}

TEST_F(StorageTest, UnreadableLooseFileIsReportedByNumber) {
  WriteFile("secret.txt", Bytes("x"));
  FileLocation location;
  ASSERT_EQ(LocateFile(engine(), "secret.txt", location), FileSearch::kFound);
  ASSERT_EQ(location.source, FileSource::kLoose);
  fs::remove(Path("secret.txt"));
  std::vector<uint8_t> data;
  EXPECT_EQ(ReadLocatedFile(engine(), location, "secret.txt", data), -3);
  EXPECT_EQ(engine().errors.lastNumber, 104010);
  EXPECT_EQ(ReadNamedFile(engine(), "zqbin\\zqe.qbn", data), -1);
  EXPECT_EQ(engine().errors.lastNumber, 104060);
}

}  // namespace
}  // namespace korvas::testing
