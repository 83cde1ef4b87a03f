#include "devmode/compiler_link.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>

#include "base/format_version.h"
#include "base/gcc_warnings.h"
#include "base/text_codec.h"
#include "core/engine.h"
#include "platform/files.h"
#include "storage/file_sources.h"

namespace korvas {
namespace {

constexpr const char* kCannotStartText = "KORVASコンパイラを起動できませんでした。";
constexpr const char* kNoLinkText = "KORVASコンパイラとデータ通信が出来ませんでした。";
constexpr const char* kLicenceCaption = "License Information";

// The link waits on another process: it sleeps in real time, not on the
// platform clock (the headless clock only moves with the frames).
void PollPause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

void ShowLinkMessage(Engine& engine, const char* text) {
  MessageBoxDesc box;
  box.caption = engine.errors.caption;
  box.text = text;
  box.icon = MessageBoxIcon::kError;
  engine.platform.ShowMessageBox(box);
}

// Walks the records of the file block into private copies; stops at the
// first record that would run past the block.
void BuildCompilerFiles(Engine& engine, std::span<const uint8_t> block, int32_t announced) {
  FileSources& files = engine.files;
  size_t at = 0;
  auto readLength = [&](int32_t& out) {
    if (block.size() - at < 4) return false;
    std::memcpy(&out, block.data() + at, 4);
    at += 4;
    return out >= 0 && static_cast<size_t>(out) <= block.size() - at;
  };
  for (int32_t i = 0; i < announced; ++i) {
    int32_t nameLength = 0, dataLength = 0;
    if (!readLength(nameLength)) break;
    std::string name(reinterpret_cast<const char*>(block.data() + at), static_cast<size_t>(nameLength));
    at += static_cast<size_t>(nameLength);
    if (!readLength(dataLength)) break;
    const uint8_t* data = block.data() + at;
    files.compilerFiles.push_back(CompilerFile{std::move(name), std::vector<uint8_t>(data, data + dataLength)});
    at += static_cast<size_t>(dataLength);
  }
  if (static_cast<int32_t>(files.compilerFiles.size()) != announced) {
    Trace(engine, "compiler link: %d of %d announced files were complete", static_cast<int>(files.compilerFiles.size()),
          announced);
  }
}

// The control block, cleared, with the format version and the game folder;
// null when it cannot be made.
std::unique_ptr<SharedMemory> OpenControlBlock(Engine& engine, const std::string& suffix) {
  std::unique_ptr<SharedMemory> control =
      engine.platform.CreateSharedMemory(LinkMappingName(kCompilerControlName, suffix), kLinkControlSize);
  if (!control || control->size() < kLinkControlSize) return nullptr;
  uint8_t* c = control->data();
  std::memset(c, 0, kLinkControlSize);
  StoreLinkField(c, kLinkVersion, kFormatVersion);
  std::memcpy(c + kLinkFolder, engine.process.gameFolder.data(), engine.process.gameFolder.size());
  return control;
}

// Waits for the compiler to finish its files; false when it ends first.
bool AwaitCompiler(Engine& engine, const uint8_t* c, Process& process) {
  for (;;) {
    PollPause();
    if (LoadLinkField(c, kLinkFinished) == 1) return true;
    if (process.Poll()) {
      Trace(engine, "compiler link: the compiler ended without handing over files");
      return false;
    }
  }
}

// Makes the file block of the size the compiler announced, lets it write
// there, waits for it to end and takes the files. 0, or LinkCompiler's 1 or
// -1; `count` and `size` are what the compiler announced.
int TakeCompiledFiles(Engine& engine, uint8_t* c, const std::string& suffix, Process& process, int32_t& count,
                      int64_t& size) {
  count = LoadLinkField(c, kLinkFileCount);
  size = LoadLinkField(c, kLinkBlockSize);
  if (size == 0) size = 16;
  if (count < 0 || size < 0 || size > kLinkMaxBlockSize) {
    Trace(engine, "compiler link: the compiler announced %d files in %lld bytes", count, static_cast<long long>(size));
    process.Wait();
    return 1;
  }
  std::unique_ptr<SharedMemory> block =
      engine.platform.CreateSharedMemory(LinkMappingName(kCompilerBlockName, suffix), static_cast<size_t>(size));
  if (!block || block->size() < static_cast<size_t>(size)) {
    ShowLinkMessage(engine, kNoLinkText);
    return -1;
  }
  std::memset(block->data(), 0, static_cast<size_t>(size));
  StoreLinkField(c, kLinkBlockReady, 1);

  while (!process.Poll()) PollPause();

  engine.compilerLink.fileCount = count;
  if (count > 0 && size > 0) {
    std::atomic_thread_fence(std::memory_order_acquire);
    BuildCompilerFiles(engine, std::span<const uint8_t>(block->data(), static_cast<size_t>(size)), count);
  }
  return 0;
}

// The data folder the compiler left in the control block; the game folder
// when it left none.
void TakeDataFolder(Engine& engine, const uint8_t* c) {
  char folder[kLinkFolderCapacity + 1] = {};
  std::memcpy(folder, c + kLinkFolder, kLinkFolderCapacity);
  std::string dataFolder(folder, strnlen(folder, kLinkFolderCapacity));
  if (dataFolder.empty()) dataFolder = engine.process.gameFolder;
  if (dataFolder.back() != '/') dataFolder += '/';
  engine.process.dataFolder = dataFolder;
}

}  // namespace

std::string LinkSuffix(const Engine& engine) {
  // GCC 12 sees overlapping copies in this concatenation; there are none.
  KORVAS_GCC_IGNORE("-Wrestrict")
  return "." + std::to_string(CurrentProcessId()) + "." + std::to_string(reinterpret_cast<uintptr_t>(&engine));
  KORVAS_GCC_IGNORE_END
}

int LinkCompiler(Engine& engine) {
  std::string compiler = engine.process.gameFolder + kCompilerProgram;
  if (!IsReadableFile(compiler)) {
    engine.run.startupProblem = engine.process.gameFolder + " holds no title: neither a pack with the compiled scripts (" +
                            "zqbin/zqcfg.qbn) nor a script compiler (" + kCompilerProgram + ")";
    Trace(engine, "start-up: %s", engine.run.startupProblem.c_str());
    engine.errors.caption = kLicenceCaption;
    ReportErrorPlainNoArgs(engine, kErrorLicence, Fatal::kYes);
    return 1;
  }
  if (engine.process.gameFolder.size() >= kLinkFolderCapacity) {
    Trace(engine, "compiler link: the game folder path is longer than %zu bytes", kLinkFolderCapacity - 1);
    ShowLinkMessage(engine, kNoLinkText);
    return -1;
  }

  const std::string suffix = LinkSuffix(engine);
  std::unique_ptr<SharedMemory> control = OpenControlBlock(engine, suffix);
  if (!control) {
    ShowLinkMessage(engine, kNoLinkText);
    return -1;
  }
  uint8_t* c = control->data();

  ProcessOptions options;
  options.workingDirectory = engine.process.gameFolder;
  options.environment.emplace_back(kLinkSuffixVariable, suffix);
  std::unique_ptr<Process> process = engine.platform.StartProcess(compiler, {kCompilerArgument}, options);
  if (!process) {
    ShowLinkMessage(engine, kCannotStartText);
    return 1;
  }
  Trace(engine, "compiler link: started %s", compiler.c_str());

  if (!AwaitCompiler(engine, c, *process)) return 1;
  int32_t count = 0;
  int64_t size = 0;
  if (int taken = TakeCompiledFiles(engine, c, suffix, *process, count, size); taken != 0) return taken;
  TakeDataFolder(engine, c);

  int32_t result = LoadLinkField(c, kLinkResult);
  if (result != 1) {
    Trace(engine, "compiler link: the compiler reported failure (%d)", result);
    engine.files.compilerFiles.clear();
    return 1;
  }
  engine.compilerLink.linked = true;
  Trace(engine, "compiler link: %d files, %lld bytes", count, static_cast<long long>(size));
  // The data folder is not made the process's current folder: the engine
  // finds files through its own folders, so several engines can share a
  // process, and paths given on the command line keep their meaning.
  return 0;
}

}  // namespace korvas
