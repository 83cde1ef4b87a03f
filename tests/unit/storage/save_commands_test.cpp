// SAVE, LOAD and SAVE_CLEAR: pending slots, merging into a file, the
// records read back, the name rules, and damaged files. Files the engine
// writes are read here by a reader of the test's own, written from the
// layout alone.
#include <cstring>
#include <map>

#include "base/text_codec.h"
#include "command_fixture.h"
#include "graphics/layer.h"
#include "storage/save_file.h"
#include "support/image_fixtures.h"

namespace korvas::testing {
namespace {

// Variable numbers; each test declares only those it uses.
constexpr int kX = 1000, kY = 1001, kMarker = 1002, kNames = 1003, kCopy = 1004, kReal = 1005, kInts = 1006;

// --- an independent reader ---------------------------------------------------------

struct FoundRecord {
  // Where the record's head starts, the slot number written in that head, and the length of its
  // zlib stream.
  uint32_t offset = 0, slot = 0, compressed = 0;
  uint8_t kind = 0;
  std::vector<uint8_t> payload;
};
// ok is set only when the header matched and every slot named in the table parsed and unpacked;
// records read before a failure stay in the map.
struct FoundFile {
  bool ok = false;
  uint32_t count = 0;
  std::map<uint32_t, FoundRecord> records;  // by slot
};

// Reads the layout directly. A 16-byte header holds the magic ZQSD, version 480, the record count
// and the table length 1024. Then come 1024 little-endian offsets, one per slot from 1, so the
// table ends at 16 + 4 × 1024 = 4112, where the first record goes.
FoundFile ReadIndependently(const std::vector<uint8_t>& b) {
  FoundFile f;
  if (b.size() < 4112 || std::memcmp(b.data(), "ZQSD", 4) != 0 || LoadLe32(&b[4]) != 480 || LoadLe32(&b[12]) != 1024) {
    return f;
  }
  f.count = LoadLe32(&b[8]);
  for (uint32_t s = 1; s <= 1024; ++s) {
    const uint32_t at = LoadLe32(&b[16 + 4 * (s - 1)]);
    // Offset 0 marks an empty slot.
    if (at == 0) continue;
    if (at + 16 > b.size()) return f;
    FoundRecord r;
    r.offset = at;
    r.slot = LoadLe32(&b[at]);
    // Each record has a 16-byte head: the slot at 0, the kind byte at 4, three bytes that must
    // read 1, 0, 0, the stream length at 8 and the unpacked length at 12, then the stream.
    r.kind = b[at + 4];
    if (b[at + 5] != 1 || b[at + 6] != 0 || b[at + 7] != 0) return f;
    r.compressed = LoadLe32(&b[at + 8]);
    uLongf size = LoadLe32(&b[at + 12]);
    if (at + 16 + r.compressed > b.size()) return f;
    r.payload.resize(size);
    // The stream must unpack without error to exactly the length the head declares.
    if (uncompress(r.payload.data(), &size, &b[at + 16], r.compressed) != Z_OK || size != r.payload.size()) return f;
    f.records[s] = std::move(r);
  }
  f.ok = true;
  return f;
}

// A variable payload's first integer (a single element or element 0).
int64_t FirstInteger(const std::vector<uint8_t>& p) {
  const uint32_t dims = LoadLe32(&p[4]);
  // The payload starts with a type word and a dimension count, then one length word per dimension
  // and one more word before the data. So the first 8-byte integer sits at 8 + 4 × dims + 4: 12
  // for a single value, 16 for a one-dimension array.
  return static_cast<int64_t>(LoadLe64(&p[8 + 4 * dims + 4]));
}

// Ref hands the command the whole variable, so an array goes as one record; Element passes an
// expression of the variable, so one value is saved or loaded.
Arg Ref(int parameter, int variable) { return Arg::RefTo(parameter, variable); }
Arg Element(int parameter, int variable) { return Arg::Of(parameter, Expr().Var(variable)); }

// --- pending slots and files ---------------------------------------------------------

TEST_F(CommandTest, ASlotSavedTwiceWithoutWritingIsRefused) {
  title.AddVariable(VarDef::Int(kX, 7));
  title.AddVariable(VarDef::Int(kMarker));
  // A SAVE without a file only makes slot 5 pending; SAVE_CLEAR drops it, so the next SAVE to slot
  // 5 is accepted.
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 5), Element(kSaveVariable, kX)});
  script.Add(Opcode::SAVE_CLEAR, {});
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 5), Element(kSaveVariable, kX)});
  script.Let(kMarker, 0, Expr().Int(1));
  // Slot 5 is pending again, so this SAVE is refused with 102170, and the Let that would set the
  // marker to 2 never runs.
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 5), Element(kSaveVariable, kX)});
  script.Let(kMarker, 0, Expr().Int(2));
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.Int(kMarker), 1);
  EXPECT_EQ(r.LastError(), 102170);
  EXPECT_NE(r.engine().errors.lastMessage.find("5"), std::string::npos);
}

