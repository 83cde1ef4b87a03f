// Compiled bytes of small scripts, checked once by hand against the file
// layouts drawn at the top of each writer.
#include <gtest/gtest.h>

#include "compile_helpers.h"
#include "core/command_file.h"
#include "core/commands.h"
#include "error_texts.h"
#include "base/hash.h"
#include "base/system_variables.h"

namespace korvasc::testing {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Golden, DeclarationAssignmentAndEnd) {
  Compiled c = CompileText("*SYSTEM_START\nINT a = 1\na += 2\nEND\n");
  ASSERT_TRUE(c.ok) << (c.errors.empty() ? "" : c.errors[0]);
  Bytes file = WriteScriptCode(c.program.scripts[0], 0x11223344);
  // Header: 8 bytes, count 3, section sizes 12, 48, 20, 12, then 0.
  Bytes header(file.begin(), file.begin() + 32);
  EXPECT_EQ(header, (Bytes{'K', 'V', 'Z', 'Q', 'B', 0, 0, 0, 3, 0, 0, 0, 12, 0, 0, 0, 48, 0, 0, 0,
                           20, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0}));
  // Section 1 on disk is XORed with 11 22 33 44 from its own byte 0.
  EXPECT_EQ(file[32], 42 ^ 0x11);
  EXPECT_EQ(file[33], 2 ^ 0x22);

