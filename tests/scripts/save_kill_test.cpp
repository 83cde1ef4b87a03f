// Saves survive a crash: the engine saves in a tight loop and is killed
// with SIGKILL at random moments, hundreds of times, on the same save file.
// After every kill the file must parse whole, its records must come from one
// save (slot 1's counter and the stamp in slot 2's array agree), and the
// counter must never go back: every run starts from what the last one left.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_reader.h"
#include "support/child_process.h"
#include "support/qbn_builder.h"

namespace korvas::testing {
namespace {

constexpr int kCounter = 1000, kTexts = 1001, kSize = 1002;
constexpr int kRuns = 240;

// A title that resumes its counter from slot 1 and then saves without end:
// slot 1 the counter, slot 2 an array of 64 long texts stamped with it, and
// one of slots 3..18 by turns, which grows the file at first and is
// replaced in place later.
void WriteLoopingTitle(const std::filesystem::path& folder) {
  TitleBuilder title;
  ScriptBuilder& s = title.Script(0, "main.txt");
  title.AddLabel("SYSTEM_START", 0, 0);
  title.AddVariable(VarDef::Int(kCounter));
  title.AddVariable(VarDef::String(kTexts, std::string(400, 'k'), {64}));
  title.AddVariable(VarDef::Int(kSize));
  title.AddVariable(VarDef::String(kSysSaveFolder));  // as a compiler defines it
  s.Add(Opcode::FILE_GET, {Arg::Of(kFileGetFile, Expr().Var(kSysSaveFolder).Str("kill.sd").Op('+')),
                           Arg::Int(kFileGetSize, 1), Arg::Of(kFileGetResult, Expr().Var(kSize))});
  const int resume = s.If(Expr().Var(kSize).Int(0).Op('>'));
  s.Add(Opcode::LOAD, {Arg::Text(kLoadFile, "kill"), Arg::Int(kLoadSlot, 1), Arg::Of(kLoadVariable, Expr().Var(kCounter))});
  s.EndIf(resume);
  title.AddLabel("again", 0, s.Here());
  s.Let(kCounter, 1, Expr().Int(1));
  s.Let(Expr().Element(kTexts, {0}), 0, Expr().Var(kCounter).Op('s'));
  s.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 1), Arg::Of(kSaveVariable, Expr().Var(kCounter))});
  s.Add(Opcode::SAVE, {Arg::Int(kSaveSlot, 2), Arg::RefTo(kSaveVariable, kTexts)});
  s.Add(Opcode::SAVE, {Arg::Of(kSaveSlot, Expr().Var(kCounter).Int(16).Op('%').Int(3).Op('+')),
                       Arg::Of(kSaveVariable, Expr().Var(kCounter))});
  s.Add(Opcode::SAVE, {Arg::Text(kSaveFile, "kill")});
  s.Goto("again");
  title.WriteTo(folder);
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& file, uint32_t at, bool& ok) {
  const uint32_t compressed = LoadLe32(&file[at + 8]);
  uLongf size = LoadLe32(&file[at + 12]);
  std::vector<uint8_t> out(size);
  ok = at + 16 + uint64_t{compressed} <= file.size() &&
       uncompress(out.data(), &size, &file[at + 16], compressed) == Z_OK && size == out.size();
  return out;
}

// Checks a save file left by a killed run; the counter it holds, or -1
// with a failure recorded.
int64_t CheckSaveFile(const std::vector<uint8_t>& file) {
  if (file.size() < 4112 || std::string(file.begin(), file.begin() + 4) != "ZQSD" || LoadLe32(&file[4]) != 480) {
    ADD_FAILURE() << "not a whole save file: " << file.size() << " bytes";
    return -1;
  }
  uint32_t records = 0;
  int64_t counter = -1;
  std::string stamp;
  std::vector<std::pair<uint32_t, int64_t>> turns;
  for (uint32_t slot = 1; slot <= 1024; ++slot) {
    const uint32_t at = LoadLe32(&file[16 + 4 * (slot - 1)]);
    if (at == 0) continue;
    ++records;
    bool ok = at >= 4112 && uint64_t{at} + 16 <= file.size() && LoadLe32(&file[at]) == slot;
    const std::vector<uint8_t> payload = ok ? Inflate(file, at, ok) : std::vector<uint8_t>();
    if (!ok) {
      ADD_FAILURE() << "slot " << slot << " does not parse";
      return -1;
    }
    if (slot == 2) {
      // A string array of 64: type 3, one dimension, data size, then texts.
      const uint32_t length = LoadLe32(&payload[16]);
      stamp.assign(payload.begin() + 20, payload.begin() + 20 + length);
    } else {
      const int64_t value = static_cast<int64_t>(LoadLe64(&payload[12]));
      if (slot == 1) counter = value;
      else turns.emplace_back(slot, value);
    }
  }
  EXPECT_EQ(LoadLe32(&file[8]), records);
  EXPECT_EQ(stamp, std::to_string(counter)) << "slots 1 and 2 come from different saves";
  for (auto [slot, value] : turns) {
    EXPECT_LE(value, counter);
    EXPECT_EQ(value % 16 + 3, slot);
  }
  return counter;
}

TEST(SaveCrashSafety, KilledWhileSavingTheFileIsAlwaysWhole) {
  TempGame game;
  WriteLoopingTitle(game.path());
  const std::filesystem::path save = game.path() / "save" / "kill.sd";
  std::mt19937 random(20240516);
  // Kills land anywhere from the start to well into the saving: the spread
  // follows how long this machine takes to start the engine.
  std::uniform_int_distribution<int> delay(0, 100);
  int startup = 0;
  int64_t last = 0;
  int advanced = 0;
  for (int run = 0; run < kRuns && !HasFailure(); ++run) {
    {
      ChildProcess engine({KORVAS_BINARY, "--game", game.path().string(), "--headless"});
      ASSERT_TRUE(engine.started());
      if (run == 0) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < 2000 && !std::filesystem::exists(save); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        startup = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - begin).count());
        delay = std::uniform_int_distribution<int>(0, startup + 100);
      }
      if (run % 2 == 1) {
        // Every other kill waits for this run's first save to land, so that
        // a loaded machine's slow start-ups still leave kills among the
        // saves.
        std::error_code ignored;
        const auto before = std::filesystem::last_write_time(save, ignored);
        for (int i = 0; i < 2000 && std::filesystem::last_write_time(save, ignored) == before; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random) % 20));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
      }
      ASSERT_EQ(engine.Wait(std::chrono::milliseconds(0)), kNotEnded)
          << "the engine ended by itself:\n" << engine.Errors();
    }  // SIGKILL
    ASSERT_TRUE(std::filesystem::exists(save)) << "run " << run;
    std::ifstream in(save, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const int64_t counter = CheckSaveFile(bytes);
    EXPECT_GE(counter, last) << "run " << run;
    if (counter > last) ++advanced;
    last = counter;
  }
  // Enough kills fell among the saves to mean something.
  EXPECT_GT(advanced, kRuns / 10) << "start-up took " << startup << " ms";
}

}  // namespace
}  // namespace korvas::testing
