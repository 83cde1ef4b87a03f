// The pack table: which archives are found, which are refused, which entry
// wins, entry reading with repair, bad archives, and the appended archive.
#include "storage_fixture.h"
#include "base/byte_reader.h"

#include <fstream>
#include <sstream>

#include <unistd.h>

#include "formats/pack_writer.h"
#include "storage/file_sources.h"
#include "storage/pack_archive.h"
#include "support/child_process.h"

namespace korvas::testing {
namespace {

// Archives are searched in the game folder and in pac directly under it; pac/pac and other folders
// are not.
TEST_F(StorageTest, ArchivesAreFoundInTheGameFolderAndPacOnly) {
  WriteArchive("top.qpf", {{"top.txt", Bytes("top")}});
  WriteArchive("PAC/Inner.QPF", {{"inner.txt", Bytes("inner")}});
  WriteArchive("pac/pac/deep.qpf", {{"deep.txt", Bytes("deep")}});
  WriteArchive("other/other.qpf", {{"other.txt", Bytes("other")}});
  // A file with the archive extension but a wrong magic is skipped without failing the table.
  WriteFile("junk.qpf", Bytes("not a pack at all"));  // wrong magic: skipped
  ASSERT_EQ(LoadPackTable(engine()), 0);
  EXPECT_EQ(Read("top.txt"), "top");
  EXPECT_EQ(Read("inner.txt"), "inner");
  EXPECT_EQ(Read("deep.txt"), "<missing>");
  EXPECT_EQ(Read("other.txt"), "<missing>");
  ASSERT_EQ(engine().packs.archives.size(), 2u);
  // The path is kept in lower case with backslashes.
  EXPECT_EQ(engine().packs.archives[1].path, "pac\\inner.qpf");
  // No compiled configuration among the entries, so release mode stays off.
  EXPECT_FALSE(engine().packs.releaseMode);
}

TEST_F(StorageTest, VersionAndDuplicateRules) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::vector<TestEntry>>> archives;
    std::vector<uint32_t> versions;  // per archive
    int error;                       // 0: the table builds
    std::string winner;              // the bytes of "x.txt"
  };
  // b stores the name in upper case, to show that case differences are not duplicates.
  const std::vector<TestEntry> a = {{"x.txt", Bytes("a")}}, b = {{"X.TXT", Bytes("b")}}, c = {{"x.txt", Bytes("c")}};
  // Versions below 234 are refused; two ordinary archives holding the same name are refused; an
  // archive named update with a number overrides ordinary ones, a higher number winning over a
  // lower, and one in pac over one beside it.
  const Case cases[] = {
      {"version 233", {{"a.qpf", a}}, {233}, 104120, ""},
      {"version 234", {{"a.qpf", a}}, {234}, 0, "a"},
      {"version 480", {{"a.qpf", a}}, {480}, 0, "a"},
      {"two ordinary packs", {{"a.qpf", a}, {"c.qpf", c}}, {480, 480}, 104150, ""},
      {"update2 over ordinary", {{"update2.qpf", c}, {"a.qpf", a}}, {480, 480}, 0, "c"},
      {"update5 over update2", {{"Update5.qpf", a}, {"update2.qpf", c}, {"z.qpf", c}}, {480, 480, 480}, 0, "a"},
      {"update1 in pac over update1 beside", {{"update1.qpf", a}, {"pac/update1.qpf", c}}, {480, 480}, 0, "c"},
      // Stored names differ in case: no duplicate, the lookup takes either.
      {"names differing in case", {{"a.qpf", a}, {"b.qpf", b}}, {480, 480}, 0, "a"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    // Each case starts from a fresh fixture, so archives of earlier cases are gone.
    TearDown();
    SetUp();
    for (size_t i = 0; i < t.archives.size(); ++i) WriteArchive(t.archives[i].first, t.archives[i].second, t.versions[i]);
    int r = LoadPackTable(engine());
    if (t.error) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(engine().errors.lastNumber, t.error);
    } else {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(Read("x.txt"), t.winner);
    }
  }
}

