// End-to-end script cases: each builds a small compiled title, runs the real
// `korvas` binary headless on it and reads the variables it dumped.
//
//   korvas --game DIR --headless --frames N --dump-vars out.json
//
// Every case lists the script and, beside it, the dumped entries it must
// produce, as the JSON writer spells them.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/text_codec.h"
#include "formats/pack_format.h"
#include "support/child_process.h"
#include "support/image_fixtures.h"
#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

struct Outcome {
  int status = -1;
  std::string json;
  std::string errors;
};

// Loose files to put beside the title, by path in the game folder.
using LooseFiles = std::vector<std::pair<std::string, Bytes>>;

Outcome RunKorvas(const TitleBuilder& title, int frames, const LooseFiles& files = {}, const std::string& input = "",
                  const std::vector<std::string>& scriptArguments = {}) {
  TempGame game;
  title.WriteTo(game.path());
  for (const auto& [name, bytes] : files) {
    std::ofstream(game.path() / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              static_cast<std::streamsize>(bytes.size()));
  }
  const std::string json = (game.path() / "out.json").string();
  std::vector<std::string> command = {KORVAS_BINARY, "--game", game.path().string(), "--headless", "--frames",
                                      std::to_string(frames), "--dump-vars", json};
  if (!input.empty()) {
    std::ofstream(game.path() / "input.txt") << input;
    command.insert(command.end(), {"--input", (game.path() / "input.txt").string()});
  }
  command.insert(command.end(), scriptArguments.begin(), scriptArguments.end());
  const ProcessResult run = RunProcess(command);
  Outcome out;
  out.status = run.status;
  out.errors = run.errors;
  std::ifstream in(json);
  std::stringstream a;
  a << in.rdbuf();
  out.json = a.str();
  return out;
}

void ExpectEntries(const Outcome& out, const std::vector<std::string>& entries) {
  for (const std::string& e : entries) EXPECT_NE(out.json.find(e), std::string::npos) << e << "\nin\n" << out.json;
}

// Fibonacci numbers into an array, a text built in a loop, real arithmetic
// and a CRC, in a subroutine of a second script.
TEST(ScriptCases, ComputationsReachTheDump) {
  TitleBuilder title;
  title.AddVariable(VarDef::Int(1000, 0, {10}));
  title.AddVariable(VarDef::String(1001));
  title.AddVariable(VarDef::Real(1002));
  title.AddVariable(VarDef::Int(1003));
  title.AddVariable(VarDef::Int(48));
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  s.Let(Expr().Element(1000, {1}), 0, Expr().Int(1));
  int loop = s.Loop(Expr().Int(8));  // fib[i + 1] = fib[i] + fib[i - 1] for i = 1..8
  s.Let(Expr().Open(1000).Var(48).Int(1).Op('+').Close(), 0,
        Expr().Open(1000).Var(48).Close().Open(1000).Var(48).Int(1).Op('-').Close().Op('+'));
  s.Let(1001, 1, Expr().Var(48).Op('s'));
  s.EndLoop(loop);
  s.Gosub("finish");
  s.Add(Opcode::END, {});
  ScriptBuilder& other = title.Script(1, "lib.txt");
  title.AddLabel("finish", 1, 0);
  other.Let(1002, 0, Expr().Int(1).Int(4).Op('/'), 2);
  other.Add(Opcode::MATH, {Arg::Of(kMathResult, Expr().Var(1003)), Arg::Text(kMathText, "123456789"),
                           Arg::Int(kMathCrc32, 1)});
  other.Return();

  const Outcome out = RunKorvas(title, 5);
  EXPECT_EQ(out.status, 0) << out.errors;
  ExpectEntries(out, {
                         R"("1000": {"type": "int", "dims": [10], "values": [0, 1, 1, 2, 3, 5, 8, 13, 21, 34]})",
                         R"("1001": {"type": "string", "dims": [], "values": ["12345678"]})",
                         R"("1002": {"type": "real", "dims": [], "values": [0.25]})",
                         R"("1003": {"type": "int", "dims": [], "values": [3421780262]})",
                     });
}

// Tasks over frames: a worker counts every second frame while SYSTEM waits.
TEST(ScriptCases, TasksRunAcrossFrames) {
  TitleBuilder title;
  title.AddVariable(VarDef::Int(1000));
  title.AddVariable(VarDef::String(1001));
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  s.Add(Opcode::TASK, {Arg::Text(kTaskPath, "counter"), Arg::Text(kTaskLabel, "count")});
  s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1000)});
  title.AddLabel("count", 0, s.Here());
  s.Let(1000, 1, Expr().Int(1));
  s.Let(1001, 0, Expr().Str("\x82\xA0"));  // a double-byte character, dumped as UTF-8
  s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
  s.Goto("count");

  const Outcome out = RunKorvas(title, 10);
  EXPECT_EQ(out.status, 0) << out.errors;
  ExpectEntries(out, {R"("1000": {"type": "int", "dims": [], "values": [5]})",
                      "\"1001\": {\"type\": \"string\", \"dims\": [], \"values\": [\"" + SjisToUtf8("\x82\xA0") + "\"]}"});
}

