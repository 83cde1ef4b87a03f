// Opening a script at an error line: the editor's argument forms, the
// desktop's association, and the edit button of the error dialog.
#include "devmode/editor_jump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/engine.h"
#include "platform/posix/file_association.h"
#include "support/forwarding_platform.h"

namespace korvas {
namespace {

namespace fs = std::filesystem;

TEST(EditorJump, ArgumentsFollowTheEditorsForm) {
  struct Case {
    const char* program;
    std::vector<std::string> expected;
  };
  const std::string path = "/games/my title/scenario/start.kvs";
  const Case cases[] = {
      {"C:\\Tools\\TeraPad.exe", {"/jl=120", path}},
      {"/opt/tools/terapad.EXE", {"/jl=120", path}},  // names without regard to case
      {"EmEditor.exe", {path, "/l", "120"}},
      {"MIW.exe", {path + "+120"}},
      {"JmEdit2.exe", {path + "/120"}},
      {"QXW32.exe", {"-J120", path}},
      {"/usr/bin/gedit", {"+120", path}},
      {"/usr/bin/code", {"--goto", path + ":120"}},
      {"/usr/bin/someeditor", {path}},
  };
  for (const Case& c : cases) EXPECT_EQ(EditorArguments(c.program, path, 120), c.expected) << c.program;
}

// The desktop's choice: the type from the MIME globs, the application from
// mimeapps.list, the program from its desktop entry; a type without an
// application of its own falls back to plain text's.
TEST(EditorJump, AssociationFollowsTheDesktopFiles) {
  const fs::path root = fs::temp_directory_path() / ("korvas_xdg_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "data/mime");
  fs::create_directories(root / "data/applications");
  fs::create_directories(root / "config");
  fs::create_directories(root / "bin");
  std::ofstream(root / "data/mime/globs2") << "# comment\n50:text/x-korvas-script:*.kvs\n50:text/plain:*.txt\n";
  std::ofstream(root / "config/mimeapps.list")
      << "[Added Associations]\ntext/x-korvas-script=wrong.desktop;\n"
      << "[Default Applications]\ntext/x-korvas-script=missing.desktop;terapad.desktop;\ntext/plain=plain.desktop\n";
  std::ofstream(root / "data/applications/terapad.desktop")
      << "[Desktop Entry]\nName=TeraPad\nExec=\"" << (root / "bin/TeraPad.exe").string() << "\" %f\n";
  std::ofstream(root / "data/applications/plain.desktop") << "[Desktop Entry]\nExec=plainedit %U\n";
  for (const char* program : {"TeraPad.exe", "plainedit"}) {
    std::ofstream(root / "bin" / program) << "#!/bin/sh\n";
    fs::permissions(root / "bin" / program, fs::perms::owner_all);
  }
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
  setenv("PATH", (root / "bin").c_str(), 1);
  EXPECT_EQ(DefaultProgramFor("/games/t/start.KVS"), (root / "bin/TeraPad.exe").string());
  EXPECT_EQ(DefaultProgramFor("/games/t/notes.txt"), (root / "bin/plainedit").string());
  EXPECT_EQ(DefaultProgramFor("/games/t/unknown.zzz"), (root / "bin/plainedit").string());
  fs::remove_all(root);
}

// What the edit button of the error dialog does: an error at line 120 of a
// script associated with TeraPad starts it with /jl=120 and the script's
// path (the game folder's, with '/' for '\\').
TEST(EditorJump, EditButtonOpensTheScriptAtTheErrorLine) {
  struct Desk : testing::ForwardingPlatform {
    using ForwardingPlatform::ForwardingPlatform;
    std::string AssociatedProgram(const std::string& path) override {
      asked = path;
      return "/opt/editors/TeraPad.exe ";  // a trailing blank is dropped
    }
    std::unique_ptr<Process> StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                                          const ProcessOptions&) override {
      started = program;
      startedWith = arguments;
      return nullptr;
    }
    std::string asked, started;
    std::vector<std::string> startedWith;
  };
  Desk desk(CreatePlatform(Backend::kHeadless));
  Engine engine(desk, EngineOptions{});
  engine.process.gameFolder = "/games/t/";
  EXPECT_FALSE(OpenInEditor(engine, "scenario\\start.kvs", 120));  // this stand-in starts nothing
  EXPECT_EQ(desk.asked, "/games/t/scenario/start.kvs");
  EXPECT_EQ(desk.started, "/opt/editors/TeraPad.exe");
  EXPECT_EQ(desk.startedWith, (std::vector<std::string>{"/jl=120", "/games/t/scenario/start.kvs"}));
}

}  // namespace
}  // namespace korvas