// An archive holding zqbin\zqcfg.qbn switches release mode on.
TEST_F(StorageTest, ReleaseModeComesWithTheCompiledConfiguration) {
  WriteArchive("data.qpf", {{"ZQBIN\\zqcfg.qbn", Bytes("cfg")}});
  ASSERT_EQ(LoadPackTable(engine()), 0);
  EXPECT_TRUE(engine().packs.releaseMode);
  std::vector<uint8_t> data;
  ASSERT_EQ(ReadNamedFile(engine(), "zqbin\\zqcfg.qbn", data), 0);
  EXPECT_EQ(data, Bytes("cfg"));
}

TEST_F(StorageTest, DamagedEntriesAreRepairedOrRefused) {
  std::vector<uint8_t> big(3000);
  // A pattern with no long runs, so damage is not hidden by repeated bytes.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> text(4000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = "the quick brown fox "[i % 20];
  std::vector<uint8_t> archive = MakeArchive({{"one.bin", big, Compression::kStored, true},
                                              {"two.bin", big, Compression::kStored, true},
                                              {"bare.bin", big, Compression::kStored, false},
                                              {"z.txt", text, Compression::kZlib, true},
                                              {"code2.bin", Bytes("x")}});
  // One damaged byte in block 1 of "one.bin": repaired.
  archive[DataOffsetOf(archive, 0) + 1024 + 17] ^= 0x5A;
  // Two damaged blocks of "two.bin" at the same position: refused.
  archive[DataOffsetOf(archive, 1) + 5] ^= 1;
  // The same offset 5 in blocks 0 and 2 of 1024 bytes; the repair data cannot restore two blocks
  // damaged at one position.
  archive[DataOffsetOf(archive, 1) + 2048 + 5] ^= 1;
  // No repair data: refused.
  archive[DataOffsetOf(archive, 2) + 100] ^= 1;
  // Compression code 2.
  PackHeader header;
  // Walks the index five times so e is left on the last entry, "code2.bin", whose compression byte
  // is set to 2.
  ParsePackHeader(archive, header);
  size_t pos = 0;
  IndexEntryView e;
  std::span<const uint8_t> index(archive.data() + kPackHeaderSize, header.indexSize);
  for (int i = 0; i < 5; ++i) ParseIndexEntry(index, pos, e);
  archive[e.TailPosition()] = 2;
  WriteFile("data.qpf", archive);
  // The table still builds: damage is found only when an entry is read.
  ASSERT_EQ(LoadPackTable(engine()), 0);

  FileLocation location;
  std::vector<uint8_t> data;
  ASSERT_EQ(LocateFile(engine(), "one.bin", location), FileSearch::kFound);
  ASSERT_EQ(location.source, FileSource::kPack);
  ASSERT_EQ(ReadLocatedFile(engine(), location, "one.bin", data), 0);
  // Block 1 (bytes 1024 to 2047) was damaged at byte 17 and comes back intact.
  EXPECT_EQ(data, big);
  EXPECT_EQ(Read("two.bin"), "<error 104100>");
  EXPECT_EQ(Read("bare.bin"), "<error 104100>");
  // A zlib entry with repair data reads back unchanged.
  EXPECT_EQ(Read("z.txt"), std::string(text.begin(), text.end()));
  // A compression code that is neither stored nor zlib gives its own error number.
  EXPECT_EQ(Read("code2.bin"), "<error 901040>");
}

TEST_F(StorageTest, DamagedStreamWithIntactHashFailsAfterSecondAttempt) {
  // The stored hash is that of the damaged stream: the check passes, the
  // second unpack fails again.
  std::vector<uint8_t> stream = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::vector<uint8_t> archive = MakeArchive({{"bad.txt", stream}});
  // 7 is the length of "bad.txt".
  size_t tail = kPackHeaderSize + 6 + 7;  // the compression byte
  archive[tail] = 1;               // zlib
  // The entry claims 100 unpacked bytes, which the broken stream cannot give.
  StoreLe32(&archive[tail + 1], 100);  // unpacked size
  WriteFile("data.qpf", archive);
  ASSERT_EQ(LoadPackTable(engine()), 0);
  EXPECT_EQ(Read("bad.txt"), "<error 104100>");
}