// A fatal script error: the message on stderr with its location, exit 3.
TEST(ScriptCases, AFatalErrorEndsTheRunWithStatusThree) {
  TitleBuilder title;
  title.errorTexts[108180] = "no label [%s]";
  ScriptBuilder& s = title.Script(0, "broken.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  s.Add(Opcode::NOP_9, {});
  s.Goto("missing");

  const Outcome out = RunKorvas(title, 5);
  EXPECT_EQ(out.status, 3);
  EXPECT_NE(out.errors.find("broken.txt"), std::string::npos) << out.errors;
  EXPECT_NE(out.errors.find("2 行目"), std::string::npos) << out.errors;
  EXPECT_NE(out.errors.find("no label [missing]"), std::string::npos) << out.errors;
}

// A damaged compiled file stops start-up: exit 1, the file named.
TEST(ScriptCases, ADamagedFileStopsStartUp) {
  TitleBuilder title;
  title.Script(0, "main.txt").Add(Opcode::END, {});
  title.AddLabel("SYSTEM_START", 0, 0);
  Bytes labels = title.LabelsFile();
  labels.resize(labels.size() - 3);
  title.Override("zqbin/zql.qbn", labels);

  const Outcome out = RunKorvas(title, 5);
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.errors.find("zql.qbn"), std::string::npos) << out.errors;
}

// A pack archive of one stored entry with the type code given (a .qcg
// picture is found under an image name and decoded by its code).
Bytes PackOf(const std::string& name, FileType type, const Bytes& data) {
  NewEntry entry;
  entry.name = name;
  entry.type = static_cast<uint8_t>(type);
  entry.unpackedSize = entry.storedSize = static_cast<uint32_t>(data.size());
  entry.dataOffset = kPackHeaderSize + IndexEntrySize(entry);
  entry.dataHash = MurmurHash2(data.data(), data.size());
  Bytes index;
  AppendIndexEntry(index, entry);
  const auto header = MakePackHeader(1, static_cast<uint32_t>(index.size()));
  Bytes archive(header.begin(), header.end());
  archive.insert(archive.end(), index.begin(), index.end());
  archive.insert(archive.end(), data.begin(), data.end());
  const Bytes repair = MakeRepairBlock(data, false);
  archive.insert(archive.end(), repair.begin(), repair.end());
  return archive;
}

// Every way a run ends has its exit status: a title's end and a closed
// window 0; a failure told by a message rather than a number 3, with the
// reason on stderr, as after a fatal error.
TEST(ScriptCases, EveryEndOfARunHasItsStatus) {
  constexpr size_t kQcgFirstStream = 56;  // behind the header
  Bytes brokenQcg = test::MakeQcg(4, 4, test::TestPicture(4, 4), true);
  brokenQcg[kQcgFirstStream] ^= 0xFF;  // stream 1's zlib header no longer checks
  const LooseFiles pictures = {{"pictures.qpf", PackOf("broken.png", FileType::kQcg, brokenQcg)},
                               {"small.bmp", test::MakeBmp(2, 2, std::vector<uint32_t>(4, 0xFF102030u))},
                               {"large.bmp", test::MakeBmp(3, 3, std::vector<uint32_t>(9, 0xFF102030u))}};
  auto layer = [](std::string_view name, std::string_view file) {
    return std::vector<Arg>{Arg::Text(kLayerName, name), Arg::Text(kLayerFile, file), Arg::Int(kLayerOrder, 1)};
  };
  struct Case {
    const char* name;
    std::function<void(ScriptBuilder&)> script;
    std::string input;
    int status;
    std::string said;  // on stderr
  };
  const Case cases[] = {
      {"the title's END", [](ScriptBuilder& s) { s.Add(Opcode::END, {}); }, "", 0, ""},
      {"the window closed",
       [](ScriptBuilder& s) {
         const int loop = s.Loop(Expr().Int(-1));
         s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1)});
         s.EndLoop(loop);
       },
       "100 close\n", 0, ""},
      {"an image that cannot be unpacked",
       [&](ScriptBuilder& s) {
         s.Add(Opcode::LAYER, layer("bg", "broken"));
         s.Add(Opcode::END, {});
       },
       "", 3, "Uncompress Status Error 1."},
      {"a mask of another size",
       [&](ScriptBuilder& s) {
         s.Add(Opcode::LAYER, layer("a", "small.bmp"));
         s.Add(Opcode::LAYER, layer("b", "large.bmp"));
         s.Add(Opcode::LAYER, {Arg::Text(kLayerName, "a"), Arg::Text(kLayerAlphaSource, "b")});
         s.Add(Opcode::END, {});
       },
       "", 3, "korvas: レイヤ画像とマスクレイヤ画像のサイズが異なります。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TitleBuilder title;
    title.AddLabel("SYSTEM_START", 0, 0);
    c.script(title.Script(0, "main.txt"));
    const Outcome out = RunKorvas(title, 30, pictures, c.input);
    EXPECT_EQ(out.status, c.status) << out.errors;
    if (!c.said.empty()) {
      EXPECT_NE(out.errors.find(c.said), std::string::npos) << out.errors;
    }
  }
}

// The start-up switches do their work and end normally.
TEST(ScriptCases, TheInformationSwitchEndsNormally) {
  TitleBuilder title;
  title.AddLabel("SYSTEM_START", 0, 0);
  title.Script(0, "main.txt").Add(Opcode::END, {});
  const Outcome out = RunKorvas(title, 5, {}, "", {"/info"});
  EXPECT_EQ(out.status, 0) << out.errors;
  EXPECT_NE(out.errors.find("License Information"), std::string::npos) << out.errors;
}

// A folder without a title ends start-up with status 1 and says why.
TEST(ScriptCases, AFolderWithoutATitleFailsToStart) {
  TempGame game;
  const ProcessResult run = RunProcess({KORVAS_BINARY, "--game", game.path().string(), "--headless"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("holds no title"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace korvas::testing