TEST_F(CommandTest, ARewrittenSlotKeepsItsPlaceAndTheCount) {
  title.AddVariable(VarDef::Int(kX, 1));
  title.AddVariable(VarDef::Int(kY, 2));
  // Slots 1 and 2 go pending, and the SAVE naming only a file writes both to s.sd.
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 1), Element(kSaveVariable, kX)});
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 2), Element(kSaveVariable, kY)});
  script.Add(Opcode::SAVE, {Arg::Text(kSaveFile, "s")});
  script.Let(kY, 0, Expr().Int(5));
  // S.sd is lower-cased to the same file, so slot 2 is written again, now with the value 5.
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 2), Element(kSaveVariable, kY), Arg::Text(kSaveFile, "S.sd")});
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.LastError(), 0) << r.engine().errors.lastMessage;

  const std::vector<uint8_t> bytes = ReadBytes("save/s.sd");
  FoundFile f = ReadIndependently(bytes);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.count, 2u);
  ASSERT_EQ(f.records.size(), 2u);
  const FoundRecord& one = f.records[1];
  const FoundRecord& two = f.records[2];
  // Slot 1 keeps offset 4112, and the new slot 2 follows directly behind slot 1's head and stream,
  // in the place the old one held.
  EXPECT_EQ(one.offset, 4112u);
  EXPECT_EQ(two.offset, 4112u + 16 + one.compressed);
  EXPECT_EQ(bytes.size(), two.offset + 16 + two.compressed);  // nothing of the old slot 2 is left
  EXPECT_EQ(FirstInteger(one.payload), 1);
  EXPECT_EQ(FirstInteger(two.payload), 5);
  EXPECT_EQ(two.slot, 2u);
  EXPECT_FALSE(r.engine().saves.AnyPending());
}

TEST_F(CommandTest, NewSlotsAreAppendedBehindTheFile) {
  title.AddVariable(VarDef::Int(kX, 1));
  title.AddVariable(VarDef::Int(kY, 2));
  title.AddVariable(VarDef::Int(kInts, 9, {40}));
  // A SAVE with both slot and file writes slot 1 to a.sd at once. Slots 3 and 4 stay pending until
  // the next SAVE naming a.sd merges them in behind it.
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 1), Element(kSaveVariable, kX), Arg::Text(kSaveFile, "a")});
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 3), Ref(kSaveVariable, kInts)});
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 4), Element(kSaveVariable, kY)});
  script.Add(Opcode::SAVE, {Arg::Text(kSaveFile, "a")});
  RunTitle();

  FoundFile f = ReadIndependently(ReadBytes("save/a.sd"));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.count, 3u);
  const FoundRecord& three = f.records[3];
  EXPECT_EQ(f.records[1].offset, 4112u);
  EXPECT_EQ(three.offset, 4112u + 16 + f.records[1].compressed);
  // Slot 4 follows slot 3 by slot 3's stream plus its 16-byte head, written here as 12 + 4.
  EXPECT_EQ(f.records[4].offset - three.offset, three.compressed + 12 + 4);
  // The array record: one dimension of 40, 320 bytes of data.
  const std::vector<uint8_t>& p = three.payload;
  // Type word 1, one dimension of 40 and a data length of 40 × 8 = 320, so each integer takes 8
  // bytes.
  EXPECT_EQ(LoadLe32(&p[0]), 1u);
  EXPECT_EQ(LoadLe32(&p[4]), 1u);
  EXPECT_EQ(LoadLe32(&p[8]), 40u);
  EXPECT_EQ(LoadLe32(&p[12]), 320u);
  EXPECT_EQ(FirstInteger(p), 9);
}

