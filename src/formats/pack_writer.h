// Writing pack archives and appended executables (the work behind
// `korvas-pack`, kept beside the reader so both speak one format).
//
// Every output is written to a temporary file beside its target and renamed
// over it only when complete: an interrupted or failed run leaves no half
// archive and no half executable.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/pack_format.h"

namespace korvas {

// Outcome of a tool operation: ok, or the reason in plain words.
struct ToolStatus {
  bool ok = true;
  std::string message;
  static ToolStatus Fail(std::string text) { return {false, std::move(text)}; }
};

enum class PackCompression : uint8_t {
  kStore,     // every entry stored as it is
  kCompress,  // zlib, except where it does not make the entry smaller
};

struct PackBuildOptions {
  PackCompression compression = PackCompression::kCompress;
  bool repair = false;  // write repair data behind every entry
  // Called after each file: files done, files in all, the entry name (UTF-8).
  std::function<void(size_t, size_t, std::string_view)> progress;
};

// The entry name for a path relative to the packed folder ('/' separated, as
// on disk): Shift-JIS, lower-case ASCII, '\' separators.
std::string PackEntryName(std::string_view relativeDiskPath);

// Packs every regular file under `folder` into the archive `out`.
ToolStatus CreatePackArchive(const std::string& out, const std::string& folder, const PackBuildOptions& options);

// Copies `engine` to `out` with `archive` appended behind it (and the
// optional screen-saver data), patching the copy's built length. An engine
// that already carries an appended archive loses it first.
ToolStatus AppendArchive(const std::string& engine, const std::string& archive, const std::string& out,
                         const std::string& screenSaverData = {});

// Writes an executable's own length into its marker (the build's last step).
ToolStatus StampExecutable(const std::string& executable);

// An archive opened for the tool: a `.qpf` file, or an executable with an
// archive appended.
struct OpenedArchive {
  FilePackSource source;
  PackHeader header;
  std::vector<uint8_t> index;
  std::vector<IndexEntryView> entries;
};
ToolStatus OpenArchive(const std::string& path, OpenedArchive& archive);

// Writes `bytes` to `path` through a temporary file and a rename.
ToolStatus WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, unsigned mode = 0644);

}  // namespace korvas
