// SEQUENCE_LOAD and SEQUENCE_GET on the headless engine, over a file that
// the pack tool made.
#include <filesystem>

#include "graphics/layer.h"
#include "support/child_process.h"
#include "support/image_fixtures.h"
#include "unit/storage/command_fixture.h"

namespace korvas::testing {
namespace {

// kX and kY are the variable numbers the two SEQUENCE_GET commands write into; both start at -7,
// so an output the commands never write stays at -7 and fails its check.
constexpr int kX = 1000, kY = 1001;

class SequenceCommand : public CommandTest {
 protected:
  SequenceCommand() {
    title.AddVariable(VarDef::Int(kX, -7));
    title.AddVariable(VarDef::Int(kY, -7));
  }
};

// korvas-pack seq makes the file from numbered JPEGs and their alpha pictures.
TEST_F(SequenceCommand, ASequenceFromThePackToolIsReadBackFrameByFrame) {
  std::filesystem::create_directories(Path("frames"));
  for (int i = 0; i < 3; ++i) {
    // Frame i is grey 40 + 80·i with alpha 255 − 100·i, so the third frame (i = 2) is grey 200 and
    // alpha 55, the values checked at the end.
    const std::string stem = "frames/door" + std::to_string(i + 8);  // 8, 9, 10: in number order
    WriteBytes(stem + ".jpg", test::MakeJpeg(8, 4, 3, std::vector<uint8_t>(8 * 4 * 3, static_cast<uint8_t>(40 + 80 * i))));
    WriteBytes(stem + "_alpha.jpg", test::MakeJpeg(8, 4, 1, std::vector<uint8_t>(8 * 4, static_cast<uint8_t>(255 - 100 * i))));
  }
  // The pack tool is taken from the directory of the binary named by KORVAS_BINARY.
  const std::string pack = (std::filesystem::path(KORVAS_BINARY).parent_path() / "korvas-pack").string();
  // The "--value 99" given to the tool is what the second SEQUENCE_GET reads back through its
  // header-value-3 selector.
  const ProcessResult made = RunProcess({pack, "seq", Path("door.qsq").string(), Path("frames").string(), "--value", "99"});
  ASSERT_EQ(made.status, 0) << made.errors;
  // A leaf "door.1" with no file is made first; SEQUENCE_LOAD names it by the name "door" and the
  // number 1.
  script.Add(Opcode::LAYER, {Arg::Text(kLayerName, "door.1"), Arg::Text(kLayerFile, ""), Arg::Int(kLayerOrder, 1)});
  script.Add(Opcode::SEQUENCE_LOAD, {Arg::Text(kSequenceLoadLayer, "door"), Arg::Int(kSequenceLoadLayerNumber, 1),
                                     Arg::Text(kSequenceLoadFile, "door.qsq"), Arg::Int(kSequenceLoadFrame, 9)});
  script.Add(Opcode::SEQUENCE_GET, {Arg::Text(kSequenceGetLayer, "door.1"), Arg::RefTo(kSequenceGetResult, kX),
                                    Arg::Int(kSequenceGetFrameCount, 1)});
  script.Add(Opcode::SEQUENCE_GET, {Arg::Text(kSequenceGetLayer, "door.1"), Arg::RefTo(kSequenceGetResult, kY),
                                    Arg::Int(kSequenceGetHeaderValue3, 1)});
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.LastError(), 0);
  EXPECT_EQ(r.Int(kX), 3);
  EXPECT_EQ(r.Int(kY), 99);
  const LayerNode* node = FindLayer(r.engine(), "W0/door.1", NodeKind::kLeaf);
  ASSERT_TRUE(node && node->record);
  const LayerRecord& layer = *node->record;
  ASSERT_EQ(layer.width, 8);
  ASSERT_EQ(layer.height, 4);
  EXPECT_EQ(layer.hasAlpha, 1);
  // The last frame (9 is clamped to 2): grey 200, alpha 55.
  EXPECT_NEAR(layer.pixels[0], 200, 3);
  EXPECT_NEAR(layer.pixels[3], 55, 3);
}

}  // namespace
}  // namespace korvas::testing
