// The engine's side of the compiler link in development mode (the protocol
// is drawn in base/link_protocol.h): it creates the control block, starts
// the title's compiler, waits for it and takes the compiled files it hands
// over as the compiler-supplied file source. The same exchange compiles the
// title again when live reload (devmode/live_reload.h) sees a saved script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/link_protocol.h"
#include "devmode/live_reload.h"
#include "storage/file_sources.h"

namespace korvas {

struct Engine;

// The suffix an engine names its mappings with.
std::string LinkSuffix(const Engine& engine);

struct CompilerLink {
  bool linked = false;     // the compiler ran and handed over its files
  int32_t fileCount = 0;   // as announced
  LiveReload reload;       // watching the sources while the title runs
};

// Start-up shows a failure of the link in a message box; a reload tells it
// on stderr and in the trace, and the title runs on.
enum class LinkUse : uint8_t { kStartup, kReload };

enum class LinkOutcome : uint8_t {
  kLinked,      // the compiler succeeded and handed over its files
  kEndQuietly,  // the compiler failed (its messages are on stderr) or ended early
  kFailed,      // the link itself failed (said as `LinkUse` says)
};

// What one exchange handed over.
struct LinkHandover {
  std::vector<CompilerFile> files;
  std::string dataFolder;  // ends in '/'
  int32_t announced = 0;
};

// One exchange with the game folder's compiler.
LinkOutcome RunCompilerLink(Engine& engine, LinkUse use, LinkHandover& out);

// 0 success, 1 end start-up quietly, -1 failure (message shown).
int LinkCompiler(Engine& engine);

}  // namespace korvas
