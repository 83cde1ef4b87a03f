#include "storage/pack_archive.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "core/engine.h"
#include "core/hash.h"
#include "core/sjis.h"
#include "core/text_codec.h"

namespace korvas {
namespace {

// The marker lives in a section of its own so that no linker drops it, and is
// read through volatile so that no compiler folds its length into the code.
__attribute__((section(".korvas_marker"), used)) const volatile AppendedMarker kAppendedMarker = {
    {'K', 'O', 'R', 'V', 'A', 'S', '\x01', 'A', 'P', 'P', 'E', 'N', 'D', 'E', 'D', '\x02'},
    kMarkerNotStamped,
    {0, 0, 0},
};

constexpr int kMaxSearchFolders = 1000;
constexpr int kMaxSearchDepth = 32;
constexpr std::string_view kConfigurationName = "zqbin\\zqcfg.qbn";


bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && SjisEqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// 1..9 for "update1" .. "update9" (any case), else 0.
int UpdateSlot(std::string_view stem) {
  if (stem.size() != 7 || !SjisEqualsNoCase(stem.substr(0, 6), "update")) return 0;
  return stem[6] >= '1' && stem[6] <= '9' ? stem[6] - '0' : 0;
}

struct Candidate {
  std::string path;      // shown path (Shift-JIS, lower case, '\')
  std::string diskPath;  // opened path
};

// The archives under construction, with the running entry total.
struct Registration {
  Engine& engine;
  PackTable& table;
  std::vector<uint32_t> counts;
  int64_t total = 0;
};

int RegisterArchive(Registration& reg, Candidate candidate, uint64_t base, bool isUpdate) {
  Engine& engine = reg.engine;
  FilePackSource source;
  if (!source.Open(candidate.diskPath, base)) {
    ReportErrorPlain(engine, 901040, Fatal::kYes, candidate.path);
    return -1;
  }
  uint8_t head[16] = {};
  size_t have = std::min<uint64_t>(sizeof head, source.Size());
  source.ReadAt(0, head, have);
  PackHeader header;
  switch (ParsePackHeader(std::span<const uint8_t>(head, have), header)) {
    case HeaderStatus::kOk:
      break;
    case HeaderStatus::kNotPack:
      Trace(engine, "pack: %s is no pack archive, skipped", SjisToUtf8(candidate.path).c_str());
      return 0;
    case HeaderStatus::kTooOld:
    case HeaderStatus::kTruncated:
    case HeaderStatus::kBadCounts:
      ReportErrorPlain(engine, 104120, Fatal::kYes, candidate.path);
      return -1;
  }
  reg.total += header.entryCount;
  if (reg.total > kMaxPackEntries) {
    ReportErrorPlain(engine, 104140, Fatal::kYes, kMaxPackEntries);
    return -1;
  }
  if (static_cast<int>(reg.table.archives.size()) >= kMaxPackArchives) {
    ReportErrorPlain(engine, 104130, Fatal::kYes, kMaxPackArchives);
    return -1;
  }
  PackArchive archive;
  archive.path = std::move(candidate.path);
  archive.diskPath = std::move(candidate.diskPath);
  archive.base = base;
  archive.isUpdate = isUpdate;
  reg.table.archives.push_back(std::move(archive));
  reg.counts.push_back(header.entryCount);
  return 0;
}

struct SearchFolder {
  std::string diskPath;  // ends in '/'
  std::string shownPath; // empty for the game folder itself
  int depth;
};

// The folder search: the game folder and its sub-folder `pac`, breadth
// first. Directory entries are taken in byte order of their names, so the
// pack numbers do not depend on the file system's listing order.
int SearchArchives(Registration& reg) {
  Engine& engine = reg.engine;
  std::vector<SearchFolder> folders{{engine.gameFolder, "", 1}};
  Candidate updates[10];
  for (size_t f = 0; f < folders.size(); ++f) {
    SearchFolder folder = folders[f];
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.diskPath.c_str())) {
      while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string diskPath = folder.diskPath + name;
      struct stat st{};
      if (stat(diskPath.c_str(), &st) != 0) continue;
      std::string sjisName = DiskNameToSjis(name);
      std::string shown = folder.shownPath.empty() ? sjisName : folder.shownPath + "\\" + sjisName;
      SjisLowerAscii(shown);
      if (S_ISDIR(st.st_mode)) {
        if (folder.depth > 1 || !SjisEqualsNoCase(sjisName, "pac")) continue;
        if (static_cast<int>(folders.size()) >= kMaxSearchFolders) {
          ReportErrorPlainNoArgs(engine, 104110, Fatal::kYes);
          return -1;
        }
        if (folder.depth >= kMaxSearchDepth) {
          ReportErrorPlainNoArgs(engine, 104111, Fatal::kYes);
          return -1;
        }
        folders.push_back({diskPath + "/", shown, folder.depth + 1});
      } else if (S_ISREG(st.st_mode) && sjisName.size() >= 4 && EndsWithNoCase(sjisName, ".qpf")) {
        Candidate candidate{shown, diskPath};
        if (int slot = UpdateSlot(std::string_view(sjisName).substr(0, sjisName.size() - 4))) {
          updates[slot] = std::move(candidate);
        } else if (RegisterArchive(reg, std::move(candidate), 0, false) != 0) {
          return -1;
        }
      }
    }
  }
  for (int slot = 1; slot <= 9; ++slot) {
    if (updates[slot].diskPath.empty()) continue;
    if (RegisterArchive(reg, std::move(updates[slot]), 0, true) != 0) return -1;
  }
  return 0;
}

