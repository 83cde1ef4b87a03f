// The Wine registry files: values found by key and name, and REGISTRY_GET
// reading them from the platform's prefix on the headless engine.
#include <cstring>

#include "base/text_codec.h"
#include "command_fixture.h"
#include "storage/registry.h"
#include "support/forwarding_platform.h"

namespace korvas::testing {
namespace {

// Variable numbers the tests declare; kX and kY start at -7 so a value the command left alone can
// be told from one it wrote.
constexpr int kX = 1000, kY = 1001, kText = 1002;

class RegistryCommand : public CommandTest {
 protected:
  RegistryCommand() {
    title.AddVariable(VarDef::Int(kX, -7));
    title.AddVariable(VarDef::Int(kY, -7));
    title.AddVariable(VarDef::String(kText));
  }
};

// A user.reg image in the Wine text format. Key names and string values are spelled with doubled
// backslashes, which the C escapes here produce. It holds one value of each form: a string with \x
// escapes, a dword, a hex list carried onto a second line by a trailing backslash, and the unnamed
// default written as @.
constexpr const char* kUserReg =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21\n\n"
    "[Software\\\\Maker\\\\Title] 1700000000\n"
    "#time=1d9a\n"
    "\"Path\"=\"C:\\\\Games\\\\\\x30bf\\x30a4\\x30c8\\x30eb\"\n"
    "\"Count\"=dword:0000002a\n"
    "\"Blob\"=hex:41,42,\\\n"
    "  43\n"
    "@=\"default\"\n";

TEST(Registry, WineRegistryFilesAreRead) {
  struct Case {
    const char* key;
    const char* name;
    std::string text;
    std::vector<uint8_t> bytes;
  };
  // The cases show lookup ignoring case in key and value names and undoubling backslashes. It also
  // turns \x escapes into UTF-8, gives dword:0000002a as the little-endian bytes 42, 0, 0, 0,
  // joins the hex lines into A, B, C, and reaches @ by an empty name.
  const Case cases[] = {
      {"software\\maker\\title", "path", "C:\\Games\\\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB", {}},
      {"Software\\Maker\\Title", "Count", "", {42, 0, 0, 0}},
      {"Software\\Maker\\Title", "Blob", "", {'A', 'B', 'C'}},
      {"Software\\Maker\\Title", "", "default", {}},
  };
  for (const Case& c : cases) {
    const auto value = FindRegistryValue(kUserReg, c.key, c.name);
    ASSERT_TRUE(value) << c.name;
    EXPECT_EQ(value->text, c.text) << c.name;
    EXPECT_EQ(value->bytes, c.bytes) << c.name;
  }
  // A key matches only as a whole, so the parent of the section holds no values.
  EXPECT_FALSE(FindRegistryValue(kUserReg, "Software\\Maker", "Path"));
  EXPECT_FALSE(FindRegistryValue(kUserReg, "Software\\Maker\\Title", "Missing"));
}

// Points the registry folder of the wrapped headless platform at the test's own folder, where
// user.reg is written.
struct Prefix : ForwardingPlatform {
  Prefix(std::unique_ptr<Platform> inner, std::string folder) : ForwardingPlatform(std::move(inner)), folder(folder) {}
  std::string RegistryFolder() override { return folder; }
  std::string folder;
};

TEST_F(RegistryCommand, GetReadsTheWinePrefix) {
  WriteBytes("prefix/user.reg", std::vector<uint8_t>(kUserReg, kUserReg + std::strlen(kUserReg)));
  script.Add(Opcode::REGISTRY_GET, {Arg::Text(kRegistryGetKey, "HKEY_CURRENT_USER/Software/Maker/Title"),
                                    Arg::Text(kRegistryGetValueName, "Path"), Arg::RefTo(kRegistryGetResult, kText)});
  // Backslash separators, doubled as the raw string spells them, also name the key; here the text
  // lands in a number variable.
  script.Add(Opcode::REGISTRY_GET, {Arg::Text(kRegistryGetKey, R"(HKEY_CURRENT_USER\\Software\\Maker\\Title)"),
                                    Arg::Text(kRegistryGetValueName, "Path"), Arg::RefTo(kRegistryGetResult, kX)});
  script.Add(Opcode::REGISTRY_GET, {Arg::Text(kRegistryGetKey, R"(HKEY_CURRENT_USER\\Software\\None)"),
                                    Arg::Text(kRegistryGetValueName, "Path"), Arg::RefTo(kRegistryGetResult, kY)});
  TitleRun& r = RunTitle(std::make_unique<Prefix>(CreatePlatform(Backend::kHeadless), Path("prefix/").string()));
  // The key the file lacks leaves no error number, only the 0 in kY.
  EXPECT_EQ(r.LastError(), 0);
  // The string variable receives Shift-JIS, converted from the UTF-8 the registry reader gives.
  EXPECT_EQ(r.Str(kText), Utf8ToSjis("C:\\Games\\\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB"));
  EXPECT_EQ(r.Int(kX), -7);  // a number variable keeps its value on success
  EXPECT_EQ(r.Int(kY), 0);   // and gets 0 on failure
}

}  // namespace
}  // namespace korvas::testing
