/*
 * Finds and reads the engine's files from four places: memory banks, files held by the compiler,
 * loose files on disk, and pack archives. LocateResource normalises a name, tries extensions for
 * images and sounds, and asks LocateFile for each candidate. LocateFile checks banks, then
 * compiler files, then loose files and packs in the order set by packs.appendedMode. Loose lookups
 * go through LooseFileCache, which lists each folder once, keys its entries by their lower-cased
 * Shift-JIS names, and lists a folder again after a miss if the folder has changed.
 * ReadLocatedFile reads from whatever source was found, and PreloadToBank keeps copies in a bank
 * of bounded size.
 */
#include "storage/file_sources.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/file_types.h"
#include "base/sjis.h"
#include "base/text_codec.h"
#include "core/engine.h"
#include "platform/files.h"
#include "storage/pack_archive.h"

namespace korvas {
namespace {

// The extensions tried for a name without one, by the codes of the
// configured orders (index = code; empty: code skipped).
constexpr std::string_view kImageOrderExtensions[] = {"", ".png", ".bmp", ".jpg", ".gif", ".psb"};
// Indexed by the codes in config.soundOrder; index 0 is the empty string, so code 0 tries no
// extension.
constexpr std::string_view kSoundOrderExtensions[] = {"", ".ogg", ".wav"};
// A name that already ends in one of these is searched as given, with no extension added; for
// example, "a.PSB" matches without regard to case.
constexpr std::string_view kImageExtensions[] = {".bmp", ".png", ".jpg", ".gif", ".psb"};
constexpr std::string_view kSoundExtensions[] = {".wav", ".ogg"};

template <size_t N>
bool EndsWithAny(std::string_view text, const std::string_view (&suffixes)[N]) {
  return std::any_of(std::begin(suffixes), std::end(suffixes), [&](std::string_view s) { return SjisEndsWithNoCase(text, s); });
}

// True when the character at `i` is a single-byte `c` (never a trail byte).
bool IsSingle(std::string_view text, size_t i, char c) { return text[i] == c && SjisCharLength(text, i) == 1; }

// Returns 0 or -3. A short read returns -3 without a report, which is why ReadNamedFile reports
// any failure that left no report behind.
int ReadLooseFile(Engine& engine, const FileLocation& location, std::string_view name, std::vector<uint8_t>& data) {
  switch (ReadWholeFile(location.diskPath, data)) {
    case ReadResult::kOk:
      return 0;
    case ReadResult::kCannotOpen:
      ReportError(engine, kErrorFileRead, Fatal::kYes, name);
      return -3;
    case ReadResult::kOutOfMemory:
      ReportError(engine, kErrorFileReadMemory, Fatal::kYes, name);
      return -3;
    case ReadResult::kShortRead:
      return -3;
  }
  return -3;
}

// A failed allocation while copying becomes a read-memory report and -3; any other failure is not
// caught here.
int CopyHeldBytes(Engine& engine, const std::vector<uint8_t>& held, std::string_view name, std::vector<uint8_t>& data) {
  try {
    data = held;
  } catch (const std::bad_alloc&) {
    ReportError(engine, kErrorFileReadMemory, Fatal::kYes, name);
    return -3;
  }
  return 0;
}

}  // namespace

// --- names -------------------------------------------------------------------

int NormaliseName(Engine& engine, std::string& result, std::string_view name, std::string_view base, Spaces spaces) {
  // Returns -1 after a refused space, 1 when the result named a folder (it ended in "/", which is
  // removed), and 0 otherwise. A name with no single-byte '.', ':' or '/' is simply joined to
  // base; for example, "bg" under "img" gives "img/bg".
  result.clear();
  bool plain = true;
  for (size_t i = 0; i < name.size(); i += SjisCharLength(name, i)) {
    if (IsSingle(name, i, '.') || IsSingle(name, i, ':') || IsSingle(name, i, '/')) {
      plain = false;
      break;
    }
  }
  if (plain) {
    if (!base.empty()) {
      result.append(base);
      result += '/';
    }
    result.append(name);
    return 0;
  }

  std::string work;
  // A leading ":/" or ":" drops base, so the name is taken from the top; a leading "/" alone is
  // dropped but base is still added.
  if (name.starts_with(":/")) {
    work = name.substr(2);
  } else if (name.starts_with(':')) {
    work = name.substr(1);
  } else {
    if (!base.empty()) {
      work.append(base);
      work += '/';
    }
    work.append(name.starts_with('/') ? name.substr(1) : name);
  }
  // An empty working name gives an empty result and 0.
  if (work.empty()) return 0;

  // '/' and '.' are never trail bytes, so the result can be searched for them
  // from the back.
  std::string_view path = work;
  // Each component runs up to the next single-byte '/'; trail bytes that happen to equal '/' do
  // not split it.
  size_t i = 0;
  while (true) {
    size_t end = i;
    while (end < path.size() && !IsSingle(path, end, '/')) end += SjisCharLength(path, end);
    std::string_view component = path.substr(i, end - i);
    bool slash = end < path.size();
    if (spaces == Spaces::kRefused && component.find(' ') != std::string_view::npos) {
      ReportError(engine, kErrorSpaceInName, Fatal::kYes, work);
      result.clear();
      return -1;
    }
    // "." is skipped only when a separator follows it; a final "." or ".." is appended literally.
    if (slash && component == ".") {
    } else if (slash && component == "..") {
      // ".." removes the last component already kept: for "a/b/../c", "a/b/" becomes "a/b", then
      // "a/", and the result is "a/c". A ".." with nothing before it is dropped.
      if (!result.empty()) {
        result.pop_back();
        size_t cut = result.rfind('/');
        result.erase(cut == std::string::npos ? 0 : cut + 1);
      }
    } else {
      result.append(component);
      if (slash) result += '/';
    }
    if (!slash) break;
    i = end + 1;
  }
  if (!result.empty() && result.back() == '/') {
    result.pop_back();
    return 1;
  }
  return 0;
}

// --- loose files ---------------------------------------------------------------

bool LooseFileCache::List(const std::string& diskPath, Folder& folder) {
  // The folder is marked listed before ListFolder runs, so a failed listing leaves an empty key
  // map, and MatchesIn lists it again only after a miss on a changed folder.
  folder.listed = true;
  folder.byKey.clear();
  folder.listedAt = Now();
  folder.modified = InspectPath(diskPath).modified;
  std::vector<std::string> names;
  if (!ListFolder(diskPath, names)) return false;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string sjis = DiskNameToSjis(name);
    std::string key = SjisLowerAsciiCopy(sjis);
    // Each disk name is keyed by its lower-cased Shift-JIS form, and also by its lower-cased raw
    // bytes when those differ, so either spelling finds it. Sorting beforehand puts each key's
    // names in byte order.
    folder.byKey[key].push_back(name);
    if (sjis != name) {
      std::string rawKey = SjisLowerAsciiCopy(name);
      if (rawKey != key) folder.byKey[rawKey].push_back(name);
    }
  }
  return true;
}