TEST_F(CommandTest, LoadingAnEmptySlotReportsAndTheScriptGoesOn) {
  title.AddVariable(VarDef::Int(kX, 3));
  title.AddVariable(VarDef::Int(kY));
  title.AddVariable(VarDef::Int(kMarker));
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 1), Element(kSaveVariable, kX), Arg::Text(kSaveFile, "e")});
  // File e holds only slot 1, so this LOAD reports 102110 without a fatal error, and the Let below
  // still runs.
  script.Add(Opcode::LOAD, {Arg::Text(kLoadFile, "e"), Arg::Int(kLoadSlot, 2), Element(kLoadVariable, kY)});
  script.Let(kMarker, 0, Expr().Int(1));
  // This LOAD succeeds and copies 3 into kY, yet the earlier number stays, so LastError is the
  // last number reported, not the last command's result.
  script.Add(Opcode::LOAD, {Arg::Text(kLoadFile, "e"), Arg::Int(kLoadSlot, 1), Element(kLoadVariable, kY)});
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.LastError(), 102110);
  EXPECT_FALSE(r.engine().errors.fatalReported);
  EXPECT_EQ(r.Int(kMarker), 1);
  EXPECT_EQ(r.Int(kY), 3);
}

TEST(SaveNames, LengthAndSeparatorRules) {
  struct Case {
    std::string name;
    int error;
    std::string file;  // made in save/ when accepted
  };
  // Thirty-two characters is the longest name accepted; thirty-three gives 102160. A name with any
  // separator gives 102150. An accepted name is lower-cased and given .sd unless it already ends
  // in it.
  const Case cases[] = {
      {std::string(32, 'n'), 0, std::string(32, 'n') + ".sd"},
      {std::string(33, 'n'), 102160, ""},
      {"dir/x", 102150, ""},         // the slash becomes a backslash
      {"dir\\\\x", 102150, ""},      // written as the source spells it: one backslash
      {"Slot01.SD", 0, "slot01.sd"},  // lower-cased, the extension not added twice
  };
  for (const Case& c : cases) {
    // A fresh TitleCase per case gives each name its own game folder.
    TitleCase t;
    t.title.AddVariable(VarDef::Int(kX, 1));
    t.script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 1), Element(kSaveVariable, kX), Arg::Text(kSaveFile, c.name)});
    TitleRun& r = t.RunTitle();
    EXPECT_EQ(r.LastError(), c.error) << c.name;
    if (!c.file.empty()) {
      EXPECT_TRUE(fs::exists(t.Path("save/" + c.file))) << c.name;
    }
  }
}

// --- what comes back -------------------------------------------------------------------