// The three table arrays.
struct TableArrays {
  std::vector<uint32_t> hashes;
  std::vector<int32_t> packNumbers;
  std::vector<uint32_t> entryOffsets;
};

// Sorts the table by hash, entries of equal hash staying in registration
// order: (hash, entry) pairs through three 11-bit counting passes, then the
// arrays gathered in that order.
TableArrays SortByHash(const PackTable& table) {
  const size_t n = table.hashes.size();
  std::vector<uint64_t> keys(n), spare(n);
  for (size_t i = 0; i < n; ++i) keys[i] = static_cast<uint64_t>(table.hashes[i]) << 32 | i;
  constexpr int kBits = 11;
  constexpr size_t kBuckets = size_t{1} << kBits;
  for (int shift = 32; shift < 64; shift += kBits) {
    uint32_t counts[kBuckets + 1] = {};
    for (uint64_t k : keys) ++counts[((k >> shift) & (kBuckets - 1)) + 1];
    for (size_t b = 0; b < kBuckets; ++b) counts[b + 1] += counts[b];
    for (uint64_t k : keys) spare[counts[(k >> shift) & (kBuckets - 1)]++] = k;
    keys.swap(spare);
  }
  TableArrays out;
  out.hashes.resize(n);
  out.packNumbers.resize(n);
  out.entryOffsets.resize(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t e = static_cast<uint32_t>(keys[i]);
    out.hashes[i] = static_cast<uint32_t>(keys[i] >> 32);
    out.packNumbers[i] = table.packNumbers[e];
    out.entryOffsets[i] = table.entryOffsets[e];
  }
  return out;
}

std::span<const uint8_t> StoredNameAt(const PackArchive& archive, uint32_t entryOffset) {
  const uint8_t* p = archive.indexBytes.get() + entryOffset;
  return {p + 5, DecodeNameLength(p[4])};
}

