// Pack archives and the pack table.
//
// A released title ships its compiled scripts and resources in pack archives
// (`.qpf`, format in `formats/pack_format.h`). At start-up the engine finds
// every archive in the game folder and its sub-folder `pac` (or, when an
// archive is appended to the executable, that one alone), checks each header,
// reads every index and builds one table over all entries: name hash, archive
// number and the entry's place in its index. Update packs `update1.qpf` ..
// `update9.qpf` are registered last, in number order, and override entries of
// the same name that came before them; two ordinary packs may not share a name.
//
// The table keeps each archive's index bytes in memory, so a lookup hashes
// the name, binary-searches the table sorted by hash to the first equal hash
// and compares names without touching the disk; only reading an entry's bytes
// opens the archive (and closes it again: archives are never kept open).
// Duplicate detection runs once per build over the few hashes that occur more
// than once instead of comparing every pair; the outcome (which entry wins,
// which pairs are refused, which error) is that of the pairwise check in
// registration order.
//
// The appended archive: ELF files carry no resources, so the engine carries
// a marked 32-byte data block (`AppendedMarker`, its own section) whose length
// field the build patches with the executable's length after linking. When the
// executable on disk is longer than that and the bytes there start with
// "ZQER", an appended block follows: its archive is used before loose files,
// and its screen-saver data size is recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/appended_archive.h"
#include "formats/pack_format.h"

namespace korvas {

struct Engine;
struct FileLocation;

// The built length stored in this program's own marker.
uint32_t BuiltLength();

// --- the pack table ------------------------------------------------------------

// Zero bytes behind every index in memory, so that the table build reads an
// entry's length byte before it checks that the entry fits.
inline constexpr size_t kIndexPadding = 8;

struct PackArchive {
  std::string path;      // as messages name it: lower case, '\' separators (Shift-JIS)
  std::string diskPath;  // what is opened
  uint64_t base = 0;     // archive start in the file
  bool isUpdate = false;
  uint32_t entryCount = 0;  // from the header
  // The index bytes as read (not zero-filled first: they are read whole),
  // followed by kIndexPadding zero bytes.
  std::unique_ptr<uint8_t[]> indexBytes;
  size_t indexSize = 0;
  std::span<const uint8_t> index() const { return {indexBytes.get(), indexSize}; }
};

inline constexpr int kMaxPackArchives = 100;

struct PackTable {
  bool appendedMode = false;  // an archive is appended to the executable
  bool releaseMode = false;   // a pack holds the compiled configuration
  uint64_t appendedBase = 0;  // archive base inside the executable
  uint64_t screenSaverOffset = 0;  // screen-saver data inside the executable
  uint32_t screenSaverDataSize = 0;

  std::vector<PackArchive> archives;  // the pack list, by pack number
  // One element per index entry of all archives, sorted by hash.
  std::vector<uint32_t> hashes;
  std::vector<int32_t> packNumbers;
  std::vector<uint32_t> entryOffsets;  // of the entry in its archive's index
};

// What the appended-archive probe found.
enum class AppendedProbe : uint8_t {
  kNone,     // no appended archive: the archives on disk serve
  kFound,    // an appended archive (the pack table is in appended mode)
  kRefused,  // the marker's length is 0: start-up fails ("FS" shown)
};

// The appended-archive probe of start-up against this program's marker and
// executable.
AppendedProbe ProbeAppendedArchive(Engine& engine);
// The same against a given executable and built length (tests, the tool).
AppendedProbe ProbeAppendedArchiveAt(Engine& engine, const std::string& executable, uint32_t builtLength);

// Registers the archives, reads every index, removes or refuses duplicates
// and sorts the table. 0, or -1 after an error report.
int LoadPackTable(Engine& engine);
// The table part of that over the archives already registered and read:
// walks the indexes held in memory, sorts, runs the duplicate check.
int BuildPackTableFromIndexes(Engine& engine);

// The pack source of a file search: 2 found (location filled), 0 not found.
int FindPackEntry(const Engine& engine, std::string_view name, FileLocation& location);

// Reads a located pack entry: 0, -2 (damaged entry or unpack error) or -3
// (archive cannot be opened, bad compression code, out of memory); reported.
int ReadPackEntry(Engine& engine, const FileLocation& location, std::string_view name, std::vector<uint8_t>& data);

// Opens an archive of the table for reading.
bool OpenPackFile(const PackTable& table, int packNumber, FilePackSource& source);

}  // namespace korvas
