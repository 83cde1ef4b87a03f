// FILE, FILE_GET and the clipboard commands: exports read back, folders,
// copies and deletions, opening with the desktop's program, the file
// queries and the memory banks.
#include <sys/stat.h>

#include "base/text_codec.h"
#include "command_fixture.h"
#include "formats/image.h"
#include "graphics/layer.h"
#include "storage/file_sources.h"
#include "support/forwarding_platform.h"
#include "support/image_fixtures.h"

namespace korvas::testing {
namespace {

// Variable numbers for the title's variables; each test declares the ones it uses with
// title.AddVariable before RunTitle writes the title.
constexpr int kX = 1000, kReal = 1001, kText = 1002, kMarker = 1003;

// Six pixels, three per row with the top row first, in the order WriteBmp and PixelAt use; the
// alphas differ so that exports that keep or drop alpha can be told apart.
const std::vector<uint32_t> kPicture = {0xFF102030, 0x80405060, 0xFFFFFFFF, 0x20020304, 0xFF000000, 0x7F7F7F7F};

// The layer "pic" from a 3 × 2 picture with alpha.
void ShowPicture(TitleCase& t) {
  // The loose file is named without an extension in LAYER below, so the engine has to infer ".bmp"
  // itself.
  test::WriteBmp(t.Path("pic.bmp"), 3, 2, kPicture);
  t.script.Add(Opcode::LAYER, {Arg::Text(kLayerName, "pic"), Arg::Text(kLayerFile, "pic"), Arg::Int(kLayerOrder, 1)});
}

// The type codes follow FileTypeOf: 1 for BMP, 2 for PNG, 3 is used here for JPEG.
DecodedImage Decode(const std::vector<uint8_t>& bytes, uint8_t type) {
  DecodedImage image;
  EXPECT_TRUE(DecodeImage(bytes, type, image).ok());
  return image;
}

// The zlib level class of a PNG's first IDAT (0 fastest .. 3 best).
int PngLevelClass(const std::vector<uint8_t>& png) {
  // Walks the chunks after the 8-byte PNG signature; each chunk is a 4-byte big-endian length, a
  // 4-byte type, its data and a 4-byte CRC, hence the step of 12 + length. The IDAT data starts at
  // i + 8 with the zlib header, so png[i + 9] is its flag byte, whose top two bits hold the level
  // class.
  for (size_t i = 8; i + 8 < png.size();) {
    // The first byte is widened before the shift of 24, since a byte of 0x80 or more shifted as an
    // int would overflow.
    const uint32_t length = static_cast<uint32_t>(png[i]) << 24 | png[i + 1] << 16 | png[i + 2] << 8 | png[i + 3];
    if (std::memcmp(&png[i + 4], "IDAT", 4) == 0) return png[i + 9] >> 6;
    i += 12 + length;
  }
  return -1;
}

// The same chunk walk as PngLevelClass; any chunk counts, before or after IDAT, and -1 is never
// needed since absence is just false.
bool HasChunk(const std::vector<uint8_t>& png, const char* name) {
  for (size_t i = 8; i + 8 < png.size();) {
    const uint32_t length = static_cast<uint32_t>(png[i]) << 24 | png[i + 1] << 16 | png[i + 2] << 8 | png[i + 3];
    if (std::memcmp(&png[i + 4], name, 4) == 0) return true;
    i += 12 + length;
  }
  return false;
}

// The values of a JPEG's quantisation tables.
std::vector<int> QuantisationValues(const std::vector<uint8_t>& jpeg) {
  std::vector<int> out;
  // Starts after the 2-byte start-of-image marker; each segment is 0xFF, a marker byte and a
  // big-endian length that counts itself but not the marker, hence the step of 2 + length.
  for (size_t i = 2; i + 4 < jpeg.size();) {
    // Anything but a marker means the walk has lost its place, so it stops with what it has.
    if (jpeg[i] != 0xFF) break;
    const uint8_t marker = jpeg[i + 1];
    const size_t length = static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (marker == 0xDB) {
      // A DQT segment holds one or more tables of an info byte and 64 values, read here as 8-bit
      // values with a stride of 65, skipping each info byte.
      for (size_t k = i + 4; k < i + 2 + length; k += 65) out.insert(out.end(), jpeg.begin() + k + 1, jpeg.begin() + k + 65);
    }
    // After the start-of-scan segment come entropy-coded bytes without lengths, so the walk ends
    // there.
    if (marker == 0xDA) break;
    i += 2 + length;
  }
  return out;
}

// --- exports -----------------------------------------------------------------------

TEST_F(CommandTest, APngExportIsTheLayerWithLevelFiveAndGamma) {
  ShowPicture(*this);
  // "Shots/Shot" comes out as "shots/shot.png": the name is folded to lower case and ".png" is
  // added when no format is chosen.
  script.Add(Opcode::FILE, {Arg::Text(kFileFile, "Shots/Shot"), Arg::Text(kFileExportLayer, "pic")});
  // The folder is made beforehand, in lower case, where the folded export name will point.
  std::filesystem::create_directories(Path("shots"));
  TitleRun& r = RunTitle();
  ASSERT_EQ(r.LastError(), 0) << r.engine().errors.lastMessage;
  const std::vector<uint8_t> png = ReadBytes("shots/shot.png");
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(PngLevelClass(png), 1);  // zlib levels 2 to 5
  EXPECT_TRUE(HasChunk(png, "gAMA"));
  const DecodedImage image = Decode(png, 2);
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 2);
  const LayerRecord& layer = *FindLayer(r.engine(), "W0/pic", NodeKind::kLeaf)->record;
  // 24 bytes are the whole picture, 3 × 2 pixels of 4 bytes, so the file matches the layer pixel
  // for pixel.
  EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.begin() + 24, layer.pixels.begin()));
  EXPECT_TRUE(std::filesystem::is_directory(Path("shots")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("shots")), {}), 1);  // no temporary left
}