std::vector<std::string> LooseFileCache::MatchesIn(const std::string& folderPath, std::string_view component,
                                                   bool wantFolder) {
  // operator[] creates an empty, unlisted entry on first use.
  Folder& folder = folders_[folderPath];
  if (!folder.listed) List(folderPath, folder);
  std::string key = SjisLowerAsciiCopy(component);
  std::vector<std::string> paths;
  // The second attempt only happens after the folder has been listed again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto it = folder.byKey.find(key);
    if (it != folder.byKey.end()) {
      // The name exactly as asked for comes before other spellings.
      std::vector<std::string> candidates = it->second;
      // stable_partition keeps the byte order within both groups.
      std::stable_partition(candidates.begin(), candidates.end(),
                            [&](const std::string& n) { return n == component || DiskNameToSjis(n) == component; });
      for (const std::string& candidate : candidates) {
        std::string path = folderPath + candidate;
        // Only entries of the wanted kind count: folders for inner components, files for the last.
        if (InspectPath(path).kind == (wantFolder ? PathKind::kFolder : PathKind::kFile)) {
          paths.push_back(std::move(path));
        }
      }
    }
    if (!paths.empty() || attempt == 1) break;
    // A miss reads the listing again when the folder changed since, or
    // changed so shortly before the listing that its time stamp cannot tell.
    const PathInfo info = InspectPath(folderPath);
    // A folder that has vanished is not listed again; the miss stands.
    if (info.kind == PathKind::kMissing) break;
    // Whole seconds are compared: a folder listed at 100 and modified at 99 gives 1, which is
    // under 2, so it is listed again even when its time stamp is unchanged.
    bool changed = info.modified != folder.modified || folder.listedAt.seconds - info.modified.seconds < 2;
    if (!changed) break;
    List(folderPath, folder);
  }
  return paths;
}

