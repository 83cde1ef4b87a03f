// Shared fixture of the storage command tests: a title built byte by byte
// (support/qbn_builder.h) whose SYSTEM_START script a test fills with
// instructions, run on the headless engine in the test's process.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "support/qbn_builder.h"

namespace korvas::testing {

namespace fs = std::filesystem;

struct TitleCase {
  TitleCase() : script(title.Script(0, "main.txt")) { title.AddLabel("SYSTEM_START", 0, 0); }

  // Ends the script and runs it for a frame; the run stays for inspection.
  TitleRun& RunTitle(std::unique_ptr<Platform> platform = nullptr) {
    script.Add(Opcode::END, {});
    title.WriteTo(game.path());
    run = platform ? std::make_unique<TitleRun>(game.path(), std::move(platform)) : std::make_unique<TitleRun>(game.path());
    EXPECT_EQ(run->initResult, 0);
    run->Frames(1);
    return *run;
  }

  fs::path Path(const std::string& relative) const { return game.path() / relative; }
  std::vector<uint8_t> ReadBytes(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void WriteBytes(const std::string& relative, const std::vector<uint8_t>& bytes) const {
    fs::create_directories(Path(relative).parent_path());
    std::ofstream(Path(relative), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  TitleBuilder title;
  ScriptBuilder& script;
  TempGame game;
  std::unique_ptr<TitleRun> run;
};

class CommandTest : public ::testing::Test, public TitleCase {};

}  // namespace korvas::testing