TEST_F(CommandTest, AnImageRecordRestoresTheLayersSizeAndPixels) {
  // Alpha values other than 0xFF, down to 0x01, check that partly transparent pixels come back
  // exactly.
  const std::vector<uint32_t> small = {0xFF102030, 0x80405060, 0xFFFFFFFF, 0x01020304, 0xFF000000, 0x7F7F7F7F};
  test::WriteBmp(Path("pic.bmp"), 3, 2, small);
  test::WriteFlatBmp(Path("big.bmp"), 5, 4, 0xFF00FF00);
  script.Add(Opcode::LAYER, {Arg::Text(kLayerName, "a"), Arg::Text(kLayerFile, "pic"), Arg::Int(kLayerOrder, 10),
                             Arg::Int(kLayerX, 40)});
  // Layer a is saved to slot 7 of img.sd while it holds the 3 × 2 picture at x 40. Loading into
  // the 5 × 4 replacement must bring back that size and those pixels.
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 7), Arg::Text(kSaveLayer, "a"), Arg::Text(kSaveFile, "img")});
  script.Add(Opcode::LAYER, {Arg::Text(kLayerName, "a"), Arg::Text(kLayerFile, "big")});
  script.Add(Opcode::LOAD, {Arg::Text(kLoadFile, "img"), Arg::Int(kLoadSlot, 7), Arg::Text(kLoadLayer, "a")});
  TitleRun& r = RunTitle();
  ASSERT_EQ(r.LastError(), 0) << r.engine().errors.lastMessage;

  LayerNode* node = FindLayer(r.engine(), "W0/a", NodeKind::kLeaf);
  ASSERT_TRUE(node && node->record);
  const LayerRecord& layer = *node->record;
  EXPECT_EQ(layer.width, 3);
  EXPECT_EQ(layer.height, 2);
  EXPECT_EQ(layer.x, 0);  // a fresh layer
  EXPECT_EQ(layer.hasAlpha, 1);
  // Pixels are compared in row order, so i = 4 is x 1, y 1.
  for (int i = 0; i < 6; ++i) {
    const int x = i % 3, y = i / 3;
    EXPECT_EQ(layer.Pixel(x, y), small[static_cast<size_t>(i)]) << i;
  }

  FoundFile f = ReadIndependently(ReadBytes("save/img.sd"));
  ASSERT_TRUE(f.ok);
  const std::vector<uint8_t>& p = f.records[7].payload;
  EXPECT_EQ(f.records[7].kind, 1);
  // The image payload is a length 1600 and a length 24 at offsets 0 and 4. Then come 1600 bytes
  // with the width and height at 120 and 124, then 3 × 2 × 4 = 24 bytes of pixels.
  ASSERT_EQ(p.size(), 8u + 1600 + 24);
  EXPECT_EQ(LoadLe32(&p[0]), 1600u);
  EXPECT_EQ(LoadLe32(&p[4]), 24u);
  EXPECT_EQ(LoadLe32(&p[8 + 120]), 3u);
  EXPECT_EQ(LoadLe32(&p[8 + 124]), 2u);
  EXPECT_EQ(LoadLe32(&p[8 + 1600]), 0xFF102030u);  // blue, green, red, alpha
}

TEST_F(CommandTest, AStringArrayComesBackWhole) {
  // Text saved from a Shift-JIS string must come back byte for byte.
  const std::string word = Utf8ToSjis("表示");
  title.AddVariable(VarDef::String(kNames, "", {2, 3}));
  title.AddVariable(VarDef::String(kCopy, "old", {2, 3}));
  title.AddVariable(VarDef::Real(kReal));
  title.AddVariable(VarDef::Int(kInts, 0, {4}));
  title.AddVariable(VarDef::Int(kX, -5));
  // Elements (0, 1) and (1, 2) of the 2 × 3 array sit at flat positions 0 × 3 + 1 = 1 and 1 × 3 +
  // 2 = 5, as the expected list shows.
  script.Let(Expr().Element(kNames, {0, 1}), 0, Expr().Str("one"));
  script.Let(Expr().Element(kNames, {1, 2}), 0, Expr().Str(word));
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 1), Ref(kSaveVariable, kNames)});
  script.Let(kReal, 0, Expr().Real(2.5), 2);
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 2), Element(kSaveVariable, kReal)});
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 3), Element(kSaveVariable, kX), Arg::Text(kSaveFile, "t")});
  script.Let(kReal, 0, Expr().Int(0), 2);
  // Loading slot 1 whole into kCopy replaces every "old" element, the empty ones included.
  script.Add(Opcode::LOAD, {Arg::Text(kLoadFile, "t"), Arg::Int(kLoadSlot, 1), Ref(kLoadVariable, kCopy)});
  script.Add(Opcode::LOAD, {Arg::Text(kLoadFile, "t"), Arg::Int(kLoadSlot, 2), Element(kLoadVariable, kReal)});
  // A single value saved from kX can be loaded into one element of an array.
  script.Add(Opcode::LOAD, {Arg::Text(kLoadFile, "t"), Arg::Int(kLoadSlot, 3),
                            Arg::Of(kLoadVariable, Expr().Element(kInts, {2}))});
  TitleRun& r = RunTitle();
  ASSERT_EQ(r.LastError(), 0) << r.engine().errors.lastMessage;
  const std::vector<std::string> expected = {"", "one", "", "", "", word};
  EXPECT_EQ(r.Var(kCopy).strings, expected);
  EXPECT_EQ(r.Real(kReal), 2.5);
  EXPECT_EQ(r.Var(kInts).ints, (std::vector<int64_t>{0, 0, -5, 0}));
}

