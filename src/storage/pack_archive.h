// Pack archives and the pack table.
#pragma once

namespace korvas {

struct Engine;

struct PackTable {
  bool appendedMode = false;  // an archive is appended to the executable
  bool releaseMode = false;   // a pack holds the compiled configuration
};

// Not yet built: the appended-archive probe; 0 none, 1 found, -1 failed.
int ProbeAppendedArchive(Engine& engine);
// Not yet built: the pack-archive name-length table and the pack index.
int LoadPackTable(Engine& engine);

}  // namespace korvas