TEST_F(CommandTest, ABmpExportIsTwentyFourBitsBottomUp) {
  ShowPicture(*this);
  script.Add(Opcode::FILE, {Arg::Text(kFileFile, "out.bmp"), Arg::Text(kFileExportLayer, "pic"), Arg::Int(kFileBmp, 1)});
  RunTitle();
  const std::vector<uint8_t> bmp = ReadBytes("out.bmp");
  // 54 bytes of headers and two rows of 3 pixels × 3 bytes = 9, padded to 12 as BMP rows are
  // multiples of 4 bytes.
  ASSERT_EQ(bmp.size(), 54u + 2 * 12);
  // The size field is the whole file: 54 + 24 = 78.
  EXPECT_EQ(LoadLe32(&bmp[2]), 78u);
  EXPECT_EQ(LoadLe32(&bmp[10]), 54u);
  EXPECT_EQ(LoadLe32(&bmp[14]), 40u);
  EXPECT_EQ(LoadLe16(&bmp[28]), 24);
  // The lower row comes first: 0x20020304, 0xFF000000, 0x7F7F7F7F.
  EXPECT_EQ((std::vector<uint8_t>(bmp.begin() + 54, bmp.begin() + 66)),
            (std::vector<uint8_t>{0x04, 0x03, 0x02, 0, 0, 0, 0x7F, 0x7F, 0x7F, 0, 0, 0}));
  const DecodedImage image = Decode(bmp, 1);
  // Decoding turns the bottom-up rows back, so (0, 0) is again the first pixel of kPicture.
  EXPECT_EQ(test::PixelAt(image, 0, 0), 0xFF102030u);
}

TEST_F(CommandTest, AJpegExportClampsItsQuality) {
  ShowPicture(*this);
  // Quality 150 is beyond the top and must be clamped to 100 rather than refused.
  script.Add(Opcode::FILE, {Arg::Text(kFileFile, "q"), Arg::Text(kFileExportLayer, "pic"), Arg::Int(kFileJpeg, 1),
                            Arg::Int(kFileQuality, 150)});
  // Both format flags at once; only the JPEG name is checked for.
  script.Add(Opcode::FILE, {Arg::Text(kFileFile, "p"), Arg::Text(kFileExportLayer, "pic"), Arg::Int(kFileJpeg, 1),
                            Arg::Int(kFilePng, 1)});
  RunTitle();
  const std::vector<uint8_t> jpeg = ReadBytes("q.jpg");
  const std::vector<int> q = QuantisationValues(jpeg);
  ASSERT_FALSE(q.empty());
  EXPECT_TRUE(std::all_of(q.begin(), q.end(), [](int v) { return v == 1; }));  // quality 100
  const DecodedImage image = Decode(jpeg, 3);
  EXPECT_EQ(image.width, 3);
  EXPECT_TRUE(fs::exists(Path("p.jpg")));  // jpeg=1 wins over png=1
}

