#include "devmode/compiler_link.h"

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>

#include "base/format_version.h"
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

// At start-up a failure of the link is a message box; during a reload the
// title keeps running, so it is one line on stderr and in the trace.
void ShowLinkMessage(Engine& engine, LinkUse use, const char* text) {
  if (use == LinkUse::kReload) {
    std::fprintf(stderr, "korvas: live reload: the compiler link failed: %s\n", text);
    Trace(engine, "live reload: the compiler link failed: %s", text);
    return;
  }
  MessageBoxDesc box;
  box.caption = engine.errors.caption;
  box.text = text;
  box.icon = MessageBoxIcon::kError;
  engine.platform.ShowMessageBox(box);
}

// Walks the records of the file block into private copies; stops at the
// first record that would run past the block.
void BuildCompilerFiles(Engine& engine, std::span<const uint8_t> block, int32_t announced,
                        std::vector<CompilerFile>& files) {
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
    files.push_back(CompilerFile{std::move(name), std::vector<uint8_t>(data, data + dataLength)});
    at += static_cast<size_t>(dataLength);
  }
  if (static_cast<int32_t>(files.size()) != announced) {
    Trace(engine, "compiler link: %d of %d announced files were complete", static_cast<int>(files.size()),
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
int TakeCompiledFiles(Engine& engine, LinkUse use, uint8_t* c, const std::string& suffix, Process& process,
                      int32_t& count, int64_t& size, std::vector<CompilerFile>& files) {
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
    ShowLinkMessage(engine, use, kNoLinkText);
    return -1;
  }
  std::memset(block->data(), 0, static_cast<size_t>(size));
  StoreLinkField(c, kLinkBlockReady, 1);

  while (!process.Poll()) PollPause();

  if (count > 0 && size > 0) {
    std::atomic_thread_fence(std::memory_order_acquire);
    BuildCompilerFiles(engine, std::span<const uint8_t>(block->data(), static_cast<size_t>(size)), count, files);
  }
  return 0;
}

// The data folder the compiler left in the control block; the game folder
// when it left none.
std::string DataFolderOf(Engine& engine, const uint8_t* c) {
  char folder[kLinkFolderCapacity + 1] = {};
  std::memcpy(folder, c + kLinkFolder, kLinkFolderCapacity);
  std::string dataFolder(folder, strnlen(folder, kLinkFolderCapacity));
  if (dataFolder.empty()) dataFolder = engine.process.gameFolder;
  if (dataFolder.back() != '/') dataFolder += '/';
  return dataFolder;
}

}  // namespace

std::string LinkSuffix(const Engine& engine) {
  return "." + std::to_string(CurrentProcessId()) + "." + std::to_string(reinterpret_cast<uintptr_t>(&engine));
}

LinkOutcome RunCompilerLink(Engine& engine, LinkUse use, LinkHandover& out) {
  std::string compiler = engine.process.gameFolder + kCompilerProgram;
  if (!IsReadableFile(compiler)) {
    if (use == LinkUse::kReload) {
      ShowLinkMessage(engine, use, "the game folder has no script compiler any more");
      return LinkOutcome::kFailed;
    }
    engine.run.startupProblem = engine.process.gameFolder + " holds no title: neither a pack with the compiled scripts (" +
                            "zqbin/zqcfg.qbn) nor a script compiler (" + kCompilerProgram + ")";
    Trace(engine, "start-up: %s", engine.run.startupProblem.c_str());
    engine.errors.caption = kLicenceCaption;
    ReportErrorPlainNoArgs(engine, kErrorLicence, Fatal::kYes);
    return LinkOutcome::kEndQuietly;
  }
  if (engine.process.gameFolder.size() >= kLinkFolderCapacity) {
    Trace(engine, "compiler link: the game folder path is longer than %zu bytes", kLinkFolderCapacity - 1);
    ShowLinkMessage(engine, use, kNoLinkText);
    return LinkOutcome::kFailed;
  }

  const std::string suffix = LinkSuffix(engine);
  std::unique_ptr<SharedMemory> control = OpenControlBlock(engine, suffix);
  if (!control) {
    ShowLinkMessage(engine, use, kNoLinkText);
    return LinkOutcome::kFailed;
  }
  uint8_t* c = control->data();

  ProcessOptions options;
  options.workingDirectory = engine.process.gameFolder;
  options.environment.emplace_back(kLinkSuffixVariable, suffix);
  std::unique_ptr<Process> process = engine.platform.StartProcess(compiler, {kCompilerArgument}, options);
  if (!process) {
    ShowLinkMessage(engine, use, kCannotStartText);
    return LinkOutcome::kEndQuietly;
  }
  Trace(engine, "compiler link: started %s", compiler.c_str());

  if (!AwaitCompiler(engine, c, *process)) return LinkOutcome::kEndQuietly;
  int64_t size = 0;
  int taken = TakeCompiledFiles(engine, use, c, suffix, *process, out.announced, size, out.files);
  if (taken != 0) return taken < 0 ? LinkOutcome::kFailed : LinkOutcome::kEndQuietly;
  out.dataFolder = DataFolderOf(engine, c);

  int32_t result = LoadLinkField(c, kLinkResult);
  if (result != 1) {
    Trace(engine, "compiler link: the compiler reported failure (%d)", result);
    out.files.clear();
    return LinkOutcome::kEndQuietly;
  }
  Trace(engine, "compiler link: %d files, %lld bytes", out.announced, static_cast<long long>(size));
  return LinkOutcome::kLinked;
}

int LinkCompiler(Engine& engine) {
  LinkHandover handover;
  switch (RunCompilerLink(engine, LinkUse::kStartup, handover)) {
    case LinkOutcome::kLinked:
      break;
    case LinkOutcome::kEndQuietly:
      return 1;
    case LinkOutcome::kFailed:
      return -1;
  }
  engine.compilerLink.fileCount = handover.announced;
  engine.files.compilerFiles = std::move(handover.files);
  engine.process.dataFolder = handover.dataFolder;
  engine.compilerLink.linked = true;
  // The data folder is not made the process's current folder: the engine
  // finds files through its own folders, so several engines can share a
  // process, and paths given on the command line keep their meaning.
  return 0;
}

}  // namespace korvas
