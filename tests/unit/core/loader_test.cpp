// The compiled-file loaders against damaged files, the configuration's
// limits, and the error reporter's texts and location prefix.
#include <gtest/gtest.h>

#include <functional>

#include "base/text_codec.h"
#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

// A small valid title: one script that sets variable 1000 and ends.
TitleBuilder ValidTitle() {
  // The loop adds 1 twice to variable 1000, giving 2, and the subroutine returns at once. The
  // title exercises loops, calls and labels on load.
  TitleBuilder title;
  title.AddVariable(VarDef::Int(1000));
  ScriptBuilder& s = title.Script(0, "main.txt");
  int loop = s.Loop(Expr().Int(2));
  s.Let(1000, 1, Expr().Int(1));
  s.EndLoop(loop);
  s.Gosub("sub");
  s.Add(Opcode::END, {});
  title.AddLabel("SYSTEM_START", 0, 0);
  // The label is taken before Return is appended, so it points at that Return.
  title.AddLabel("sub", 0, s.Here());
  s.Return();
  return title;
}

// Writes a 32-bit value in little-endian order, low byte first, at `at` without growing the
// buffer. The caller must leave room for all four bytes.
void PutAt(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}

struct Damage {
  const char* what;
  std::function<void(TitleBuilder&)> apply;
  int error;
  const char* file;  // named in the message, when the error names one
};