TEST(SaveLoad, DestinationsThatDoNotFitAreRefused) {
  struct Case {
    const char* what;
    VarDef destination;
    bool whole;
    int error;
  };
  // The saved record is a 2 × 3 string array. Each destination differs from it in one way: the
  // same count in other sizes, fewer dimensions, a single element, or integer elements.
  const Case cases[] = {
      {"other sizes", VarDef::String(kCopy, "", {3, 2}), true, 108090},
      {"fewer dimensions", VarDef::String(kCopy, "", {6}), true, 108080},
      {"one element for an array", VarDef::String(kCopy), false, 108080},
      {"another type", VarDef::Int(kCopy, 0, {2, 3}), true, 102120},
  };
  for (const Case& c : cases) {
    TitleCase t;
    t.title.AddVariable(VarDef::String(kNames, "x", {2, 3}));
    t.title.AddVariable(c.destination);
    t.script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 1), Ref(kSaveVariable, kNames), Arg::Text(kSaveFile, "d")});
    t.script.Add(Opcode::LOAD, {Arg::Text(kLoadFile, "d"), Arg::Int(kLoadSlot, 1),
                                c.whole ? Ref(kLoadVariable, kCopy) : Element(kLoadVariable, kCopy)});
    EXPECT_EQ(t.RunTitle().LastError(), c.error) << c.what;
  }
}

TEST_F(CommandTest, AFileThatCannotBeWrittenKeepsThePendingRecords) {
  title.AddVariable(VarDef::Int(kX, 1));
  // With this error text the message carries the file name and the errno, which the checks below
  // search for.
  title.errorTexts[102140] = "%s [%s] %d %s";
  // A plain file named save stands where the save folder would be made, so writing w.sd fails.
  WriteBytes("save", {'x'});  // a file where the save folder should be
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 1), Element(kSaveVariable, kX), Arg::Text(kSaveFile, "w")});
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.LastError(), 102140);
  EXPECT_NE(r.engine().errors.lastMessage.find("w.sd"), std::string::npos);
  EXPECT_NE(r.engine().errors.lastMessage.find("errno 20"), std::string::npos);  // not a folder
  // A failed write leaves the records pending for a later attempt.
  EXPECT_TRUE(r.engine().saves.AnyPending());
}

// --- damaged files -------------------------------------------------------------------------

// A valid file of one integer record in slot 1 (value 42) and one string
// array record in slot 2.
std::vector<uint8_t> ValidFile() {
  // Built with the engine's own writer and merger; pending[0] and pending[1] become slots 1 and 2.
  SaveState state;
  VariablePayloadWriter one(VariablePayloadType::kInteger, {});
  one.Integer(42);
  std::vector<uint8_t> payload;
  one.Finish(payload);
  PackRecord(RecordKind::kVariable, payload, state.pending[0]);
  const int32_t dims[] = {3};
  VariablePayloadWriter texts(VariablePayloadType::kString, dims);
  for (const char* t : {"a", "bc", ""}) texts.Text(t);
  texts.Finish(payload);
  PackRecord(RecordKind::kVariable, payload, state.pending[1]);
  std::vector<uint8_t> file;
  // Merges into an empty existing file, so the result holds only the two records.
  MergeSaveFile({}, false, state, file);
  return file;
}