TEST_F(CommandTest, APngExportOfALayerWithoutAlphaMakesItOpaque) {
  test::WriteBmp(Path("flat.bmp"), 2, 1, {0xFF010203, 0xFF040506});
  script.Add(Opcode::LAYER, {Arg::Text(kLayerName, "f"), Arg::Text(kLayerFile, "flat"), Arg::Int(kLayerOrder, 1)});
  // The wait stops the script in RunTitle's single frame, so the test can change the layer before
  // FILE runs in the frames that follow.
  script.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
  script.Add(Opcode::FILE, {Arg::Text(kFileFile, "flat"), Arg::Text(kFileExportLayer, "f")});
  TitleRun& r = RunTitle();
  LayerRecord& layer = *FindLayer(r.engine(), "W0/f", NodeKind::kLeaf)->record;
  layer.hasAlpha = 0;
  // A stray value in byte 3 of the first pixel, which the export has to overwrite with 0xFF.
  layer.pixels[3] = 0x10;  // an alpha the layer does not use
  r.Frames(3);
  // The export makes the layer's own pixels opaque, not only the file.
  EXPECT_EQ(layer.pixels[3], 0xFF);
  EXPECT_EQ(test::PixelAt(Decode(ReadBytes("flat.png"), 2), 0, 0), 0xFF010203u);
}

TEST_F(CommandTest, AMissingExportLayerIsReported) {
  script.Add(Opcode::FILE, {Arg::Text(kFileFile, "x"), Arg::Text(kFileExportLayer, "nothing")});
  // The error is reported by number and no file is left behind.
  EXPECT_EQ(RunTitle().LastError(), 101250);
  EXPECT_FALSE(fs::exists(Path("x.png")));
}

// --- folders, copies, deletions ------------------------------------------------------