TEST_F(StorageTest, BadArchivesGiveErrorsByNumber) {
  std::vector<uint8_t> good = MakeArchive({{"x.txt", Bytes("hello")}, {"y.txt", Bytes("world")}});
  // Each case edits a copy of the same two-entry archive.
  auto with = [&](auto change) {
    std::vector<uint8_t> a = good;
    change(a);
    return a;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> archive;
    int tableError;   // from building the table
    int readError;    // from reading x.txt
  };
  // The first four cases break the header or index, so the table is refused; the last two leave
  // the index readable and fail only when x.txt is read.
  const Case cases[] = {
      {"index past the file", with([](auto& a) { a.resize(40); }), 104120, 0},
      {"header cut short", with([](auto& a) { a.resize(10); }), 104120, 0},
      {"more entries than the index holds", with([](auto& a) { StoreLe32(&a[8], 1000); }), 104120, 0},
      {"a name past the index", with([](auto& a) { a[kPackHeaderSize + 27 + 5 + 4] = 0; }), 104120, 0},
      {"data offset past the file", with([](auto& a) { StoreLe64(&a[kPackHeaderSize + 5 + 5 + 2 + 8], 1u << 30); }), 0,
       104100},
      {"size past the file", with([](auto& a) { StoreLe32(&a[kPackHeaderSize + 5 + 5 + 2], 0xFFFFFFF0u); }), 0,
       104100},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    TearDown();
    SetUp();
    WriteFile("data.qpf", t.archive);
    int r = LoadPackTable(engine());
    if (t.tableError) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(engine().errors.lastNumber, t.tableError);
    } else {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(Read("x.txt"), "<error " + std::to_string(t.readError) + ">");
    }
  }
}

TEST_F(StorageTest, ToolArchiveRoundTripsAndServesTheEngine) {
  WriteFile("src/BG/Title.PNG", Bytes("title bytes"));
  WriteFile("src/zqbin/zqcfg.qbn", std::vector<uint8_t>(5000, 'c'));
  WriteFile("src/\xE8\xA1\xA8.txt", Bytes("sjis"));
  PackBuildOptions options;
  options.repair = true;
  fs::create_directories(Path("game"));
  // Built from a source folder with repair data for each entry.
  ToolStatus status = CreatePackArchive(Path("game/data.qpf"), Path("src"), options);
  ASSERT_TRUE(status.ok) << status.message;

  OpenedArchive archive;
  ASSERT_TRUE(OpenArchive(Path("game/data.qpf"), archive).ok);
  ASSERT_EQ(archive.entries.size(), 3u);
  std::vector<std::string> names;
  for (const IndexEntryView& e : archive.entries) names.push_back(e.Name());
  // Names are folded to lower case with backslashes, and the UTF-8 name "表.txt" is stored as
  // Shift-JIS.
  EXPECT_EQ(names, (std::vector<std::string>{"bg\\title.png", "zqbin\\zqcfg.qbn", "\x95\x5C.txt"}));

  // The trailing '/' is kept, as the engine joins the folder and names directly.
  engine().process.gameFolder = Path("game/");
  ASSERT_EQ(LoadPackTable(engine()), 0);
  EXPECT_TRUE(engine().packs.releaseMode);
  EXPECT_EQ(Read("bg\\title.png"), "title bytes");
  EXPECT_EQ(Read("zqbin\\zqcfg.qbn"), std::string(5000, 'c'));
  EXPECT_EQ(Read("\x95\x5C.txt"), "sjis");
  FileLocation location;
  ASSERT_EQ(LocateFile(engine(), "bg\\title.png", location), FileSearch::kFound);
  EXPECT_EQ(location.source, FileSource::kPack);
  // Type 2 follows the ".png" extension, as FileTypeOf gives.
  EXPECT_EQ(location.type, 2);
}

