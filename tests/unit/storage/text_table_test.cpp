// TEXT_TABLE: the field rules on Shift-JIS text, and the command on files
// from the sources.
#include "base/text_codec.h"
#include "command_fixture.h"
#include "storage/text_table.h"

namespace korvas::testing {
namespace {

constexpr int kNames = 1000, kCount = 1001;

std::vector<std::string> Fields(std::string_view text) {
  std::vector<std::string> out;
  SplitTextTable(text, [&](std::string_view f) { out.emplace_back(f); });
  return out;
}

TEST(TextTable, FieldRules) {
  const std::string hyo = Utf8ToSjis("表");  // its trail byte is a backslash
  const std::string so = Utf8ToSjis("ソ,");  // a trail byte 0x5C, then a real comma
  struct Case {
    std::string text;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"a,\"b,c\",d\n", {"a", "\"b,c\"", "d", ""}},
      {"a,b", {"a", "b"}},                          // the added line end closes the last line
      {"no commas\nx,y\r\n", {"x", "y", ""}},       // a line without commas gives nothing
      {"\n\n", {"", "", ""}},                       // empty lines give one empty field each
      {"  a ,\tb\r", {"a ", "b", ""}},              // leading blanks go, trailing stay; the lone CR ends a line
      {"'q,r',s\n", {"'q,r'", "s", ""}},
      {"\"open,x\ny,z", {"y", "z"}},               // a quote left open ends with its line
      {hyo + "," + hyo + hyo, {hyo, hyo + hyo}},
      {so + "x", {Utf8ToSjis("ソ"), "x"}},
      {"a,\r\r\nb", {"a", "", ""}},                 // a lone CR, then an empty CR LF line
      {"", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Fields(c.text), c.fields) << c.text;
}

TEST(TextTable, AFieldLongerThanAStringIsRefused) {
  std::string text = "a," + std::string(4096, 'x') + ",b";
  size_t calls = 0;
  const TextTableResult r = SplitTextTable(text, [&](std::string_view) { ++calls; });
  EXPECT_TRUE(r.fieldTooLong);
  EXPECT_EQ(calls, 1u);
  EXPECT_FALSE(SplitTextTable("a," + std::string(4095, 'x') + ",b", [](std::string_view) {}).fieldTooLong);
}

TEST_F(CommandTest, TextTablesLoadAndCount) {
  title.AddFile("data/list.csv", Bytes{'a', ',', '"', 'b', ',', 'c', '"', ',', 'd', '\n'});
  title.AddVariable(VarDef::String(kNames, "-", {6}));
  title.AddVariable(VarDef::Int(kCount));
  script.Add(Opcode::TEXT_TABLE, {Arg::Text(kTextTableFile, "Data/List.csv"), Arg::Int(kTextTableLoad, 1),
                                  Arg::RefTo(kTextTableResult, kNames)});
  script.Add(Opcode::TEXT_TABLE, {Arg::Text(kTextTableFile, "data\\\\list.csv"), Arg::Int(kTextTableCount, 1),
                                  Arg::Of(kTextTableResult, Expr().Var(kCount))});
  TitleRun& r = RunTitle();
  EXPECT_EQ(r.LastError(), 0) << r.engine().errors.lastMessage;
  EXPECT_EQ(r.Var(kNames).strings, (std::vector<std::string>{"a", "\"b,c\"", "d", "", "-", "-"}));
  EXPECT_EQ(r.Int(kCount), 4);
}

TEST(TextTableCommand, FailuresGiveTheirNumbers) {
  struct Case {
    const char* what;
    Bytes file;  // empty: no file
    int error;
  };
  Bytes tooLong(5000, 'x');
  tooLong.insert(tooLong.begin(), {'a', ','});
  const Case cases[] = {{"missing", {}, 104060}, {"a field too long", tooLong, 104070}};
  for (const Case& c : cases) {
    TitleCase t;
    if (!c.file.empty()) t.WriteBytes("t.csv", c.file);
    t.title.AddVariable(VarDef::Int(kCount, -1));
    t.script.Add(Opcode::TEXT_TABLE, {Arg::Text(kTextTableFile, "t.csv"), Arg::Int(kTextTableCount, 1),
                                      Arg::Of(kTextTableResult, Expr().Var(kCount))});
    TitleRun& r = t.RunTitle();
    EXPECT_EQ(r.LastError(), c.error) << c.what;
    EXPECT_EQ(r.Int(kCount), -1) << c.what;
  }
}

}  // namespace
}  // namespace korvas::testing