  Sections s = SplitScript(file, 0x11223344);
  EXPECT_EQ(s.instructions, (Bytes{42, 2, 0, 0, /*LET*/ 45, 2, 0, 0, /*END*/ 14, 0, 0, 0}));
  EXPECT_EQ(s.arguments, (Bytes{
                             0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0,    // INT var: H a, offset 0
                             1, 0, 1, 0, 4, 0, 0, 0, 6, 0, 0, 0,    // INT value: B 1
                             0, 0, 1, 1, 6, 0, 0, 0, 10, 0, 0, 0,   // LET target, +=
                             1, 0, 1, 0, 4, 0, 0, 0, 16, 0, 0, 0,   // LET value: B 2
                         }));
  EXPECT_EQ(s.pool, (Bytes{'H', 3, 0, '#', 0xE8, 0x03, 'B', 1, 0, 1, 'H', 3, 0, '#', 0xE8, 0x03, 'B', 1, 0, 2}));
  EXPECT_EQ(s.lines, (Bytes{2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
}

TEST(Golden, ExpressionTokensAndCategories) {
  Compiled c = CompileText(
      "GLOBAL INT a[2][3]\nGLOBAL FLT r\nGLOBAL STR s\n*SYSTEM_START\n"
      "a[1][2] = -300 * 70000\n"
      "r = r / 2\n"
      "s = \"x\\\\y\" + str(a[0, 1] % 4)\n");
  ASSERT_TRUE(c.ok) << (c.errors.empty() ? "" : c.errors[0]);
  Sections s = SplitScript(WriteScriptCode(c.program.scripts[0], 0), 0);
  auto arg = [&](size_t k) { return Bytes(s.arguments.begin() + static_cast<long>(12 * k), s.arguments.begin() + static_cast<long>(12 * k + 12)); };
  auto code = [&](size_t k) {
    Bytes a = arg(k);
    uint32_t len = a[4] | a[5] << 8, off = a[8] | a[9] << 8;
    return Bytes(s.pool.begin() + off, s.pool.begin() + off + len);
  };
  // a[1][2]: V # 1000, B 1, ',', B 2, ')'.
  EXPECT_EQ(code(0), (Bytes{'V', 3, 0, '#', 0xE8, 3, 'B', 1, 0, 1, ',', 0, 0, 'B', 1, 0, 2, ')', 0, 0}));
  // -300 * 70000: W -300, I 70000, '*'; integer category 1.
  EXPECT_EQ(code(1), (Bytes{'W', 2, 0, 0xD4, 0xFE, 'I', 4, 0, 0x70, 0x11, 0x01, 0x00, '*', 0, 0}));
  EXPECT_EQ(arg(1)[2], 1);
  // r / 2 is real: category 2.
  EXPECT_EQ(arg(3)[2], 2);
  // "x\y": the backslash is doubled, '"' delimits; str(a[0,1] % 4): 's' after '%'.
  EXPECT_EQ(code(5), (Bytes{'M', 6, 0, '"', 'x', '\\', '\\', 'y', '"', 'V', 3, 0, '#', 0xE8, 3, 'B', 1, 0, 0,
                            ',', 0, 0, 'B', 1, 0, 1, ')', 0, 0, 'B', 1, 0, 4, '%', 0, 0, 's', 0, 0, '+', 0, 0}));
  EXPECT_EQ(arg(5)[2], 3);
}

// The structural lowering: opcodes, flag bytes and jump targets.
TEST(Golden, StructuredCodeLowersToJumps) {
  Compiled c = CompileText(
      "*SYSTEM_START\n"     // 1
      "INT i\n"             // 2   0 INT
      "IF i == 1\n"         // 3   1 IF else->4 end->7
      "  i = 2\n"           // 4   2 LET
      "ELSEIF i == 2\n"     // 5   3 BLOCK_SKIP, 4 ELSE(if) next->6
      "ELSE\n"              // 6   5 BLOCK_SKIP, 6 ELSE next->0
      "ENDIF\n"             // 7   7 BLOCK_END
      "LOOP 3\n"            // 8   8 LOOP end->14
      "  WHILE i < 5\n"     // 9   9 IF end->13
      "    BREAK 2\n"       // 10 10 LOOP_BREAK 1 (one loop up to the LOOP)
      "  ENDWHILE\n"        // 11 11 BLOCK_CONTINUE 1, 12 BLOCK_END
      "ENDLOOP\n"           // 12 13 LOOP_END
      "GOSUB *s 7, 1.5\n"   // 13 14 GOSUB flags 2
      "*s\n"
      "RETURN \"x\"\n");    // 15 15 RETURN flags 1
  ASSERT_TRUE(c.ok) << (c.errors.empty() ? "" : c.errors[0]);
  const auto& code = c.program.scripts[0].code;
  struct Row {
    uint8_t opcode, flags;
    std::vector<int> targets;  // structural records in order
    std::vector<int> parameters;
  };
  std::vector<Row> rows;
  for (const Instruction& in : code) {
    Row r{in.opcode, in.flags, {}, {}};
    for (const Argument& a : in.args) {
      if (a.structural) r.targets.push_back(static_cast<int>(a.target));
      r.parameters.push_back(a.parameter);
    }
    rows.push_back(r);
  }
  std::vector<Row> want = {
      {42, 0, {}, {0, 1}},       {36, 0, {4, 7}, {0, 1, 2}}, {45, 0, {}, {0, 1}},      {37, 0, {}, {}},
      {11, 1, {6}, {0, 1}},      {37, 0, {}, {}},            {11, 0, {0}, {0, 1}},     {40, 0, {}, {}},
      {47, 0, {0, 13}, {0, 1, 2}}, {36, 0, {0, 12}, {0, 1, 2}}, {48, 0, {}, {0}},      {39, 0, {}, {0}},
      {40, 0, {}, {}},           {50, 0, {}, {}},            {35, 2, {}, {0, 1, 18}}, {68, 1, {}, {32}},
  };
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i].opcode, want[i].opcode) << "instruction " << i;
    EXPECT_EQ(rows[i].flags, want[i].flags) << "instruction " << i;
    EXPECT_EQ(rows[i].targets, want[i].targets) << "instruction " << i;
    EXPECT_EQ(rows[i].parameters, want[i].parameters) << "instruction " << i;
  }
  // BREAK 2 inside WHILE inside LOOP leaves the LOOP: LOOP_BREAK 1.
  EXPECT_EQ(code[10].args[0].code, std::string("B\x01\x00\x01", 4));
  // The label *s sits at instruction 15 with depths 0 / 0.
  ASSERT_EQ(c.program.labels.size(), 2u);
  EXPECT_EQ(c.program.labels[1].index, 15u);
}