TEST(Loaders, DamagedFilesStopStartUpWithAReport) {
  // Each case damages one part of an otherwise valid title, either by overwriting a field with
  // PutAt, by cutting the file, or through a builder setting. It then names the error expected.
  const Damage cases[] = {
      {"error texts: count past the file", [](TitleBuilder& t) { Bytes b = t.ErrorTextsFile(); PutAt(b, 8, 1000000); t.Override("zqbin/zqe.qbn", b); }, 104010, "zqe.qbn"},
      {"error texts: text without its end", [](TitleBuilder& t) { Bytes b = t.ErrorTextsFile(); b.pop_back(); t.Override("zqbin/zqe.qbn", b); }, 104010, "zqe.qbn"},
      {"command table: key table cut", [](TitleBuilder& t) { Bytes b = t.CommandTableFile(); b.resize(b.size() - 100); t.Override("zqbin/zqc.qbn", b); }, 104010, "zqc.qbn"},
      {"command table: negative count", [](TitleBuilder& t) { Bytes b = t.CommandTableFile(); PutAt(b, 8, 0xFFFFFFFF); t.Override("zqbin/zqc.qbn", b); }, 104010, "zqc.qbn"},
      {"script table: too short", [](TitleBuilder& t) { t.Override("zqbin/zqt.qbn", Bytes(10, 0)); }, 104010, "zqt.qbn"},
      {"script table: version", [](TitleBuilder& t) { t.version = 479; }, 105000, nullptr},
      {"script list: count past the file", [](TitleBuilder& t) { Bytes b = t.ScriptListFile(); PutAt(b, 8, 50); t.Override("zqbin/zqt_list.qbn", b); }, 104010, "zqt_list.qbn"},
      {"script list: name past the file", [](TitleBuilder& t) { Bytes b = t.ScriptListFile(); PutAt(b, 16, 5000); t.Override("zqbin/zqt_list.qbn", b); }, 104010, "zqt_list.qbn"},
      {"script list: script number", [](TitleBuilder& t) { Bytes b = t.ScriptListFile(); PutAt(b, 12, 3); t.Override("zqbin/zqt_list.qbn", b); }, 901030, nullptr},
      {"labels: count past the file", [](TitleBuilder& t) { Bytes b = t.LabelsFile(); PutAt(b, 8, 90); t.Override("zqbin/zql.qbn", b); }, 104010, "zql.qbn"},
      {"labels: script past the list", [](TitleBuilder& t) { t.AddLabel("far", 4, 0); }, 104010, "zql.qbn"},
      {"labels: block depth 64", [](TitleBuilder& t) { t.AddLabel("deep", 0, 0, 64); }, 104010, "zql.qbn"},
      {"variables: record cut", [](TitleBuilder& t) { Bytes b = t.VariablesFile(); b.pop_back(); t.Override("zqbin/zqv.qbn", b); }, 104010, "zqv.qbn"},
      {"variables: nine dimensions", [](TitleBuilder& t) { t.AddVariable(VarDef::Int(1001, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1})); }, 104010, "zqv.qbn"},
      {"variables: number outside the table", [](TitleBuilder& t) { t.AddVariable(VarDef::Int(2500)); }, 900070, nullptr},
      {"script: missing", [](TitleBuilder& t) { t.Omit("zqbin/zqt00000.qbn"); }, 104060, "zqt00000.qbn"},
      {"script: sections past the file", [](TitleBuilder& t) { Bytes b = t.scripts[0]->Build(t.key); PutAt(b, 20, 4096); t.Override("zqbin/zqt00000.qbn", b); }, 104010, "zqt00000.qbn"},
      {"script: arguments past section 2", [](TitleBuilder& t) { t.scripts[0]->editSections = [](Bytes& s1, Bytes&, Bytes&, Bytes&) { s1[1] = 200; }; }, 104010, "zqt00000.qbn"},
      {"script: expression past the pool", [](TitleBuilder& t) { t.scripts[0]->editSections = [](Bytes&, Bytes& s2, Bytes&, Bytes&) { PutAt(s2, 8, 1000); }; }, 104010, "zqt00000.qbn"},
      {"script: jump target past the end", [](TitleBuilder& t) { t.scripts[0]->editSections = [](Bytes&, Bytes& s2, Bytes&, Bytes&) { PutAt(s2, 24 + 4, 99); }; }, 104010, "zqt00000.qbn"},
      {"script: opcode beyond the slots", [](TitleBuilder& t) { t.scripts[0]->editSections = [](Bytes& s1, Bytes&, Bytes&, Bytes&) { s1[4] = 200; }; }, 104010, "zqt00000.qbn"},
      {"script: 17 call slots", [](TitleBuilder& t) { t.scripts[0]->editSections = [](Bytes& s1, Bytes&, Bytes&, Bytes&) { s1[3 * 4 + 2] = 17; }; }, 104010, "zqt00000.qbn"},
      {"script: line table short", [](TitleBuilder& t) { t.scripts[0]->editSections = [](Bytes&, Bytes&, Bytes&, Bytes& s4) { s4.pop_back(); }; }, 104010, "zqt00000.qbn"},
      {"configuration: cut", [](TitleBuilder& t) { Bytes b = t.ConfigFile(); b.resize(70); t.Override("zqbin/zqcfg.qbn", b); }, 104010, "zqcfg.qbn"},
      {"configuration: title past the file", [](TitleBuilder& t) { t.config.titleLengthOverride = 100; }, 104010, "zqcfg.qbn"},
  };
  for (const Damage& c : cases) {
    // A fresh valid title and game directory per case keep one case's damage from carrying over
    // into the next.
    TitleBuilder title = ValidTitle();
    c.apply(title);
    TempGame game;
    title.WriteTo(game.path());
    TitleRun run(game.path());
    EXPECT_NE(run.initResult, 0) << c.what;
    EXPECT_EQ(run.LastError(), c.error) << c.what;
    // A failed start-up also sets quit, so the engine never goes on to run frames.
    EXPECT_TRUE(run.engine().run.quit) << c.what;
    // Only cases whose report names a file are checked for that file name in the message.
    if (c.file) {
      EXPECT_NE(run.engine().errors.lastMessage.find(c.file), std::string::npos) << c.what;
    }
  }
}

TEST(Loaders, TheValidTitleRuns) {
  TempGame game;
  ValidTitle().WriteTo(game.path());
  TitleRun run(game.path());
  ASSERT_EQ(run.initResult, 0);
  EXPECT_TRUE(run.Frames(2));
  // Two loop passes leave variable 1000 at 2.
  EXPECT_EQ(run.Int(1000), 2);
  EXPECT_EQ(run.LastError(), 0);
}