TEST_F(CommandTest, FoldersCopiesAndDeletions) {
  WriteBytes("src.txt", {'a', 'b'});
  WriteBytes("old/copy.txt", {'z'});
  WriteBytes("gone.txt", {'g'});
  fs::create_directories(Path("empty"));
  fs::create_directories(Path("full/x"));
  // Every level of the folder name is made, and folded to lower case.
  script.Add(Opcode::FILE, {Arg::Text(kFileFolder, "Deep/er/est"), Arg::Int(kFileMakeFolder, 1)});
  // Both names are matched without regard to case, and the existing target is overwritten.
  script.Add(Opcode::FILE, {Arg::Text(kFileFile, "SRC.txt"), Arg::Text(kFileTarget, "OLD/copy.txt"), Arg::Int(kFileCopy, 1)});
  // With a file and a folder in one command, both go.
  script.Add(Opcode::FILE, {Arg::Text(kFileFile, "gone.txt"), Arg::Text(kFileFolder, "empty"), Arg::Int(kFileDelete, 1)});
  script.Add(Opcode::FILE, {Arg::Text(kFileFolder, "full"), Arg::Int(kFileDelete, 1)});
  TitleRun& r = RunTitle();
  // Refusing to delete the folder that is not empty raises no error.
  EXPECT_EQ(r.LastError(), 0);
  EXPECT_TRUE(fs::is_directory(Path("deep/er/est")));
  EXPECT_EQ(ReadBytes("old/copy.txt"), (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_FALSE(fs::exists(Path("gone.txt")));
  EXPECT_FALSE(fs::exists(Path("empty")));
  EXPECT_TRUE(fs::exists(Path("full/x")));  // only an empty folder goes
}

// --- opening with the desktop -----------------------------------------------------------

struct Desk : ForwardingPlatform {
  using ForwardingPlatform::ForwardingPlatform;
  // Records each lookup and answers with a trailing space, which the engine must trim, as the
  // check of started[0] shows.
  std::string AssociatedProgram(const std::string& path) override {
    asked.push_back(path);
    return "/usr/bin/viewer ";
  }
  std::unique_ptr<Process> StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                                        const ProcessOptions& options) override {
    started.push_back({program, arguments});
    // Nothing is run: the test only checks what would have been started.
    return nullptr;
  }
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, std::vector<std::string>>> started;
};

TEST_F(CommandTest, OpeningStartsTheDesktopsProgramWithoutAShell) {
  WriteBytes("Manual.html", {'<'});
  WriteBytes("tool", {'#', '!'});
  // Marked executable, so it is started as the program itself rather than through an associated
  // one.
  chmod(Path("tool").c_str(), 0755);
  title.AddVariable(VarDef::String(kText));
  // "manual.html" is found as "Manual.html" on disk; the shell parameters "x" are not passed to
  // the associated program, which gets only the path.
  script.Add(Opcode::FILE, {Arg::Text(kFileFile, "manual.html"), Arg::Int(kFileOpen, 1), Arg::Text(kFileShellParameters, "x")});
  script.Add(Opcode::FILE, {Arg::Text(kFileFile, "tool"), Arg::Int(kFileOpen, 1),
                            Arg::Of(kFileShellParameters, Expr().Str("-a \"b c\" ;rm", '\''))});
  script.Add(Opcode::FILE, {Arg::Text(kFileFile, "https://example.com/Page"), Arg::Int(kFileOpenWait, 1)});
  script.Add(Opcode::FILE_GET, {Arg::Text(kFileGetFile, "manual.html"), Arg::Int(kFileGetProgram, 1),
                                Arg::Of(kFileGetResult, Expr().Var(kText))});
  // The headless platform is wrapped; watch keeps a pointer since ownership moves into the run.
  auto desk = std::make_unique<Desk>(CreatePlatform(Backend::kHeadless));
  Desk* watch = desk.get();
  TitleRun& r = RunTitle(std::move(desk));
  const std::string game = r.engine().process.gameFolder;
  // Three starts from the three FILE commands; the FILE_GET program query starts nothing.
  ASSERT_EQ(watch->started.size(), 3u);
  EXPECT_EQ(watch->started[0].first, "/usr/bin/viewer");
  EXPECT_EQ(watch->started[0].second, (std::vector<std::string>{game + "Manual.html"}));
  EXPECT_EQ(watch->started[1].first, game + "tool");
  EXPECT_EQ(watch->started[1].second, (std::vector<std::string>{"-a", "b c", ";rm"}));
  // The URL reaches the platform folded to lower case.
  EXPECT_EQ(watch->started[2].second, (std::vector<std::string>{"https://example.com/page"}));
  EXPECT_EQ(r.Str(kText), "/usr/bin/viewer");
}

// --- queries and banks ---------------------------------------------------------------------

TEST_F(CommandTest, FileQueriesSearchTheSources) {
  title.AddFile("cg/only.jpg", test::MakeJpeg(1, 1, 3, {1, 2, 3}));
  title.AddFile("se/hit.wav", {'R'});
  // 70000 bytes, so the size query is checked past the 16-bit range.
  WriteBytes("loose.bmp", std::vector<uint8_t>(70000, 1));
  fs::create_directories(Path("Folder"));
  // Nine elements, one for each query in the loop below.
  title.AddVariable(VarDef::Int(kX, -1, {9}));
  title.AddVariable(VarDef::Real(kReal, -1));
  // An absolute path inside the game folder is accepted as a name.
  const std::string absolute = Path("loose.bmp");  // as from SAVE_FOLDER or GAME_FOLDER
  struct Query {
    int kind;
    const char* name;
    int selector;
  };
  const Query queries[] = {
      {kFileGetImage, "CG/only", kFileGetExists},     // a packed .jpg without .bmp or .png
      {kFileGetImage, "cg/none", kFileGetExists},
      {kFileGetFile, "cg/only", kFileGetExists},      // files get no extension
      {kFileGetSound, "se/hit", kFileGetExists},
      {kFileGetFolder, "folder", kFileGetExists},
      {kFileGetFolder, "cg", kFileGetExists},         // packed folders are not on disk
      {kFileGetFile, "LOOSE.bmp", kFileGetSize},
      {kFileGetFolder, "folder", kFileGetSize},
      {kFileGetFile, absolute.c_str(), kFileGetExists},
  };
  // Query i writes its result into element i of kX, so the expected vector lines up with the
  // table.
  for (size_t i = 0; i < std::size(queries); ++i) {
    const Query& q = queries[i];
    script.Add(Opcode::FILE_GET, {Arg::Text(q.kind, q.name), Arg::Int(q.selector, 1),
                                  Arg::Of(kFileGetResult, Expr().Element(kX, {static_cast<int64_t>(i)}))});
  }
  // The same query into a real variable shows the result is converted, giving 1.0.
  script.Add(Opcode::FILE_GET, {Arg::Text(kFileGetImage, "cg/only"), Arg::Int(kFileGetExists, 1),
                                Arg::Of(kFileGetResult, Expr().Var(kReal))});
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.LastError(), 0) << r.engine().errors.lastMessage;
  EXPECT_EQ(r.Var(kX).ints, (std::vector<int64_t>{1, 0, 0, 1, 1, 0, 70000, 0, 1}));
  EXPECT_EQ(r.Real(kReal), 1.0);
}