// The duplicate check. Seen entry by entry in registration order, every
// entry is compared with each earlier entry of equal hash; equal stored names
// are a duplicate. A duplicate from an update pack disables the earlier entry
// (its hash becomes 1 when it was 0, else 0); any other duplicate is refused.
// Only hashes that occur more than once, and 0 and 1 (where disabled entries
// go), can take part, so only their entries are followed here: `shared`
// lists those hashes in ascending order.
// Returns the number of entries disabled, or -1 after a report.
int ResolveDuplicates(Engine& engine, PackTable& table, const std::vector<uint32_t>& shared) {
  struct Bucket {
    std::vector<uint32_t> entries;
    bool sorted = true;
  };
  std::unordered_map<uint32_t, Bucket> buckets;
  int disabledCount = 0;
  std::vector<uint32_t>& hashes = table.hashes;
  for (uint32_t e = 0; e < hashes.size(); ++e) {
    uint32_t h = hashes[e];
    if (!std::binary_search(shared.begin(), shared.end(), h)) continue;
    Bucket& bucket = buckets[h];
    if (!bucket.sorted) {
      std::sort(bucket.entries.begin(), bucket.entries.end());
      bucket.sorted = true;
    }
    const PackArchive& newArchive = table.archives[table.packNumbers[e]];
    std::span<const uint8_t> newName = StoredNameAt(newArchive, table.entryOffsets[e]);
    std::vector<uint32_t> disabled;
    for (uint32_t earlier : bucket.entries) {
      std::span<const uint8_t> oldName =
          StoredNameAt(table.archives[table.packNumbers[earlier]], table.entryOffsets[earlier]);
      if (!std::equal(oldName.begin(), oldName.end(), newName.begin(), newName.end())) continue;
      if (!newArchive.isUpdate) {
        std::string name(newName.size(), '\0');
        for (size_t i = 0; i < newName.size(); ++i) name[i] = static_cast<char>(~newName[i]);
        ReportErrorPlain(engine, 104150, Fatal::kNo, name);
        return -1;
      }
      disabled.push_back(earlier);
    }
    if (!disabled.empty()) {
      disabledCount += static_cast<int>(disabled.size());
      uint32_t moved = h == 0 ? 1 : 0;
      std::erase_if(bucket.entries, [&](uint32_t x) { return std::find(disabled.begin(), disabled.end(), x) != disabled.end(); });
      Bucket& target = buckets[moved];
      for (uint32_t d : disabled) {
        hashes[d] = moved;
        target.entries.push_back(d);
      }
      target.sorted = false;
    }
    buckets[h].entries.push_back(e);
  }
  return disabledCount;
}

int ReadIndexes(Registration& reg) {
  Engine& engine = reg.engine;
  PackTable& table = reg.table;
  size_t total = static_cast<size_t>(reg.total);
  table.hashes.clear();
  table.packNumbers.clear();
  table.entryOffsets.clear();
  table.hashes.reserve(total);
  table.packNumbers.reserve(total);
  table.entryOffsets.reserve(total);
  for (size_t number = 0; number < table.archives.size(); ++number) {
    PackArchive& archive = table.archives[number];
    FilePackSource source;
    if (!source.Open(archive.diskPath, archive.base)) {
      ReportErrorPlain(engine, 901040, Fatal::kYes, archive.path);
      return -1;
    }
    uint8_t head[16];
    PackHeader header;
    if (!source.ReadAt(0, head, sizeof head) || ParsePackHeader(head, header) != HeaderStatus::kOk ||
        header.entryCount != reg.counts[number] || CheckIndexBounds(header, source.Size()) != HeaderStatus::kOk) {
      ReportErrorPlain(engine, 104120, Fatal::kYes, archive.path);
      return -1;
    }
    archive.indexBytes.reset(new (std::nothrow) uint8_t[header.indexSize]);
    archive.indexSize = archive.indexBytes ? header.indexSize : 0;
    if (!archive.indexBytes) {
      ReportErrorPlainNoArgs(engine, 100010, Fatal::kYes);
      return -1;
    }
    if (!source.ReadAt(kPackHeaderSize, archive.indexBytes.get(), archive.indexSize)) {
      ReportErrorPlain(engine, 104120, Fatal::kYes, archive.path);
      return -1;
    }
    // Only the hash, the name length and the entry's place are needed here;
    // everything else is read when the entry is.
    const uint8_t* index = archive.indexBytes.get();
    const size_t size = archive.indexSize;
    size_t pos = 0;
    for (uint32_t i = 0; i < header.entryCount; ++i) {
      size_t length = size - pos >= kEntryFixedSize ? DecodeNameLength(index[pos + 4]) : 0;
      if (size - pos < kEntryFixedSize + length) {
        ReportErrorPlain(engine, 104120, Fatal::kYes, archive.path);
        return -1;
      }
      table.hashes.push_back(LoadU32(index + pos));
      table.packNumbers.push_back(static_cast<int32_t>(number));
      table.entryOffsets.push_back(static_cast<uint32_t>(pos));
      if (length == kConfigurationName.size() && !table.releaseMode &&
          StoredNameEquals({index + pos + 5, length}, kConfigurationName)) {
        table.releaseMode = true;
      }
      pos += kEntryFixedSize + length;
    }
  }
  return 0;
}

}  // namespace

