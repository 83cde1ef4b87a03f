// Comments: ';' and '//' end statement and label lines; message lines keep
// both as text.
#include <gtest/gtest.h>

#include "compile_helpers.h"

namespace korvasc::testing {
namespace {

// The compiled instructions of the first script, as comparable text.
std::string Listing(const Program& p) {
  std::string out;
  for (const Instruction& in : p.scripts.at(0).code) {
    out += std::to_string(in.opcode) + "/" + std::to_string(in.flags) + ":";
    for (const Argument& a : in.args) out += std::to_string(a.parameter) + "=" + a.code + "|";
    out += "\n";
  }
  return out;
}

TEST(Comments, EndStatementLabelAndDeclarationLines) {
  const char* plain =
      "*SYSTEM_START\n"
      "GLOBAL INT g[2] = 3\n"
      "INT n = 1, m\n"
      "STR s = \"a;b // c\"\n"
      "*again\n"
      "n += 1\n"
      "IF n < 3\n"
      "GOTO *again\n"
      "ENDIF\n"
      "WAIT frames=1\n"
      "TEXT text=\"x;y\"\n";
  const char* commented =
      "; a comment line\n"
      "*SYSTEM_START            ; the title starts here\n"
      "GLOBAL INT g[2] = 3      ; two of them\n"
      "INT n = 1, m             ;counted\n"
      "STR s = \"a;b // c\"     ; the ';' in the text stays\n"
      "*again;no space needed\n"
      "n += 1 // the other comment\n"
      "IF n < 3 ; while small\n"
      "GOTO *again ;\n"
      "ENDIF;\n"
      "WAIT frames=1 ; wait a frame\n"
      "TEXT text=\"x;y\" ; also here\n";
  Compiled a = CompileText(plain);
  Compiled b = CompileText(commented);
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok) << (b.errors.empty() ? "" : b.errors[0]);
  EXPECT_EQ(Listing(a.program), Listing(b.program));
  EXPECT_NE(Listing(b.program).find("a;b // c"), std::string::npos);
  EXPECT_NE(Listing(b.program).find("x;y"), std::string::npos);
  // The comment starts no earlier than the end of a string: an unclosed one
  // is still reported.
  Compiled c = CompileText("*SYSTEM_START\nTEXT text=\"x ; y\n");
  ASSERT_EQ(c.errors.size(), 1u);
  EXPECT_NE(c.errors[0].find("main.kvs:2:11: error: text without its closing \""), std::string::npos) << c.errors[0];
}

TEST(Comments, MessageLinesKeepSemicolonsAndSlashes) {
  Compiled c = CompileText("*SYSTEM_START\n`Hello; world // not a comment\nこんにちは；{1}; 二 // 三\n");
  ASSERT_TRUE(c.ok) << (c.errors.empty() ? "" : c.errors[0]);
  const std::string listing = Listing(c.program);
  EXPECT_NE(listing.find("Hello; world // not a comment"), std::string::npos) << listing;
  EXPECT_NE(listing.find("; \x93\xf1 // \x8e\x4f"), std::string::npos) << listing;  // "; 二 // 三" in Shift-JIS
}

}  // namespace
}  // namespace korvasc::testing