// Folders whose names differ only in case (BG/ and bg/) are searched one
// after the other, the spelling asked for first.
std::string LooseFileCache::ResolveFrom(const std::string& folder, std::string_view name, size_t i) {
  // Components are split at single-byte '\' or '/'. Inner components match folders, and every
  // matching folder is tried in turn, recursing into each, until the last component is found as a
  // file. An empty result means nothing was found.
  while (i < name.size()) {
    size_t end = i;
    while (end < name.size() && !IsSingle(name, end, '\\') && !IsSingle(name, end, '/')) {
      end += SjisCharLength(name, end);
    }
    std::string_view component = name.substr(i, end - i);
    bool last = end >= name.size();
    if (!component.empty() && component != ".") {
      std::vector<std::string> paths = MatchesIn(folder, component, !last);
      if (last) return paths.empty() ? std::string() : paths.front();
      for (const std::string& path : paths) {
        std::string found = ResolveFrom(path + "/", name, end + 1);
        if (!found.empty()) return found;
      }
      return {};
    }
    // A name ending in a separator or "." finds nothing, because its last component is not a file
    // name.
    if (last) return {};
    i = end + 1;
  }
  return {};
}

std::string LooseFileCache::Resolve(const std::string& root, std::string_view name) {
  // The lock is taken once here, around the whole recursive walk; ResolveFrom and MatchesIn take
  // none of their own.
  std::lock_guard guard(lock_);
  return ResolveFrom(root, name, 0);
}

// --- searching -----------------------------------------------------------------

FileSearch LocateFile(Engine& engine, std::string_view name, FileLocation& location, bool wantType) {
  // Banks are searched first, lowest bank and earliest slot first, then compiler files; names
  // compare without regard to ASCII case.
  FileSources& files = engine.files;
  for (int b = 0; b < kMemoryBanks; ++b) {
    const auto& bank = files.banks[b];
    for (size_t slot = 0; slot < bank.size(); ++slot) {
      if (!SjisEqualsNoCase(bank[slot].name, name)) continue;
      location = FileLocation{};
      location.source = FileSource::kBank;
      location.bank = b;
      location.bankSlot = static_cast<int32_t>(slot);
      location.type = bank[slot].type;
      return FileSearch::kFound;
    }
  }
  for (size_t i = 0; i < files.compilerFiles.size(); ++i) {
    if (!SjisEqualsNoCase(files.compilerFiles[i].name, name)) continue;
    location = FileLocation{};
    location.source = FileSource::kCompiler;
    location.compilerFile = static_cast<int32_t>(i);
    // The type is only worked out from the name when the caller asks for it.
    location.type = wantType ? FileTypeOf(name) : 0;
    return FileSearch::kFound;
  }
  auto loose = [&]() {
    // A name that still starts with a separator is a path from the root.
    const bool fromRoot = !name.empty() && (name.front() == '\\' || name.front() == '/');
    // The first character is dropped and the rest is resolved from "/"; any other name is resolved
    // under the game folder.
    std::string path = fromRoot ? files.loose.Resolve("/", name.substr(1)) : files.loose.Resolve(engine.process.gameFolder, name);
    if (path.empty()) return false;
    location = FileLocation{};
    location.source = FileSource::kLoose;
    location.diskPath = std::move(path);
    location.type = wantType ? FileTypeOf(name) : 0;
    return true;
  };
  auto pack = [&]() { return FindPackEntry(engine, name, location) != 0; };
  // "||" stops at the first source that finds the name, so appendedMode decides whether packs
  // shadow loose files or the other way round.
  const bool found = engine.packs.appendedMode ? pack() || loose() : loose() || pack();
  return found ? FileSearch::kFound : FileSearch::kNotFound;
}

