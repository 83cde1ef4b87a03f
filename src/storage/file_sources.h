// File sources: where a named file comes from.
//
// Every file the engine opens by a script-given name (images, sounds, text
// tables, compiled `.qbn` files) is searched in four sources, first hit wins:
//
//   4 memory banks     files a script preloaded (four banks of 512, oldest first)
//   3 compiler files   handed over by the script compiler in development mode
//   1 loose files      in the game folder
//   2 pack archives    the pack table (storage/pack_archive.h)
//
// in that order, except that an archive appended to the executable is searched
// before loose files. Names inside the engine are Shift-JIS byte strings with
// '\' separators and lower-case ASCII letters (`LocateResource` makes them so);
// a lead byte and its trail byte always travel together, so a trail byte 0x5C
// is never a separator and a trail byte 0x61-0x7A is never a letter.
//
// Loose files live on a case-sensitive file system here, while titles are made
// where case does not matter: a loose name is resolved component by component
// without regard to ASCII case, against one cached listing per folder (names on
// disk stored either as UTF-8 or as raw Shift-JIS). A listing is read again when
// a lookup misses and the folder may have changed since it was read.
//
// `NormaliseName` also serves the object trees: it turns a script-given path
// ("a/b/../c", ":/x", "/x") into a clean one.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/file_types.h"
#include "platform/files.h"

namespace korvas {

struct Engine;

enum class FileSource : int8_t { kNone = 0, kLoose = 1, kPack = 2, kCompiler = 3, kBank = 4 };

struct FileLocation {
  FileSource source = FileSource::kNone;
  uint8_t type = 0;  // FileType code
  int32_t packEntry = -1;
  int32_t packNumber = -1;
  uint64_t entryPosition = 0;  // behind the entry's type byte (packs)
  int32_t compilerFile = -1;
  int32_t bank = -1, bankSlot = -1;
  std::string diskPath;  // loose files: the path on disk
};

struct MemoryBankEntry {
  std::string name;  // normalised, with extension
  uint8_t type = 0;
  std::vector<uint8_t> data;
};

struct CompilerFile {
  std::string name;
  std::vector<uint8_t> data;
};

inline constexpr int kMemoryBanks = 4;
inline constexpr size_t kMemoryBankCapacity = 512;

// The cached listings of loose-file folders.
class LooseFileCache {
 public:
  // The disk path of the regular file `name` ('\' or '/' separated,
  // Shift-JIS) under `root` (ends in '/'); empty when there is none.
  std::string Resolve(const std::string& root, std::string_view name);

 private:
  struct Folder {
    bool listed = false;
    FileTime modified;
    FileTime listedAt;
    // Lower-cased Shift-JIS name -> disk names (the exact form first).
    std::unordered_map<std::string, std::vector<std::string>> byKey;
  };
  bool List(const std::string& diskPath, Folder& folder);
  // Disk paths of the entries of a folder named `component` whatever its
  // ASCII case, of the kind asked for.
  std::vector<std::string> MatchesIn(const std::string& folderPath, std::string_view component, bool wantFolder);
  std::string ResolveFrom(const std::string& folder, std::string_view name, size_t from);

  std::mutex lock_;  // the sound thread searches files too
  std::unordered_map<std::string, Folder> folders_;
};

struct FileSources {
  std::array<std::deque<MemoryBankEntry>, kMemoryBanks> banks;
  std::vector<CompilerFile> compilerFiles;  // filled by the compiler link
  LooseFileCache loose;
};

enum class Spaces : uint8_t { kRefused, kAllowed };

// Normalises a file name or object path. 1 when the result names a folder
// (the name ended in '/'), 0 otherwise, -1 on error (reported: 100242).
int NormaliseName(Engine& engine, std::string& result, std::string_view name, std::string_view base = {},
                  Spaces spaces = Spaces::kRefused);

// Whether a search found the file; `location.source` says where. (Searching
// opens no archive: a pack that cannot be opened fails the read.)
enum class FileSearch : uint8_t { kNotFound, kFound };

// Searches the sources for a file; the name must already be normalised.
FileSearch LocateFile(Engine& engine, std::string_view name, FileLocation& location, bool wantType = false);

enum class ResourceKind : int { kImage = 0, kSound = 1, kExact = 9 };

// Normalises the name and searches it, inferring a missing extension for
// images and sounds from the configured orders. 0 found (`foundName` holds
// the normalised name with the extension that matched), 1 not found, -1 error.
int LocateResource(Engine& engine, std::string_view name, ResourceKind kind, FileLocation& location,
                   std::string& foundName);

// Reads a located file whole; 0, or negative on failure (reported, except a
// short read of a loose file).
int ReadLocatedFile(Engine& engine, const FileLocation& location, std::string_view name, std::vector<uint8_t>& data);

// Locates and reads a compiled or data file by exact name, reporting
// 104060 / 901040 / 104010 as the loaders do. 0 on success.
int ReadNamedFile(Engine& engine, std::string_view name, std::vector<uint8_t>& data);

// Preloads an image or sound into memory bank 0..3. 0 done (or not found),
// -1 on error (reported).
int PreloadToBank(Engine& engine, int bank, std::string_view name, ResourceKind kind);

}  // namespace korvas
