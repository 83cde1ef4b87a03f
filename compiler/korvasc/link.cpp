/*
 * Opens the engine's shared control block, whose mapping name carries an optional suffix from the
 * environment, and checks that both sides use the same script format. It then compiles the game
 * folder named in that block and reports the result, file count and total size, storing the
 * finished flag last, after the fields it announces. When there are files, it polls until the
 * engine marks the file block ready, opens that second mapping and writes each file into it as a
 * length-prefixed name followed by length-prefixed data.
 */
#include "link.h"
#include "base/format_version.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "compiler.h"
#include "platform/shared_memory.h"
#include "base/link_protocol.h"
#include "writers.h"

namespace korvasc {
namespace {

using namespace korvas;

// How long the compiler waits for the engine to create the file block.
constexpr int kBlockWaitPolls = 6000;  // 60 s at 10 ms

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

}  // namespace

int RunLinkCompiler(std::FILE* messages) {
  const char* suffixVariable = std::getenv(kLinkSuffixVariable);
  const std::string suffix = suffixVariable ? suffixVariable : "";
  std::unique_ptr<SharedMemory> control = OpenSharedMemory(LinkMappingName(kCompilerControlName, suffix));
  if (!control || control->size() < kLinkControlSize) {
    std::fprintf(messages, "korvasc: no engine is waiting for the compiler (run the engine, not ZQCom)\n");
    return 1;
  }
  uint8_t* c = control->data();
  if (LoadLinkField(c, kLinkVersion) != kFormatVersion) {
    std::fprintf(messages, "korvasc: the engine wants script format %d; this compiler writes %d\n",
                 LoadLinkField(c, kLinkVersion), kFormatVersion);
    StoreLinkField(c, kLinkResult, 0);
    StoreLinkField(c, kLinkFinished, 1);
    return 1;
  }
  char folder[kLinkFolderCapacity + 1] = {};
  std::memcpy(folder, c + kLinkFolder, kLinkFolderCapacity);
  // strnlen stops at the first zero byte or at the capacity, so a folder name that fills every
  // byte without a terminator still ends.
  std::string gameFolder(folder, strnlen(folder, kLinkFolderCapacity));

  Program program;
  Diagnostics diag(messages);
  bool ok = CompileFolder(gameFolder, program, diag);
  std::vector<CompiledFile> files;
  int64_t size = 0;
  if (ok) {
    files = WriteAll(program, KORVAS_SCRIPT_KEY);
    // Each file takes its two 4-byte lengths plus its name and data; a 10-byte name with 100 bytes
    // of data counts 118.
    for (const CompiledFile& f : files) size += 8 + static_cast<int64_t>(f.name.size() + f.data.size());
    if (size > kLinkMaxBlockSize) {
      std::fprintf(messages, "korvasc: the compiled files exceed the link's 1 GiB\n");
      ok = false;
      files.clear();
      size = 0;
    }
  } else {
    std::fprintf(messages, "korvasc: %d error(s); the title was not compiled\n", diag.errorCount());
  }
  StoreLinkField(c, kLinkResult, ok ? 1 : 0);
  StoreLinkField(c, kLinkFileCount, static_cast<int32_t>(files.size()));
  StoreLinkField(c, kLinkBlockSize, static_cast<int32_t>(size));
  StoreLinkField(c, kLinkFinished, 1);
  // With no files there is no block to fill; the exit status is 0 because the result field carries
  // the outcome.
  if (files.empty()) return 0;

  int polls = 0;
  while (LoadLinkField(c, kLinkBlockReady) != 1) {
    if (++polls > kBlockWaitPolls) {
      std::fprintf(messages, "korvasc: the engine never made room for the files\n");
      return 1;
    }
    Pause();
  }
  std::unique_ptr<SharedMemory> block = OpenSharedMemory(LinkMappingName(kCompilerBlockName, suffix));
  // The loop below writes exactly `size` bytes, so a smaller mapping is refused.
  if (!block || block->size() < static_cast<size_t>(size)) {
    std::fprintf(messages, "korvasc: cannot open the engine's file block\n");
    return 1;
  }
  uint8_t* out = block->data();
  for (const CompiledFile& f : files) {
    // Lengths go out as 4-byte int32 in host byte order.
    auto put = [&](int32_t v) {
      std::memcpy(out, &v, 4);
      out += 4;
    };
    put(static_cast<int32_t>(f.name.size()));
    std::memcpy(out, f.name.data(), f.name.size());
    out += f.name.size();
    put(static_cast<int32_t>(f.data.size()));
    if (!f.data.empty()) std::memcpy(out, f.data.data(), f.data.size());
    out += f.data.size();
  }
  std::atomic_thread_fence(std::memory_order_release);
  return 0;
}

}  // namespace korvasc