TEST_F(CommandTest, AQueryIntoATextIsRefused) {
  title.AddVariable(VarDef::String(kText));
  script.Add(Opcode::FILE_GET, {Arg::Text(kFileGetFile, "x"), Arg::Int(kFileGetSize, 1),
                                Arg::Of(kFileGetResult, Expr().Var(kText))});
  // A size query may not write into a text variable: error 101140.
  EXPECT_EQ(RunTitle().LastError(), 101140);
}

TEST_F(CommandTest, APreloadedImageOutlivesItsLooseFile) {
  test::WriteFlatBmp(Path("bank.bmp"), 2, 2, 0xFF112233);
  title.AddVariable(VarDef::Int(kX));
  // Bank argument 2 is kept in banks[1], as the assertion below reads it.
  script.Add(Opcode::FILE, {Arg::Text(kFileFile, "bank"), Arg::Int(kFileImageBank, 2)});
  // RunTitle's frame ends at this wait, so the loose file can be removed before the query and
  // LAYER run.
  script.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
  script.Add(Opcode::FILE_GET, {Arg::Text(kFileGetImage, "bank"), Arg::Int(kFileGetExists, 1),
                                Arg::Of(kFileGetResult, Expr().Var(kX))});
  script.Add(Opcode::LAYER, {Arg::Text(kLayerName, "b"), Arg::Text(kLayerFile, "bank"), Arg::Int(kLayerOrder, 1)});
  TitleRun& r = RunTitle();
  ASSERT_EQ(r.engine().files.banks[1].size(), 1u);
  // From here on only the bank holds the picture.
  fs::remove(Path("bank.bmp"));
  r.Frames(3);
  EXPECT_EQ(r.LastError(), 0) << r.engine().errors.lastMessage;
  EXPECT_EQ(r.Int(kX), 1);
  LayerNode* node = FindLayer(r.engine(), "W0/b", NodeKind::kLeaf);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->record->Pixel(1, 1), 0xFF112233u);
}

// --- the clipboard ----------------------------------------------------------------------------

TEST_F(CommandTest, TheClipboardCarriesShiftJisAsUtf8AndKeepsItsLimits) {
  title.AddVariable(VarDef::String(kText, "", {2}));
  title.AddVariable(VarDef::Int(kMarker));
  // The script text is Shift-JIS; the platform clipboard receives UTF-8.
  script.Add(Opcode::CLIPBOARD_SET, {Arg::Int(kClipboardSetSet, 1), Arg::Text(kClipboardSetText, Utf8ToSjis("日本語"))});
  // Each wait of three frames lets the test put new text on the clipboard before the next
  // CLIPBOARD_GET.
  script.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 3)});
  script.Add(Opcode::CLIPBOARD_GET, {Arg::Int(kClipboardGetGet, 1), Arg::Of(kClipboardGetResult, Expr().Element(kText, {0}))});
  script.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 3)});
  script.Add(Opcode::CLIPBOARD_GET, {Arg::Int(kClipboardGetGet, 1), Arg::Of(kClipboardGetResult, Expr().Element(kText, {1}))});
  script.Let(kMarker, 0, Expr().Int(1));
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.engine().platform.ClipboardText(), std::optional<std::string>("日本語"));

  // 2000 bytes in lines of 9 characters and a line feed.
  std::string lines;
  while (lines.size() < 2000) lines += "abcdefghi\n";
  // About 2000 bytes, well past the limit.
  r.engine().platform.SetClipboardText(lines);
  r.Frames(5);
  std::string expected;
  // The expected text is the first 1024 bytes of the clipboard with every line feed dropped.
  for (char c : lines.substr(0, 1024)) {
    if (c != '\n') expected += c;
  }
  EXPECT_EQ(r.Str(kText, 0), expected);

  // Two-byte characters are never split at the limit.
  std::string wide = "a";
  // "a" and 600 two-byte characters make 1201 Shift-JIS bytes; at a limit of 1024, 1 + 511 × 2 =
  // 1023 keeps characters whole, while 1024 would cut the 512th in half.
  for (int i = 0; i < 600; ++i) wide += "あ";
  r.engine().platform.SetClipboardText(wide);
  r.Frames(6);
  EXPECT_EQ(r.Str(kText, 1).size(), 1023u);
  // The marker is set only after the last CLIPBOARD_GET, so the script ran to its end.
  EXPECT_EQ(r.Int(kMarker), 1);
}

}  // namespace
}  // namespace korvas::testing
