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

// Which files and folders `create` leaves out: glob patterns over a path
// inside the packed folder ('/' separated, as on disk; '\' in a pattern is
// taken as '/'), ASCII letters compared without regard to case.
//   *     any run of characters within one path component
//   ?     one character (not '/')
//   **    any run of characters, '/' included
// A pattern without '/' (but for a trailing one) is matched against the name
// of every file and folder at any depth (`*.kvs`, `save`); one with a '/' is
// matched against the whole path from the packed folder (`bg/old/*`; a
// leading '/' only anchors: `/save` is the folder `save` at the top). A
// pattern ending in '/' matches folders only. A folder that matches is left
// out with everything in it.
class PackExclusions {
 public:
  void Add(std::string_view pattern);
  // The pattern (as given) that leaves out `relativePath`, or null.
  const std::string* Match(std::string_view relativePath, bool isFolder) const;

 private:
  struct Rule {
    std::string given;
    std::string glob;  // lower case, '/' separators, no leading or trailing '/'
    bool wholePath = false;
    bool foldersOnly = false;
  };
  std::vector<Rule> rules_;
};

// What `create` leaves out unless told otherwise: what the engine never
// reads from a pack. Other archives (it reads archives from disk only), the
// save folder, the development compiler (`system/`), the script compiler's
// sources and its record of written files, and the settings files the
// engine reads from the game folder before any archive is open.
inline constexpr const char* kDefaultPackExclusions[] = {
    "*.qpf", "/save/", "/system/", "*.kvs", "/title.cfg", "/errors.txt", "korvasc.manifest", "/zqcfg.dat", "/zqsfs.dat",
};

// Symbolic links in the packed folder. An entry is always named by the
// link's own path, holding its target's bytes; a link that leads out of
// the folder is skipped unless `kFollow`.
enum class OutsideLinks : uint8_t { kSkip, kFollow };

// A file or folder `create` did not pack, and why (`warning` when the user
// should hear of it even without asking: skipped links and odd files).
struct PackLeftOut {
  std::string path;  // inside the packed folder, '/' separated; folders end in '/'
  std::string reason;
  bool warning = false;
};

struct PackBuildOptions {
  PackCompression compression = PackCompression::kCompress;
  bool repair = false;  // write repair data behind every entry
  PackExclusions exclusions;
  OutsideLinks outsideLinks = OutsideLinks::kSkip;
  // Called after each file: files done, files in all, the entry name (UTF-8).
  std::function<void(size_t, size_t, std::string_view)> progress;
  // Called for each file or folder left out (the archive being written is
  // always left out).
  std::function<void(const PackLeftOut&)> leftOut;
};

// What went into an archive, in index order.
struct PackedEntry {
  std::string name;  // UTF-8
  uint32_t size = 0;
  uint32_t storedSize = 0;
};
struct PackSummary {
  std::vector<PackedEntry> entries;
  uint64_t bytes = 0;
  uint64_t storedBytes = 0;
  size_t leftOut = 0;
};

// The entry name for a path relative to the packed folder ('/' separated, as
// on disk): Shift-JIS, lower-case ASCII, '\' separators.
std::string PackEntryName(std::string_view relativeDiskPath);

// Packs every regular file under `folder` into the archive `out`, but for
// those `options` leaves out.
ToolStatus CreatePackArchive(const std::string& out, const std::string& folder, const PackBuildOptions& options,
                             PackSummary* summary = nullptr);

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