TEST(Golden, LabelFileIsBucketedBySortedHash) {
  Compiled c = CompileText("*SYSTEM_START\nLOOP 2\n  IF 1\n*inner\n  ENDIF\nENDLOOP\n*b\n");
  ASSERT_TRUE(c.ok);
  Bytes z = WriteLabels(c.program);
  ASSERT_EQ(ReadI32(z, 8), 3);
  struct L {
    std::string name;
    uint32_t hash;
  };
  std::vector<L> labels = {{"SYSTEM_START", korvas::MurmurHash2("SYSTEM_START")},
                           {"inner", korvas::MurmurHash2("inner")},
                           {"b", korvas::MurmurHash2("b")}};
  std::sort(labels.begin(), labels.end(), [](const L& a, const L& b) { return a.hash < b.hash; });
  for (uint32_t bucket = 0; bucket < 256; ++bucket) {
    int first = 0;
    while (first < 3 && (labels[static_cast<size_t>(first)].hash >> 24) < bucket) ++first;
    EXPECT_EQ(ReadI32(z, 12 + 4 * bucket), first) << "bucket " << bucket;
  }
  size_t at = 1036;
  for (const L& l : labels) {
    ASSERT_EQ(z[at], l.name.size());
    EXPECT_EQ(std::string(z.begin() + static_cast<long>(at + 1), z.begin() + static_cast<long>(at + 1 + l.name.size())), l.name);
    at += 1 + l.name.size();
    EXPECT_EQ(static_cast<uint32_t>(ReadI32(z, at)), l.hash);
    int32_t index = ReadI32(z, at + 4);
    uint8_t block = z[at + 10], loop = z[at + 11];
    if (l.name == "inner") {
      EXPECT_EQ(index, 2);
      EXPECT_EQ(block, 1);
      EXPECT_EQ(loop, 1);
    }
    if (l.name == "b") {
      EXPECT_EQ(index, 4);
    }
    at += 12;
  }
  EXPECT_EQ(at, z.size());
}

TEST(Golden, ConfigurationAndScriptTables) {
  Compiled c = CompileText("*SYSTEM_START\n",
                           "title = あ\nsize = 800x600\nimage_order = jpg png\nsound_order = wav\n"
                           "threaded = 1\ndebug = 1\nsound = 0\nresizable = 1\nframe = 0\nshow = 0\n");
  ASSERT_TRUE(c.ok) << (c.errors.empty() ? "" : c.errors[0]);
  Bytes cfg = WriteConfiguration(c.program.config);
  Bytes tail(cfg.begin() + 16, cfg.end());
  EXPECT_EQ(tail, (Bytes{0x20, 3, 0, 0, 0x58, 2, 0, 0, 0, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0,
                         1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0x82, 0xA0}));
  Bytes header = WriteScriptHeader(c.program);
  EXPECT_EQ(header, (Bytes{'K', 'V', 'Z', 'T', 0xE0, 1, 0, 0, 0xE7, 3, 0, 0, 0, 0, 0, 0}));  // 480, 999, 0
  Bytes list = WriteScriptList(c.program);
  EXPECT_EQ(list.size(), 12u + 28 + 8);
  EXPECT_EQ(ReadI32(list, 8), 1);
  EXPECT_EQ(std::string(list.begin() + 20, list.begin() + 28), "main.kvs");
}