TEST(SaveFileReader, EveryTruncationIsRefusedInsideTheFile) {
  const std::vector<uint8_t> file = ValidFile();
  // Every prefix length, from 0 to one short of the whole file, is read for both slots.
  for (size_t n = 0; n < file.size(); ++n) {
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    for (int slot : {1, 2}) {
      bool found = false;
      RecordHead head;
      std::vector<uint8_t> payload;
      const SaveStatus s = ReadSaveRecord(cut, slot, found, head, payload);
      // Fewer than 4 bytes lack the magic and fewer than 8 lack the version; anything past that is
      // reported as damage.
      const SaveStatus expected = n < 4 ? SaveStatus::kBadMagic : n < 8 ? SaveStatus::kBadVersion : SaveStatus::kDamaged;
      // A cut behind slot 1's record still reads slot 1.
      if (s == SaveStatus::kOk) {
        EXPECT_TRUE(slot == 1 && found) << n;
      } else {
        EXPECT_EQ(s, expected) << n << " slot " << slot;
      }
    }
  }
}

TEST(SaveLoad, DamagedFilesGiveTheirErrorNumbers) {
  const std::vector<uint8_t> valid = ValidFile();
  // Slot 2's offset, taken from its table entry at 16 + 4.
  const uint32_t second = LoadLe32(&valid[16 + 4]);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    int slot;
    int error;  // 0: told by the message "Load Error."
  };
  // Offsets 4112 + 8 and 4112 + 12 are slot 1's stream length and unpacked length, and 4112 + 18
  // lies two bytes into its stream. A broken layout gives 900000, while a stream that fails to
  // unpack to its declared length gives no number.
  const Case cases[] = {
      {"three bytes", [](auto& b) { b.resize(3); }, 1, 108030},
      {"other magic", [](auto& b) { b[0] = 'X'; }, 1, 108030},
      {"other version", [](auto& b) { StoreLe32(&b[4], 479); }, 1, 108040},
      {"table cut short", [](auto& b) { b.resize(2000); }, 1, 900000},
      {"offset past the end", [](auto& b) { StoreLe32(&b[16], static_cast<uint32_t>(b.size() + 10)); }, 1, 900000},
      {"offset inside the table", [](auto& b) { StoreLe32(&b[16], 20); }, 1, 900000},
      {"stream larger than the file", [](auto& b) { StoreLe32(&b[4112 + 8], 1u << 30); }, 1, 900000},
      {"record cut short", [second](auto& b) { b.resize(second + 20); }, 2, 900000},
      {"unpacked size too large", [](auto& b) { StoreLe32(&b[4112 + 12], 4000); }, 1, 0},
      {"unpacked size too small", [](auto& b) { StoreLe32(&b[4112 + 12], 3); }, 1, 0},
      {"unpacked size beyond any stream", [](auto& b) { StoreLe32(&b[4112 + 12], 0xFFFFFFF0u); }, 1, 0},
      {"broken stream", [](auto& b) { b[4112 + 18] ^= 0xFF; }, 1, 0},
  };
  for (const Case& c : cases) {
    TitleCase t;
    t.title.AddVariable(VarDef::Int(kX));
    t.title.AddVariable(VarDef::String(kNames, "", {3}));
    t.title.AddVariable(VarDef::Int(kMarker));
    std::vector<uint8_t> bytes = valid;
    c.damage(bytes);
    t.WriteBytes("save/d.sd", bytes);
    t.script.Add(Opcode::LOAD, {Arg::Text(kLoadFile, "d"), Arg::Int(kLoadSlot, c.slot),
                                c.slot == 1 ? Element(kLoadVariable, kX) : Ref(kLoadVariable, kNames)});
    t.script.Let(kMarker, 0, Expr().Int(1));
    TitleRun& r = t.RunTitle();
    EXPECT_EQ(r.LastError(), c.error) << c.what;
    EXPECT_EQ(r.Int(kMarker), 0) << c.what;  // the command failed
    // kX keeps its 0, so a refused record writes nothing into the destination.
    EXPECT_EQ(r.Int(kX), 0) << c.what;
  }
}

