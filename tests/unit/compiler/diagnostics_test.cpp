// The mistakes writers make, each with the message and place it reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "compile_helpers.h"
#include "support/child_process.h"

namespace korvasc::testing {
namespace {

// One faulty source and what its first error must show; line and column are 1-based, so a command
// at the start of the case's first line is "2:1".
struct Case {
  const char* source;  // after "*SYSTEM_START\n" (so line 2 is the first line)
  const char* where;   // "line:col"
  const char* message; // a part of the message
};

TEST(Diagnostics, CommonMistakes) {
  // Only the first error is checked, so a case may cause follow-up errors. The column points at
  // the offending token: in WAIT frames="x" the opening quote is column 13.
  const Case cases[] = {
      {"LAYR name=\"a\"\n", "2:1", "unknown command 'LAYR' (did you mean LAYER?)"},
      {"WAIT frame=3\n", "2:6", "unknown parameter 'frame' of WAIT (it takes: frames ms)"},
      {"WAIT frames=\"x\"\n", "2:13", "frames of WAIT wants a number, not a text"},
      {"TEXT text=5\n", "2:11", "text of TEXT wants a text"},
      {"WAIT frames=1 frames=2\n", "2:15", "given twice"},
      {"GOTO *nowhere\n", "2:6", "undefined label *nowhere"},
      {"x = 1\n", "2:1", "undefined variable 'x'"},
      {"INT a\na = \"t\"\n", "3:5", "holds a number; convert the text with num()"},
      {"STR s\ns -= \"t\"\n", "3:3", "a text can only be set (=) or extended (+=)"},
      {"INT a\na = 1 + \"t\"\n", "3:7", "cannot add a text and a number"},
      {"FLT f\nINT i\ni = f % 2\n", "4:7", "'%' needs integers"},
      {"IF 1\n", "2:1", "this block is never closed (ENDIF missing)"},
      {"ENDIF\n", "2:1", "ENDIF without its opening statement"},
      {"LOOP 2\nENDWHILE\n", "3:1", "ENDWHILE cannot close the LOOP of line 2"},
      {"IF 1\nELSE\nELSE\nENDIF\n", "4:1", "ELSE after ELSE"},
      {"BREAK\n", "2:1", "BREAK outside LOOP and WHILE"},
      {"LOOP\nCONTINUE 2\nENDLOOP\n", "3:1", "CONTINUE 2 but only 1 loop(s) enclose it"},
      {"TIME = 3\n", "2:1", "system variable TIME cannot be assigned"},
      {"INT LAYER\n", "2:5", "is a command or keyword"},
      {"INT a\nFLT a\n", "3:5", "declared with another type"},
      {"GLOBAL INT g = LOOP_COUNT\n", "2:16", "must be a constant"},
      {"Hello there\n", "2:1", "a message line that starts with a Latin letter begins with `"},
      {"IF \"a\"\nENDIF\n", "2:4", "a condition must be a number"},
      {"WAIT frames=(1\n", "2:15", "')' expected"},
      {"INT a = 1 2\n", "2:11", "two numbers in a row"},
      {"TEXT text=\"abc\n", "2:11", "text without its closing \""},
      {"GOSUB *SYSTEM_START \"a\" \"b\"\n", "2:25", "',' expected between arguments"},
      {"*SYSTEM_START\n", "2:1", "label *SYSTEM_START is already defined at main.kvs:1"},
  };
  // Every case must fail, and its first message must name the exact place and contain the given
  // part.
  for (const Case& k : cases) {
    Compiled c = CompileText(std::string("*SYSTEM_START\n") + k.source);
    EXPECT_FALSE(c.ok) << k.source;
    ASSERT_FALSE(c.errors.empty()) << k.source;
    std::string want = std::string("main.kvs:") + k.where + ": error: ";
    // The prefix must match exactly, so file, line and column all count; the message part is only
    // searched for, so hints may follow it.
    EXPECT_EQ(c.errors[0].substr(0, want.size()), want) << k.source << " gave " << c.errors[0];
    EXPECT_NE(c.errors[0].find(k.message), std::string::npos) << k.source << " gave " << c.errors[0];
  }
}

// The nearest name is offered for an unknown parameter or label, and none
// when nothing is near.
TEST(Diagnostics, NearestNameHints) {
  // Unlike CommonMistakes, each source here must give exactly one error, so the hint has to travel
  // inside that message. The two "ordr" entries check the start and the end of the listed
  // parameters separately.
  const Case cases[] = {
      {"LAYER name=\"a\" ordr=1\n", "2:16", "(it takes: name no visible"},
      {"LAYER name=\"a\" ordr=1\n", "2:16", "blend user_a user_b) (did you mean order?)"},
      {"LAYER name=\"a\" oredr=1\n", "2:16", "(did you mean order?)"},
      {"WAIT frame=3\n", "2:6", "(it takes: frames ms) (did you mean frames?)"},
      {"GOTO *titel\n*title\n", "2:6", "undefined label *titel (did you mean *title?)"},
      {"GOSUB *Title\n*title\n", "2:7", "undefined label *Title (did you mean *title?)"},
      {"TASK path=\"t\" label=\"titl\"\n*title\n", "2:21", "undefined label *titl (did you mean *title?)"},
  };
  for (const Case& k : cases) {
    Compiled c = CompileText(std::string("*SYSTEM_START\n") + k.source);
    ASSERT_EQ(c.errors.size(), 1u) << k.source;
    std::string want = std::string("main.kvs:") + k.where + ": error: ";
    EXPECT_EQ(c.errors[0].substr(0, want.size()), want) << k.source << " gave " << c.errors[0];
    EXPECT_NE(c.errors[0].find(k.message), std::string::npos) << k.source << " gave " << c.errors[0];
  }
  // Names with nothing close to them still get their single error but no "did you mean"
  // suggestion.
  const char* far[] = {"LAYER name=\"a\" zz=1\n", "WAIT q=1\n", "GOTO *elsewhere\n*title\n",
                       "TASK path=\"t\" label=\"menu\"\n*title\n"};
  for (const char* source : far) {
    Compiled c = CompileText(std::string("*SYSTEM_START\n") + source);
    ASSERT_EQ(c.errors.size(), 1u) << source;
    EXPECT_EQ(c.errors[0].find("did you mean"), std::string::npos) << c.errors[0];
  }
  // A label given by a constant that exists, and one computed at run time,
  // pass.
  EXPECT_TRUE(CompileText("*SYSTEM_START\nSTR s\nTASK path=\"t\" label=\"SYSTEM_START\"\n"
                          "TASK path=\"u\" label=s\n").ok);
}

// Each line that reads as message text without its backquote gets the
// hint, whatever follows its first word.
TEST(Diagnostics, EveryTextLineWithoutItsBackquoteGetsTheHint) {
  const char* hint = "(a message line that starts with a Latin letter begins with `)";
  Compiled c = CompileText("*SYSTEM_START\nHello there.\nHow are you, Kim?\nI am fine\nI said: yes\n"
                           "Good; thanks\n");
  // Exactly five errors: one per line and none extra. Error k therefore belongs to line k + 2,
  // column 1.
  ASSERT_EQ(c.errors.size(), 5u);
  for (size_t k = 0; k < c.errors.size(); ++k) {
    EXPECT_NE(c.errors[k].find("main.kvs:" + std::to_string(k + 2) + ":1: error: unknown command"),
              std::string::npos) << c.errors[k];
    EXPECT_NE(c.errors[k].find(hint), std::string::npos) << c.errors[k];
  }
  // A mistyped command keeps its own hint and gets no text hint.
  for (const char* source : {"LAYR name=\"a\"\n", "FOO\n", "FOO x=1\n"}) {
    // Each source must give exactly one error without the text hint, whether or not it has
    // parameters.
    Compiled m = CompileText(std::string("*SYSTEM_START\n") + source);
    ASSERT_EQ(m.errors.size(), 1u) << source;
    EXPECT_EQ(m.errors[0].find(hint), std::string::npos) << m.errors[0];
  }
}

// A GLOBAL line is read once: each of its mistakes is told once, and the
// names before a bad character are still declared.
TEST(Diagnostics, GlobalMistakesAreToldOnce) {
  const Case cases[] = {
      {"GLOBAL INT g = 1 @\ng = 2\n", "2:18", "unexpected character '@'"},
      {"GLOBAL INT g = 1 2\n", "2:18", "two numbers in a row"},
      {"GLOBAL INT g = 1 x\n", "2:18", "',' or the end of the line expected"},
      {"GLOBAL INT g = \"t\"\n", "2:16", "a number is wanted here"},
      {"GLOBAL FOO g\n", "2:8", "GLOBAL wants INT, FLT or STR"},
      {"GLOBAL INT LAYER\n", "2:12", "is a command or keyword"},
      {"GLOBAL STR s = \"abc\n", "2:16", "text without its closing \""},
  };
  for (const Case& k : cases) {
    Compiled c = CompileText(std::string("*SYSTEM_START\n") + k.source);
    ASSERT_EQ(c.errors.size(), 1u) << k.source << " gave " << (c.errors.empty() ? "" : c.errors.back());
    std::string want = std::string("main.kvs:") + k.where + ": error: ";
    EXPECT_EQ(c.errors[0].substr(0, want.size()), want) << k.source << " gave " << c.errors[0];
    EXPECT_NE(c.errors[0].find(k.message), std::string::npos) << k.source << " gave " << c.errors[0];
  }
}

TEST(Diagnostics, NestingDeeperThanTheEngineAllows) {
  std::string deep = "*SYSTEM_START\n";
  for (int i = 0; i < 64; ++i) deep += "IF 1\n";
  for (int i = 0; i < 64; ++i) deep += "ENDIF\n";
  Compiled c = CompileText(deep);
  ASSERT_EQ(c.errors.size(), 1u);
  EXPECT_NE(c.errors[0].find("main.kvs:65:1: error: blocks nested deeper than 63 levels"), std::string::npos);
  std::string ok = "*SYSTEM_START\n";
  // 63 nested LOOPs compile, so a depth of exactly 63 is accepted.
  for (int i = 0; i < 63; ++i) ok += "LOOP 1\n";
  for (int i = 0; i < 63; ++i) ok += "ENDLOOP\n";
  EXPECT_TRUE(CompileText(ok).ok);
}

TEST(Diagnostics, SeveralErrorsInOneRunAndTitleMistakes) {
  Compiled c = CompileText("WAIT frames=\"a\"\nFOO\nx = 1\n", "title = t\nsize = 100x50\nfoo = 1\n");
  std::vector<std::string> where;
  // Cutting at ": error" keeps only "file:line:col", or just the file name for the final message.
  for (const std::string& e : c.errors) where.push_back(e.substr(0, e.find(": error")));
  EXPECT_EQ(where, (std::vector<std::string>{"title.cfg:2:8", "title.cfg:3:1", "main.kvs:1:13", "main.kvs:2:1",
                                             "main.kvs:3:1", "main.kvs"}));
  EXPECT_NE(c.errors.back().find("no *SYSTEM_START label"), std::string::npos);
}

// The program's own output: the offending line under the message, and
// exit status 1.
TEST(Diagnostics, CommandLineShowsTheLineAndFails) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folders.
  fs::path dir = fs::temp_directory_path() / ("korvasc_diag_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "title.cfg") << "title = t\n";
  std::ofstream(dir / "main.kvs") << "*SYSTEM_START\n  WAIT frams=1\n";
  // Runs the built compiler as a separate process with "check", so the exit status and stderr are
  // the real ones.
  const korvas::testing::ProcessResult run = korvas::testing::RunProcess({KORVASC_BINARY, "check", dir.string()});
  EXPECT_EQ(run.status, 1);
  const std::string& text = run.errors;
  EXPECT_NE(text.find("main.kvs:2:8: error: unknown parameter 'frams' of WAIT"), std::string::npos) << text;
  // The source line is shown with four spaces added before its own two. The caret under it sits at
  // 4 + 7 = 11 spaces, which is column 8, the 'f' of "frams".
  EXPECT_NE(text.find("\n      WAIT frams=1\n           ^\n"), std::string::npos) << text;
  // EXPECT failures do not return early, so the folder is removed even when a check above fails.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvasc::testing