int LocateResource(Engine& engine, std::string_view name, ResourceKind kind, FileLocation& location,
                   std::string& foundName) {
  // Backslashes become "/" so that NormaliseName can read the name, and the result is lower-cased
  // with "\" again, the form that banks and compiler files are compared in. Returns -1 on a bad
  // name, 0 when found, and 1 when not found.
  std::string copy(name);
  SjisReplaceByte(copy, '\\', '/');
  std::string normalised;
  if (NormaliseName(engine, normalised, copy, {}, Spaces::kAllowed) < 0) return -1;
  SjisLowerAscii(normalised);
  SjisReplaceByte(normalised, '/', '\\');

  auto search = [&](const std::string& candidate) {
    if (LocateFile(engine, candidate, location, true) == FileSearch::kNotFound) return 1;
    foundName = candidate;
    return 0;
  };
  // Without a known extension, the configured order is tried: with imageOrder {1, 2}, "bg\title"
  // tries "bg\title.png" and then "bg\title.bmp". Codes that are 0 or out of range are skipped.
  auto inferred = [&](auto const& known, auto const& byCode, auto const& order) {
    if (EndsWithAny(normalised, known)) return search(normalised);
    for (uint8_t code : order) {
      if (code == 0 || code >= std::size(byCode)) continue;
      int r = search(normalised + std::string(byCode[code]));
      // search returns only 0 or 1, so this stops at the first candidate found.
      if (r != 1) return r;
    }
    return 1;
  };
  auto find = [&]() {
    switch (kind) {
      case ResourceKind::kImage:
        return inferred(kImageExtensions, kImageOrderExtensions, engine.config.imageOrder);
      case ResourceKind::kSound:
        return inferred(kSoundExtensions, kSoundOrderExtensions, engine.config.soundOrder);
      case ResourceKind::kExact:
        return search(normalised);
    }
    return 1;
  };
  const int found = find();
  // Names lose a leading separator and are looked for under the game folder
  // first, as titles made elsewhere expect; a name from the root (a save
  // folder's file, a path the player chose) is then looked for from there.
  if (found != 1 || copy.empty() || copy.front() != '/') return found;
  // Only names that began with a separator are searched a second time, from the root, and only
  // after a miss under the game folder.
  normalised.insert(0, 1, '\\');
  return find();
}

// --- reading -------------------------------------------------------------------

int ReadLocatedFile(Engine& engine, const FileLocation& location, std::string_view name, std::vector<uint8_t>& data) {
  // data is cleared first, so a source that is out of range or none leaves it empty.
  data.clear();
  FileSources& files = engine.files;
  switch (location.source) {
    case FileSource::kLoose:
      return ReadLooseFile(engine, location, name, data);
    case FileSource::kPack:
      return ReadPackEntry(engine, location, name, data);
    case FileSource::kCompiler:
      // A compiler or bank index out of range returns -1 without a report; ReadNamedFile then adds
      // its own read report.
      if (location.compilerFile < 0 || static_cast<size_t>(location.compilerFile) >= files.compilerFiles.size()) {
        return -1;
      }
      return CopyHeldBytes(engine, files.compilerFiles[location.compilerFile].data, name, data);
    case FileSource::kBank:
      if (location.bank < 0 || location.bank >= kMemoryBanks || location.bankSlot < 0 ||
          static_cast<size_t>(location.bankSlot) >= files.banks[location.bank].size()) {
        return -1;
      }
      return CopyHeldBytes(engine, files.banks[location.bank][location.bankSlot].data, name, data);
    case FileSource::kNone:
      return -1;
  }
  return -1;
}

int ReadNamedFile(Engine& engine, std::string_view name, std::vector<uint8_t>& data) {
  FileLocation location;
  if (LocateFile(engine, name, location) == FileSearch::kNotFound) {
    ReportErrorPlain(engine, kErrorFileMissing, Fatal::kYes, name);
    return -1;
  }
  // The report count tells whether the reader has already reported the failure.
  int reports = engine.errors.reportCount;
  if (ReadLocatedFile(engine, location, name, data) != 0) {
    // The readers report their own failures; a silent one (a short read)
    // still needs its number.
    if (engine.errors.reportCount == reports) ReportErrorPlain(engine, kErrorFileRead, Fatal::kYes, name);
    return -1;
  }
  return 0;
}

// bank counts from 0. A missing file is not an error: it returns 0 and loads nothing.
int PreloadToBank(Engine& engine, int bank, std::string_view name, ResourceKind kind) {
  if (bank < 0 || bank >= kMemoryBanks) return -1;
  FileLocation location;
  std::string foundName;
  int r = LocateResource(engine, name, kind, location, foundName);
  if (r < 0) return -1;
  if (r == 1) return 0;
  auto& entries = engine.files.banks[bank];
  // A file already in this bank is moved to the end as the newest entry, without being read again;
  // a copy in another bank is read into this one.
  if (location.source == FileSource::kBank && location.bank == bank) {
    MemoryBankEntry entry = std::move(entries[location.bankSlot]);
    entries.erase(entries.begin() + location.bankSlot);
    entries.push_back(std::move(entry));
    return 0;
  }
  MemoryBankEntry entry;
  if (ReadLocatedFile(engine, location, foundName, entry.data) != 0) return -1;
  entry.name = std::move(foundName);
  entry.type = location.type;
  // A full bank drops its oldest entry, the one at the front, to make room.
  if (entries.size() >= kMemoryBankCapacity) entries.pop_front();
  entries.push_back(std::move(entry));
  return 0;
}

}  // namespace korvas