TEST(SaveLoad, VariableRecordsThatLieAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    int error;
  };
  // Packs each word as 4 little-endian bytes, to spell payload headers by hand.
  auto words = [](std::initializer_list<uint32_t> list) {
    std::vector<uint8_t> out;
    for (uint32_t w : list) {
      uint8_t b[4];
      StoreLe32(b, w);
      out.insert(out.end(), b, b + 4);
    }
    return out;
  };
  // Each payload is made of type, dimension count, lengths, a data length and data, and each case
  // makes one of them disagree with the rest. Only the oversized data length of 40000001 has its
  // own number, 108070.
  const Case cases[] = {
      {"nine dimensions", words({1, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 8, 0, 0}), 900000},
      {"type 4", words({4, 0, 8, 0, 0}), 900000},
      {"too many bytes", words({1, 0, 40000001}), 108070},
      {"data shorter than its size", words({1, 0, 16, 0, 0}), 900000},
      {"more elements than data", words({1, 1, 1000, 8, 0, 0}), 900000},
      {"a text longer than the data", words({3, 0, 8, 100, 0}), 900000},
  };
  for (const Case& c : cases) {
    SaveState state;
    // The raw payload is packed and merged as slot 1 by the engine's own code, so only the payload
    // is wrong.
    PackRecord(RecordKind::kVariable, c.payload, state.pending[0]);
    std::vector<uint8_t> file;
    MergeSaveFile({}, false, state, file);
    TitleCase t;
    t.title.AddVariable(VarDef::Int(kX));
    t.WriteBytes("save/v.sd", file);
    t.script.Add(Opcode::LOAD, {Arg::Text(kLoadFile, "v"), Arg::Int(kLoadSlot, 1), Element(kLoadVariable, kX)});
    EXPECT_EQ(t.RunTitle().LastError(), c.error) << c.what;
  }
}

TEST_F(CommandTest, AnImageTooWideIsRefusedAndTheLayerKept) {
  SaveState state;
  // A layer record 9000 pixels wide and 1 high.
  PackRecord(RecordKind::kLayer, LayerPayloadBytes(9000, 1, {}), state.pending[0]);
  std::vector<uint8_t> file;
  MergeSaveFile({}, false, state, file);
  WriteBytes("save/wide.sd", file);
  test::WriteFlatBmp(Path("pic.bmp"), 2, 2, 0xFF0000FF);
  script.Add(Opcode::LAYER, {Arg::Text(kLayerName, "a"), Arg::Text(kLayerFile, "pic"), Arg::Int(kLayerOrder, 3)});
  script.Add(Opcode::LOAD, {Arg::Text(kLoadFile, "wide"), Arg::Int(kLoadSlot, 1), Arg::Text(kLoadLayer, "a")});
  TitleRun& r = RunTitle();
  // The load fails with 100010, and the layer keeps its 2 × 2 picture.
  EXPECT_EQ(r.LastError(), 100010);
  LayerNode* node = FindLayer(r.engine(), "W0/a", NodeKind::kLeaf);
  ASSERT_TRUE(node && node->record);
  EXPECT_EQ(node->record->width, 2);
}

TEST_F(CommandTest, ASaveWithoutAVariableStillWritesTheFile) {
  title.AddVariable(VarDef::Int(kX, 4));
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 2), Element(kSaveVariable, kX)});
  // Slot 3 names a file but no variable, so nothing is stored for it. The pending slot 2 is still
  // written, and the count is 1.
  script.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 3), Arg::Text(kSaveFile, "n")});
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.LastError(), 0);
  FoundFile f = ReadIndependently(ReadBytes("save/n.sd"));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.count, 1u);
  EXPECT_EQ(FirstInteger(f.records[2].payload), 4);
}

}  // namespace
}  // namespace korvas::testing