std::string AppendedMarkerMagic() {
  std::string magic(sizeof kAppendedMarker.magic, '\0');
  for (size_t i = 0; i < magic.size(); ++i) magic[i] = kAppendedMarker.magic[i];
  return magic;
}

uint32_t BuiltLength() { return kAppendedMarker.builtLength; }

int64_t FindAppendedMarker(std::string_view bytes) {
  std::string magic = AppendedMarkerMagic();
  size_t at = bytes.find(magic);
  if (at == std::string_view::npos || bytes.find(magic, at + 1) != std::string_view::npos) return -1;
  if (bytes.size() - at < kAppendedMarkerSize) return -1;
  return static_cast<int64_t>(at);
}

int ProbeAppendedArchiveAt(Engine& engine, const std::string& executable, uint32_t builtLength) {
  if (builtLength == kMarkerNotStamped) {
    Trace(engine, "pack: this program carries no built length; no appended archive");
    return 0;
  }
  if (builtLength == 0) {
    MessageBoxDesc box;
    box.text = "FS";
    box.icon = MessageBoxIcon::kError;
    engine.platform.ShowMessageBox(box);
    return -1;
  }
  FilePackSource file;
  if (!file.Open(executable) || builtLength == 4 || file.Size() == 0 || file.Size() == builtLength) return 0;
  uint8_t block[kAppendedBlockHeader];
  if (!file.ReadAt(builtLength, block, sizeof block) || std::memcmp(block, kAppendedMagic, 4) != 0) return 0;
  PackTable& table = engine.packs;
  table.appendedMode = true;
  table.releaseMode = true;
  table.appendedBase = static_cast<uint64_t>(builtLength) + LoadU32(block + 4);
  table.screenSaverDataSize = LoadU32(block + 8);
  table.screenSaverOffset = static_cast<uint64_t>(builtLength) + kAppendedBlockHeader;
  Trace(engine, "pack: appended archive at %llu", static_cast<unsigned long long>(table.appendedBase));
  return 1;
}

int ProbeAppendedArchive(Engine& engine) {
  return ProbeAppendedArchiveAt(engine, engine.executablePath, BuiltLength());
}