TEST(Loaders, ConfigurationLimits) {
  struct Case {
    int32_t width, height;
    uint32_t threaded;
    size_t titleLength;
    int error;
  };
  // Accepted ranges as shown: width 128 to 8192, height from 16, threaded 0 or 1, and titles up to
  // 128 bytes. Each case steps one value just past a bound.
  const Case cases[] = {
      {128, 16, 0, 128, 0}, {8192, 8192, 1, 0, 0}, {127, 16, 0, 4, 901020}, {8193, 100, 0, 4, 901020},
      {128, 15, 0, 4, 901020}, {640, 480, 0, 129, 901000}, {640, 480, 2, 4, 901020},
  };
  for (const Case& c : cases) {
    EngineConfig config;
    TitleBuilder title;
    title.config.width = c.width;
    title.config.height = c.height;
    title.config.threaded = c.threaded;
    title.config.title = std::string(c.titleLength, 'T');
    const int result = ParseEngineConfiguration(config, title.ConfigFile(), 1920, 1080);
    // A title that is too long maps to its own return value; every other rejected case maps to
    // kConfigOutOfRange.
    const int expected = c.error == 0 ? 0 : c.error == 901000 ? kConfigTitleTooLong : kConfigOutOfRange;
    EXPECT_EQ(result, expected) << c.width << "x" << c.height << " threaded " << c.threaded << " title " << c.titleLength;
  }
  EngineConfig config;
  TitleBuilder title;
  title.config.width = title.config.height = 0;
  title.config.title = "";
  title.config.width = 0;
  ASSERT_EQ(ParseEngineConfiguration(config, title.ConfigFile(), 1920, 1080), 0);
  // A width of 0 takes the 1920 passed in, and an empty title becomes a single space.
  EXPECT_EQ(config.gameWidth, 1920);
  EXPECT_EQ(config.title, " ");
  EXPECT_EQ(config.textureWidth, 2048);
  title.config.width = 800;
  title.config.height = 4097;
  EngineConfig sized;
  ASSERT_EQ(ParseEngineConfiguration(sized, title.ConfigFile(), 1920, 1080), 0);
  EXPECT_EQ(sized.textureWidth, 1024);
  EXPECT_EQ(sized.textureHeight, 4096);
}

TEST(ErrorReports, TextsAndLocation) {
  TitleBuilder title;
  title.errorTexts[104060] = "the file's own text";
  title.errorTexts[101140] = "wrong type";
  title.AddVariable(VarDef::String(1000));
  ScriptBuilder& s = title.Script(0, "story.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  // The NOP makes the Let the second instruction. Its line entry is then set to 120, and the
  // report shows 120 rather than the instruction's position.
  s.Add(Opcode::NOP_9, {});
  s.Let(1000, 3, Expr().Str("x"));  // *= on a text: 101140 at line 2
  s.code.back().line = 120;
  TempGame game;
  title.WriteTo(game.path());
  TitleRun run(game.path());
  ASSERT_EQ(run.initResult, 0);
  run.Frames(1);
  EXPECT_EQ(run.LastError(), 101140);
  // The message is kept in Shift JIS and is compared after conversion to UTF-8. It names the
  // script file, then the line, then the error text.
  EXPECT_EQ(SjisToUtf8(run.engine().errors.lastMessage),
            "[対象ファイル]\nstory.txt\n\n[場所]\n120 行目\n\n[内容]\n\nwrong type");
  EXPECT_TRUE(run.engine().errors.dialogShown);
  EXPECT_TRUE(run.engine().run.quit);

  const ErrorReporter& r = run.engine().errors;
  EXPECT_EQ(SjisToUtf8(ErrorText(r, 104060)), "[%s]ファイルが\n存在しません。");  // built in wins
  // A number with no text yields a fallback text instead of an empty message.
  EXPECT_NE(SjisToUtf8(ErrorText(r, 123456)).find("エラー文字列の指定ミス"), std::string::npos);
}

}  // namespace
}  // namespace korvas::testing