TEST(Golden, VariableDefinitions) {
  Compiled c = CompileText("GLOBAL INT n[2][3] = 7\nGLOBAL FLT f = 0.5\nGLOBAL STR s = \"a\"\n*SYSTEM_START\nINT local\n");
  ASSERT_TRUE(c.ok) << (c.errors.empty() ? "" : c.errors[0]);
  Bytes z = WriteVariables(c.program);
  size_t systemCount = korvas::SystemVariables().size();
  ASSERT_EQ(z[8] | z[9] << 8, static_cast<int>(systemCount + 3));
  // Walk past the system records to the three GLOBAL ones.
  size_t at = 10;
  for (size_t k = 0; k < systemCount; ++k) {
    uint8_t type = z[at + 5], dims = z[at + 6];
    at += 7 + 4 * dims;
    at += type == 3 ? 2 + (z[at] | z[at + 1] << 8) : 8;
  }
  Bytes rest(z.begin() + static_cast<long>(at), z.end());
  EXPECT_EQ(rest, (Bytes{1, 0, 0, 0xE8, 3, 1, 2, 2, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0,
                         1, 0, 0, 0xE9, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F,
                         1, 0, 0, 0xEA, 3, 3, 0, 6, 0, 'M', 3, 0, '"', 'a', '"'}));
  // The script-local variable has a number but no record.
  EXPECT_EQ(c.program.highestVariable, 1003);
}

TEST(Golden, CommandTableCarriesEveryCommandErrnoTextsAndKeyTable) {
  korvas::CommandTable table;
  ASSERT_TRUE(korvas::ParseCommandTable(table, WriteCommandTable()));
  const Bytes& z = table.file;
  ASSERT_EQ(ReadI32(z, 8), 110);
  ASSERT_EQ(table.commands.size(), korvas::kCommandDefs.size());
  // The offset of the byte behind a text the parser read: its views point
  // into the file.
  auto behind = [&z](std::string_view text) {
    return static_cast<size_t>(text.data() - reinterpret_cast<const char*>(z.data())) + text.size() + 1;
  };
  for (size_t c = 0; c < korvas::kCommandDefs.size(); ++c) {
    const korvas::CommandDef& def = korvas::kCommandDefs[c];
    const korvas::LoadedCommand& command = table.commands[c];
    SCOPED_TRACE(def.name);
    EXPECT_EQ(command.name, def.name);
    int highest = -1;
    for (const auto& p : def.params) highest = std::max<int>(highest, p.number);
    ASSERT_EQ(command.params.size(), static_cast<size_t>(highest + 1));
    for (size_t n = 0; n < command.params.size(); ++n) {
      const korvas::LoadedParameter& param = command.params[n];
      auto it = std::find_if(def.params.begin(), def.params.end(),
                             [&](const auto& p) { return p.number == static_cast<int>(n); });
      if (it != def.params.end()) {
        EXPECT_EQ(param.name, it->name);
        EXPECT_EQ(param.kind, it->kind);
        EXPECT_EQ(param.check, it->check);
      } else {
        // A number the command does not use: unnamed, kind 3 as written
        // (the parser reads every kind above 2 as "none").
        EXPECT_EQ(param.name, "") << "parameter " << n;
        EXPECT_EQ(z[behind(param.name)], 3) << "parameter " << n;
        EXPECT_EQ(param.kind, korvas::ParamKind::kNone) << "parameter " << n;
      }
    }
  }
  const std::vector<std::string> texts = ErrnoTexts();
  ASSERT_EQ(texts.size(), 37u);
  for (size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(table.errnoTexts[k], texts[k]) << "errno " << k;
  // The key table is the last 256 bytes.
  ASSERT_EQ(z.size() - behind(table.errnoTexts.back()), 256u);
  EXPECT_EQ(table.keyTable, korvas::KeyTable());
  // Key-table entries: any key, left button, then the keyboard from Backspace.
  EXPECT_EQ(table.keyTable[0], 0);
  EXPECT_EQ(table.keyTable[1], 1);
  EXPECT_EQ(table.keyTable[3], 4);
  EXPECT_EQ(table.keyTable[7], 8);
}

}  // namespace
}  // namespace korvasc::testing