// The appended archive: an "executable" of 100 bytes whose marker says 100,
// followed by the appended block with 3 bytes of screen-saver data.
TEST_F(StorageTest, AppendedArchiveWinsOverLooseFilesAndPacksOnDisk) {
  std::vector<uint8_t> exe(100, 0x90);
  // The block is its header and 3 bytes of screen-saver data: the magic, the block's full length
  // at 4 and the data size at 8.
  std::vector<uint8_t> block(kAppendedBlockHeader + 3, 0);
  std::copy(kAppendedMagic, kAppendedMagic + 4, block.begin());
  StoreLe32(&block[4], kAppendedBlockHeader + 3);
  StoreLe32(&block[8], 3);
  std::vector<uint8_t> pack = MakeArchive({{"x.txt", Bytes("appended")}, {"zqbin\\zqe.qbn", Bytes("e")}});
  // The file is laid out as executable (100 bytes), appended block and archive.
  exe.insert(exe.end(), block.begin(), block.end());
  exe.insert(exe.end(), pack.begin(), pack.end());
  WriteFile("game.exe", exe);
  WriteFile("x.txt", Bytes("loose"));
  WriteFile("y.txt", Bytes("loose y"));
  WriteArchive("disk.qpf", {{"x.txt", Bytes("disk")}, {"z.txt", Bytes("z")}});

  // The recorded length equals the file's: ordinary mode.
  EXPECT_EQ(ProbeAppendedArchiveAt(engine(), Path("game.exe"), static_cast<uint32_t>(exe.size())),
            AppendedProbe::kNone);
  EXPECT_FALSE(engine().packs.appendedMode);
  // The length 0 is refused.
  EXPECT_EQ(ProbeAppendedArchiveAt(engine(), Path("game.exe"), 0), AppendedProbe::kRefused);

  // With 100 the block is found right after the executable.
  ASSERT_EQ(ProbeAppendedArchiveAt(engine(), Path("game.exe"), 100), AppendedProbe::kFound);
  EXPECT_TRUE(engine().packs.appendedMode);
  EXPECT_TRUE(engine().packs.releaseMode);
  EXPECT_EQ(engine().packs.screenSaverDataSize, 3u);
  engine().process.executablePath = Path("game.exe");
  ASSERT_EQ(LoadPackTable(engine()), 0);
  EXPECT_EQ(Read("x.txt"), "appended");
  // Loose files are still searched for names the appended archive lacks.
  EXPECT_EQ(Read("y.txt"), "loose y");
  EXPECT_EQ(Read("z.txt"), "<missing>");  // archives on disk are not searched
}

// End to end: `korvas` with an archive appended finds its compiled files.
TEST_F(StorageTest, AppendedEngineReadsItsOwnArchive) {
  WriteArchive("data.qpf", {{"zqbin\\zqcfg.qbn", Bytes("cfg")}});
  fs::create_directories(Path("run"));
  // Copies the engine binary with the archive appended as run/title.
  ToolStatus status = AppendArchive(KORVAS_BINARY, Path("data.qpf"), Path("run/title"));
  ASSERT_TRUE(status.ok) << status.message;

  // In process, against the marker of the written file.
  std::ifstream in(Path("run/title"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int64_t marker = FindAppendedMarker(bytes);
  ASSERT_GE(marker, 0);
  // The 32-bit value 16 bytes past the marker is the recorded length handed to the probe.
  uint32_t built = LoadLe32(reinterpret_cast<const uint8_t*>(bytes.data() + marker + 16));
  ASSERT_EQ(ProbeAppendedArchiveAt(engine(), Path("run/title"), built), AppendedProbe::kFound);
  engine().process.executablePath = Path("run/title");
  ASSERT_EQ(LoadPackTable(engine()), 0);
  EXPECT_EQ(Read("zqbin\\zqcfg.qbn"), "cfg");

  // As a process: the run ends later (no compiled scripts), but the archive
  // was found and used. A run that met another engine starting at the same
  // moment ends at once without a word, so it is tried again.
  std::stringstream text;
  // Up to five runs, 200 ms apart, stopping once the trace mentions the appended archive.
  for (int attempt = 0; attempt < 5 && text.str().find("appended archive") == std::string::npos; ++attempt) {
    if (attempt) usleep(200000);
    // Removed so a trace from an earlier attempt is never read.
    fs::remove(Path("trace.txt"));
    RunProcess({Path("run/title"), "--headless", "--frames", "1", "--trace", Path("trace.txt")});
    std::ifstream trace(Path("trace.txt"));
    // Cleared so only the latest trace is searched.
    text.str({});
    text << trace.rdbuf();
  }
  EXPECT_NE(text.str().find("appended archive"), std::string::npos) << text.str();
  // One archive, one entry and release mode, from the single zqcfg.qbn entry.
  EXPECT_NE(text.str().find("1 archives, 1 entries, release mode"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace korvas::testing