int LoadPackTable(Engine& engine) {
  PackTable& table = engine.packs;
  table.archives.clear();
  Registration reg{engine, table, {}, 0};
  if (table.appendedMode) {
    Candidate appended{Utf8ToSjis(engine.executablePath), engine.executablePath};
    if (RegisterArchive(reg, std::move(appended), table.appendedBase, false) != 0) return -1;
  } else if (SearchArchives(reg) != 0) {
    return -1;
  }
  if (ReadIndexes(reg) != 0) return -1;

  TableArrays sorted = SortByHash(table);
  // Only a hash that occurs more than once can make a duplicate.
  std::vector<uint32_t> shared;
  for (size_t i = 1; i < sorted.hashes.size(); ++i) {
    uint32_t h = sorted.hashes[i];
    if (h == sorted.hashes[i - 1] && (shared.empty() || shared.back() != h)) shared.push_back(h);
  }
  if (!shared.empty()) {
    // Disabled entries move to the hashes 0 and 1.
    shared.push_back(0);
    shared.push_back(1);
    std::sort(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
    int disabled = ResolveDuplicates(engine, table, shared);
    if (disabled < 0) return -1;
    if (disabled > 0) sorted = SortByHash(table);
  }
  table.hashes = std::move(sorted.hashes);
  table.packNumbers = std::move(sorted.packNumbers);
  table.entryOffsets = std::move(sorted.entryOffsets);
  Trace(engine, "pack: %zu archives, %zu entries%s", table.archives.size(), table.hashes.size(),
        table.releaseMode ? ", release mode" : "");
  return 0;
}

int FindPackEntry(const Engine& engine, std::string_view name, FileLocation& location) {
  const PackTable& table = engine.packs;
  uint32_t hash = MurmurHash2(name);
  auto first = std::lower_bound(table.hashes.begin(), table.hashes.end(), hash);
  for (size_t i = static_cast<size_t>(first - table.hashes.begin()); i < table.hashes.size() && table.hashes[i] == hash;
       ++i) {
    const PackArchive& archive = table.archives[table.packNumbers[i]];
    std::span<const uint8_t> stored = StoredNameAt(archive, table.entryOffsets[i]);
    if (!StoredNameEquals(stored, name)) continue;
    location = FileLocation{};
    location.source = FileSource::kPack;
    location.packEntry = static_cast<int32_t>(i);
    location.packNumber = table.packNumbers[i];
    location.type = stored.data()[stored.size()];
    location.entryPosition = kPackHeaderSize + table.entryOffsets[i] + 6 + stored.size();
    return static_cast<int>(FileSource::kPack);
  }
  return 0;
}

bool OpenPackFile(const PackTable& table, int packNumber, FilePackSource& source) {
  if (packNumber < 0 || packNumber >= static_cast<int>(table.archives.size())) return false;
  const PackArchive& archive = table.archives[packNumber];
  return source.Open(archive.diskPath, archive.base);
}

int ReadPackEntry(Engine& engine, const FileLocation& location, std::string_view name, std::vector<uint8_t>& data) {
  const PackTable& table = engine.packs;
  data.clear();
  if (location.packNumber < 0 || location.packNumber >= static_cast<int>(table.archives.size())) return -3;
  const std::string& path = table.archives[location.packNumber].path;
  FilePackSource source;
  if (!OpenPackFile(table, location.packNumber, source)) {
    ReportError(engine, 901040, Fatal::kYes, path);
    return -3;
  }
  EntryTail tail;
  if (!ReadEntryTail(source, location.entryPosition, tail)) {
    ReportError(engine, 104100, Fatal::kYes, path, name);
    return -2;
  }
  EntryReadNotes notes;
  EntryStatus status = ReadEntryData(source, tail, data, notes);
  std::string shownName = notes.repairTried ? SjisToUtf8(name) : std::string();
  if (notes.repairTried) Trace(engine, "[%s] ファイルに破損が見つかりました。修復を試みます。", shownName.c_str());
  if (notes.repaired) Trace(engine, "[%s] ファイルの修復に成功しました。", shownName.c_str());
  switch (status) {
    case EntryStatus::kOk:
      return 0;
    case EntryStatus::kBadCompression:
      ReportError(engine, 901040, Fatal::kYes, path);
      return -3;
    case EntryStatus::kOutOfMemory:
      ReportError(engine, 104030, Fatal::kYes, name);
      return -3;
    case EntryStatus::kDamaged:
      ReportError(engine, 104100, Fatal::kYes, path, name);
      return -2;
    case EntryStatus::kBufferTooSmall:
      ReportError(engine, 900040, Fatal::kYes, name);
      return -2;
    case EntryStatus::kUnpackOutOfMemory:
      ReportError(engine, 106010, Fatal::kYes, name);
      return -2;
  }
  return -2;
}

}  // namespace korvas
