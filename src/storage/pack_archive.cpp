#include "storage/pack_archive.h"
#include "base/byte_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "base/hash.h"
#include "base/sjis.h"
#include "base/text_codec.h"
#include "core/engine.h"
#include "platform/files.h"
#include "storage/file_sources.h"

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
  int64_t total = 0;
};

int RegisterArchive(Registration& reg, Candidate candidate, uint64_t base, bool isUpdate) {
  Engine& engine = reg.engine;
  FilePackSource source;
  if (!source.Open(candidate.diskPath, base)) {
    ReportErrorPlain(engine, kErrorPackOpen, Fatal::kYes, candidate.path);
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
      ReportErrorPlain(engine, kErrorPackFormat, Fatal::kYes, candidate.path);
      return -1;
  }
  reg.total += header.entryCount;
  if (reg.total > kMaxPackEntries) {
    ReportErrorPlain(engine, kErrorTooManyPackEntries, Fatal::kYes, kMaxPackEntries);
    return -1;
  }
  if (static_cast<int>(reg.table.archives.size()) >= kMaxPackArchives) {
    ReportErrorPlain(engine, kErrorTooManyPacks, Fatal::kYes, kMaxPackArchives);
    return -1;
  }
  PackArchive archive;
  archive.path = std::move(candidate.path);
  archive.diskPath = std::move(candidate.diskPath);
  archive.base = base;
  archive.isUpdate = isUpdate;
  archive.entryCount = header.entryCount;
  reg.table.archives.push_back(std::move(archive));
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
  std::vector<SearchFolder> folders{{engine.process.gameFolder, "", 1}};
  Candidate updates[10];
  for (size_t f = 0; f < folders.size(); ++f) {
    SearchFolder folder = folders[f];
    std::vector<std::string> names;
    ListFolder(folder.diskPath, names);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string diskPath = folder.diskPath + name;
      const PathKind kind = InspectPath(diskPath).kind;
      if (kind == PathKind::kMissing) continue;
      std::string sjisName = DiskNameToSjis(name);
      std::string shown = folder.shownPath.empty() ? sjisName : folder.shownPath + "\\" + sjisName;
      SjisLowerAscii(shown);
      if (kind == PathKind::kFolder) {
        if (folder.depth > 1 || !SjisEqualsNoCase(sjisName, "pac")) continue;
        if (static_cast<int>(folders.size()) >= kMaxSearchFolders) {
          ReportErrorPlainNoArgs(engine, kErrorTooManyFolders, Fatal::kYes);
          return -1;
        }
        if (folder.depth >= kMaxSearchDepth) {
          ReportErrorPlainNoArgs(engine, kErrorFoldersTooDeep, Fatal::kYes);
          return -1;
        }
        folders.push_back({diskPath + "/", shown, folder.depth + 1});
      } else if (kind == PathKind::kFile && sjisName.size() >= 4 && SjisEndsWithNoCase(sjisName, ".qpf")) {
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

// --- building the table ----------------------------------------------------
//
// Each index is walked once. Every entry leaves one 8-byte sort key: its hash
// above its place, the place being its pack number above its offset in the
// index. An entry is at most 282 bytes and there are at most 100000 of them,
// so an offset fits 25 bits and a pack number the 7 above; places grow in
// registration order, so the keys in ascending order are the table, sorted by
// hash with entries of equal hash in registration order.
//
// The keys are sorted in two radix passes over the upper 22 bits of the hash
// (two 11-bit digits, counted during the walk), which leaves every key within
// the few keys sharing those bits; an insertion pass over the whole key then
// finishes the order (with uniform hashes it moves a key for roughly one in
// two hundred; should it have to move far more, as with many equal hashes,
// the keys are sorted outright). One sequential pass splits the keys into
// the three table arrays.
//
// Walking an index is a chain (each entry's length gives the next entry's
// place), so up to four indexes are walked side by side to overlap their
// chains; their keys go out interleaved, which the sort does not mind.
constexpr int kOffsetBits = 25;
constexpr uint32_t kOffsetMask = (1u << kOffsetBits) - 1;
static_assert(uint64_t{kMaxPackEntries} * (kEntryFixedSize + 255) <= kOffsetMask);
static_assert(kMaxPackArchives <= (1 << (32 - kOffsetBits)));
constexpr int kDigitBits = 11;
constexpr uint32_t kDigitMask = (1u << kDigitBits) - 1;
constexpr int kDigits = 2;
constexpr int kFirstDigitShift = 32 - kDigits * kDigitBits;  // of the hash
constexpr size_t kWalkGroup = 4;

// The name length of an entry from its stored length byte.
constexpr std::array<uint8_t, 256> kNameLengthOfStoredByte = [] {
  std::array<uint8_t, 256> lengths{};
  for (int stored = 0; stored < 256; ++stored) lengths[stored] = DecodeNameLength(static_cast<uint8_t>(stored));
  return lengths;
}();

struct TableBuilder {
  size_t total = 0;
  std::unique_ptr<uint64_t[]> keys, spare;
  uint64_t* out = nullptr;  // the next key
  uint32_t digits[kDigits][size_t{1} << kDigitBits] = {};
  bool release = false;  // an index holds the compiled configuration
};

std::span<const uint8_t> StoredNameAt(const PackArchive& archive, uint32_t entryOffset) {
  const uint8_t* p = archive.indexBytes.get() + entryOffset;
  return {p + 5, DecodeNameLength(p[4])};
}

// One index being walked.
struct IndexWalk {
  const uint8_t* index;  // followed by kIndexPadding zero bytes
  size_t size;
  size_t pos;         // of the next entry
  uint64_t packBits;  // the pack number in its place
  uint32_t left;      // entries still to walk
};

// Walks the entry at `pos`; false (and nothing done) when it runs past the
// index. The length byte of an entry that starts less than 5 bytes before
// the end is read from the zero padding; such an entry fails anyway. Takes
// its state as scalars so that the compiler keeps it in registers: the key
// stores could otherwise alias a walk record.
[[gnu::always_inline]] inline bool WalkEntry(const uint8_t* index, size_t size, size_t& pos, uint64_t packBits,
                                             uint64_t*& out, TableBuilder& b) {
  const size_t length = kNameLengthOfStoredByte[index[pos + 4]];
  if (size - pos < kEntryFixedSize + length) return false;
  const uint32_t hash = LoadLe32(index + pos);
  *out++ = static_cast<uint64_t>(hash) << 32 | packBits | pos;
  ++b.digits[0][(hash >> kFirstDigitShift) & kDigitMask];
  ++b.digits[1][hash >> (kFirstDigitShift + kDigitBits)];
  if (length == kConfigurationName.size() && !b.release &&
      StoredNameEquals({index + pos + 5, length}, kConfigurationName)) [[unlikely]] {
    b.release = true;
  }
  pos += kEntryFixedSize + length;
  return true;
}

// Walks K indexes side by side while all of them have entries left and
// none runs past its index.
template <size_t K>
void WalkTogether(IndexWalk* walks, TableBuilder& b) {
  const uint8_t* index[K];
  size_t size[K], pos[K];
  uint64_t packBits[K];
  uint32_t rounds = walks[0].left;
  for (size_t i = 0; i < K; ++i) {
    index[i] = walks[i].index;
    size[i] = walks[i].size;
    pos[i] = walks[i].pos;
    packBits[i] = walks[i].packBits;
    rounds = std::min(rounds, walks[i].left);
  }
  uint64_t* out = b.out;
  // A round ends early at the first index whose entry runs past it: the
  // indexes before it have walked that round, it and those after have not.
  size_t failed = K;
  uint32_t done = 0;
  for (; done < rounds && failed == K; ++done) {
    for (size_t i = 0; i < K; ++i) {
      if (!WalkEntry(index[i], size[i], pos[i], packBits[i], out, b)) [[unlikely]] {
        failed = i;
        break;
      }
    }
  }
  b.out = out;
  for (size_t i = 0; i < K; ++i) {
    walks[i].pos = pos[i];
    walks[i].left -= done - (failed <= i ? 1 : 0);
  }
}

// Walks the rest of one index: false when an entry runs past it.
bool WalkAlone(IndexWalk& walk, TableBuilder& b) {
  const uint8_t* index = walk.index;
  const size_t size = walk.size;
  size_t pos = walk.pos;
  uint64_t* out = b.out;
  for (; walk.left > 0; --walk.left) {
    if (!WalkEntry(index, size, pos, walk.packBits, out, b)) break;
  }
  b.out = out;
  walk.pos = pos;
  return walk.left == 0;
}

// Whether one of the walked entries of an archive that start before `stop`
// is the compiled configuration.
bool HoldsConfiguration(const PackArchive& archive, size_t stop) {
  const uint8_t* index = archive.indexBytes.get();
  size_t pos = 0;
  for (uint32_t e = 0; e < archive.entryCount && pos < stop; ++e) {
    const size_t length = kNameLengthOfStoredByte[index[pos + 4]];
    if (StoredNameEquals({index + pos + 5, length}, kConfigurationName)) return true;
    pos += kEntryFixedSize + length;
  }
  return false;
}

// Walks the indexes of archives [first, end), already in memory. 0, or -1
// after error kErrorPackFormat for the first archive with an entry that runs past its
// index.
int WalkIndexes(Engine& engine, PackTable& table, TableBuilder& b, size_t first, size_t end) {
  for (; first < end; first += kWalkGroup) {
    const size_t count = std::min(kWalkGroup, end - first);
    IndexWalk walks[kWalkGroup];
    for (size_t i = 0; i < count; ++i) {
      const PackArchive& archive = table.archives[first + i];
      walks[i] = {archive.indexBytes.get(), archive.indexSize, 0, static_cast<uint64_t>(first + i) << kOffsetBits,
                  archive.entryCount};
    }
    switch (count) {
      case 4: WalkTogether<4>(walks, b); break;
      case 3: WalkTogether<3>(walks, b); break;
      case 2: WalkTogether<2>(walks, b); break;
      default: break;
    }
    for (size_t i = 0; i < count; ++i) {
      if (!WalkAlone(walks[i], b)) {
        // Release mode as a walk in registration order leaves it: from the
        // archives before this one and this one's entries before the bad one
        // (the walk side by side may have seen entries beyond).
        const size_t bad = first + i;
        for (size_t number = 0; number <= bad && !table.releaseMode; ++number) {
          const PackArchive& archive = table.archives[number];
          table.releaseMode = HoldsConfiguration(archive, number == bad ? walks[i].pos : archive.indexSize);
        }
        ReportErrorPlain(engine, kErrorPackFormat, Fatal::kYes, table.archives[bad].path);
        return -1;
      }
    }
  }
  if (b.release) table.releaseMode = true;
  return 0;
}

// One scatter pass of the radix sort, by digit D of the hash.
template <int D>
void ScatterByDigit(const uint64_t* from, uint64_t* to, size_t n, uint32_t* slot) {
  uint32_t sum = 0;
  for (size_t i = 0; i <= kDigitMask; ++i) {
    const uint32_t c = slot[i];
    slot[i] = sum;
    sum += c;
  }
  constexpr int kShift = 32 + kFirstDigitShift + D * kDigitBits;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t k = from[i];
    to[slot[(k >> kShift) & kDigitMask]++] = k;
  }
}

// Sorts the walked keys; returns them.
uint64_t* SortKeys(TableBuilder& b) {
  static_assert(kDigits == 2);
  uint64_t* keys = b.keys.get();
  const size_t n = b.total;
  ScatterByDigit<0>(keys, b.spare.get(), n, b.digits[0]);
  ScatterByDigit<1>(b.spare.get(), keys, n, b.digits[1]);
  size_t moves = 0;
  for (size_t i = 1; i < n; ++i) {
    const uint64_t k = keys[i];
    if (k >= keys[i - 1]) [[likely]] continue;
    size_t j = i;
    do {
      keys[j] = keys[j - 1];
      --j;
    } while (j > 0 && keys[j - 1] > k);
    keys[j] = k;
    moves += i - j;
    if (moves > 4 * n) {
      std::sort(keys, keys + n);
      break;
    }
  }
  return keys;
}

// An entry whose hash occurs more than once, or is 0 or 1.
struct DuplicateCandidate {
  uint32_t entry;     // registration order
  uint32_t position;  // in the sorted table
  uint32_t hash;      // as the duplicate check leaves it
};

// The duplicate check. Seen entry by entry in registration order, every
// entry is compared with each earlier entry of equal hash; equal stored names
// are a duplicate. A duplicate from an update pack disables the earlier entry
// (its hash becomes 1 when it was 0, else 0); any other duplicate is refused.
// Only hashes that occur more than once, and 0 and 1 (where disabled entries
// go), can take part, so only the entries with those hashes (`candidates`,
// in registration order) are followed here.
// Returns the number of entries disabled, or -1 after a report.
int ResolveDuplicates(Engine& engine, const PackTable& table, std::vector<DuplicateCandidate>& candidates) {
  struct Bucket {
    std::vector<uint32_t> members;  // indexes into `candidates`
    bool sorted = true;
  };
  std::unordered_map<uint32_t, Bucket> buckets;
  int disabledCount = 0;
  auto nameOf = [&](uint32_t c) {
    const uint32_t at = candidates[c].position;
    return StoredNameAt(table.archives[table.packNumbers[at]], table.entryOffsets[at]);
  };
  std::vector<uint32_t> disabled;
  for (uint32_t c = 0; c < candidates.size(); ++c) {
    const uint32_t h = candidates[c].hash;
    Bucket& bucket = buckets[h];
    if (!bucket.sorted) {
      std::sort(bucket.members.begin(), bucket.members.end());
      bucket.sorted = true;
    }
    const bool fromUpdate = table.archives[table.packNumbers[candidates[c].position]].isUpdate;
    std::span<const uint8_t> newName = nameOf(c);
    disabled.clear();
    for (uint32_t earlier : bucket.members) {
      std::span<const uint8_t> oldName = nameOf(earlier);
      if (!std::equal(oldName.begin(), oldName.end(), newName.begin(), newName.end())) continue;
      if (!fromUpdate) {
        std::string name(newName.size(), '\0');
        for (size_t i = 0; i < newName.size(); ++i) name[i] = static_cast<char>(~newName[i]);
        ReportErrorPlain(engine, kErrorPackDuplicate, Fatal::kNo, name);
        return -1;
      }
      disabled.push_back(earlier);
    }
    if (!disabled.empty()) {
      disabledCount += static_cast<int>(disabled.size());
      const uint32_t moved = h == 0 ? 1 : 0;
      std::erase_if(bucket.members,
                    [&](uint32_t x) { return std::find(disabled.begin(), disabled.end(), x) != disabled.end(); });
      Bucket& target = buckets[moved];
      for (uint32_t d : disabled) {
        candidates[d].hash = moved;
        target.members.push_back(d);
      }
      target.sorted = false;
    }
    buckets[h].members.push_back(c);
  }
  return disabledCount;
}

// Applies the duplicate check to the sorted table: the entries that end with
// hash 0 or 1 go to the front in (hash, registration) order, all others keep
// their places. `repeats` are the positions whose hash equals the one before.
int ApplyDuplicateCheck(Engine& engine, PackTable& table, const uint64_t* sorted,
                        const std::vector<uint32_t>& repeats) {
  const std::vector<uint32_t>& hashes = table.hashes;
  const size_t n = hashes.size();
  std::vector<DuplicateCandidate> candidates;
  auto addRun = [&](size_t i) {  // the run of equal hashes that starts at i
    for (size_t k = i; k < n && hashes[k] == hashes[i]; ++k) {
      candidates.push_back({static_cast<uint32_t>(sorted[k]), static_cast<uint32_t>(k), hashes[k]});
    }
  };
  // The runs of 0 and 1 lie at the front.
  size_t lowEnd = 0;
  while (lowEnd < n && hashes[lowEnd] <= 1) ++lowEnd;
  for (size_t i = 0; i < lowEnd; ++i) {
    if (i == 0 || hashes[i] != hashes[i - 1]) addRun(i);
  }
  for (size_t r = 0; r < repeats.size(); ++r) {
    const size_t at = repeats[r];
    if (at < lowEnd || (r > 0 && repeats[r - 1] == at - 1)) continue;  // not the first repeat of its run
    addRun(at - 1);
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const DuplicateCandidate& a, const DuplicateCandidate& b) { return a.entry < b.entry; });
  const int disabled = ResolveDuplicates(engine, table, candidates);
  if (disabled <= 0) return disabled;

  std::vector<DuplicateCandidate> front;
  std::vector<uint8_t> moved(n, 0);
  for (const DuplicateCandidate& c : candidates) {
    if (c.hash > 1) continue;
    front.push_back(c);
    moved[c.position] = 1;
  }
  std::stable_sort(front.begin(), front.end(),
                   [](const DuplicateCandidate& a, const DuplicateCandidate& b) { return a.hash < b.hash; });
  std::vector<uint32_t> newHashes, newOffsets;
  std::vector<int32_t> newPacks;
  newHashes.reserve(n);
  newOffsets.reserve(n);
  newPacks.reserve(n);
  for (const DuplicateCandidate& c : front) {
    newHashes.push_back(c.hash);
    newPacks.push_back(table.packNumbers[c.position]);
    newOffsets.push_back(table.entryOffsets[c.position]);
  }
  for (size_t i = 0; i < n; ++i) {
    if (moved[i]) continue;
    newHashes.push_back(hashes[i]);
    newPacks.push_back(table.packNumbers[i]);
    newOffsets.push_back(table.entryOffsets[i]);
  }
  table.hashes = std::move(newHashes);
  table.packNumbers = std::move(newPacks);
  table.entryOffsets = std::move(newOffsets);
  return disabled;
}

// Sorts the walked entries into the table arrays and runs the duplicate
// check. 0, or -1 after a report.
int FinishTable(Engine& engine, PackTable& table, TableBuilder& b) {
  const uint64_t* sorted = SortKeys(b);
  const size_t n = b.total;
  table.hashes.resize(n);
  table.packNumbers.resize(n);
  table.entryOffsets.resize(n);
  uint32_t* hashes = table.hashes.data();
  int32_t* packNumbers = table.packNumbers.data();
  uint32_t* entryOffsets = table.entryOffsets.data();
  // Only a hash that occurs more than once can make a duplicate: the
  // positions whose hash equals the one before are noted, a block at a time.
  constexpr size_t kBlock = 256;
  std::vector<uint32_t> repeats;
  for (size_t first = 0; first < n; first += kBlock) {
    const size_t end = std::min(n, first + kBlock);
    for (size_t i = first; i < end; ++i) {
      const uint64_t k = sorted[i];
      hashes[i] = static_cast<uint32_t>(k >> 32);
      packNumbers[i] = static_cast<int32_t>((k >> kOffsetBits) & ((1u << (32 - kOffsetBits)) - 1));
      entryOffsets[i] = static_cast<uint32_t>(k) & kOffsetMask;
    }
    bool repeated = false;
    for (size_t i = std::max<size_t>(first, 1); i < end; ++i) repeated |= hashes[i] == hashes[i - 1];
    if (!repeated) [[likely]] continue;
    for (size_t i = std::max<size_t>(first, 1); i < end; ++i) {
      if (hashes[i] == hashes[i - 1]) repeats.push_back(static_cast<uint32_t>(i));
    }
  }
  if (!repeats.empty() && ApplyDuplicateCheck(engine, table, sorted, repeats) < 0) return -1;
  return 0;
}

int StartTable(Engine& engine, PackTable& table, TableBuilder& b) {
  b.total = 0;
  for (const PackArchive& archive : table.archives) b.total += archive.entryCount;
  if (b.total > static_cast<size_t>(kMaxPackEntries)) {
    ReportErrorPlain(engine, kErrorTooManyPackEntries, Fatal::kYes, kMaxPackEntries);
    return -1;
  }
  b.keys.reset(new (std::nothrow) uint64_t[b.total]);
  b.spare.reset(new (std::nothrow) uint64_t[b.total]);
  if (!b.keys || !b.spare) {
    ReportErrorPlainNoArgs(engine, kErrorOutOfMemory, Fatal::kYes);
    return -1;
  }
  b.out = b.keys.get();
  return 0;
}

// Reads the header and the whole index of an archive into memory: kNoError,
// or the error to report (kErrorPackOpen and kErrorPackFormat name the archive).
ErrorNumber ReadIndex(PackArchive& archive) {
  FilePackSource source;
  if (!source.Open(archive.diskPath, archive.base)) return kErrorPackOpen;
  uint8_t head[16];
  PackHeader header;
  if (!source.ReadAt(0, head, sizeof head) || ParsePackHeader(head, header) != HeaderStatus::kOk ||
      header.entryCount != archive.entryCount || CheckIndexBounds(header, source.Size()) != HeaderStatus::kOk) {
    return kErrorPackFormat;
  }
  archive.indexBytes.reset(new (std::nothrow) uint8_t[header.indexSize + kIndexPadding]);
  archive.indexSize = archive.indexBytes ? header.indexSize : 0;
  if (!archive.indexBytes) return kErrorOutOfMemory;
  std::memset(archive.indexBytes.get() + archive.indexSize, 0, kIndexPadding);
  if (!source.ReadAt(kPackHeaderSize, archive.indexBytes.get(), archive.indexSize)) return kErrorPackFormat;
  return kNoError;
}

}  // namespace

uint32_t BuiltLength() { return kAppendedMarker.builtLength; }

AppendedProbe ProbeAppendedArchiveAt(Engine& engine, const std::string& executable, uint32_t builtLength) {
  if (builtLength == kMarkerNotStamped) {
    Trace(engine, "pack: this program carries no built length; no appended archive");
    return AppendedProbe::kNone;
  }
  if (builtLength == 0) {
    MessageBoxDesc box;
    box.text = "FS";
    box.icon = MessageBoxIcon::kError;
    engine.platform.ShowMessageBox(box);
    return AppendedProbe::kRefused;
  }
  FilePackSource file;
  if (!file.Open(executable) || builtLength == 4 || file.Size() == 0 || file.Size() == builtLength) {
    return AppendedProbe::kNone;
  }
  uint8_t block[kAppendedBlockHeader];
  if (!file.ReadAt(builtLength, block, sizeof block) || std::memcmp(block, kAppendedMagic, 4) != 0) {
    return AppendedProbe::kNone;
  }
  PackTable& table = engine.packs;
  table.appendedMode = true;
  table.releaseMode = true;
  table.appendedBase = static_cast<uint64_t>(builtLength) + LoadLe32(block + 4);
  table.screenSaverDataSize = LoadLe32(block + 8);
  table.screenSaverOffset = static_cast<uint64_t>(builtLength) + kAppendedBlockHeader;
  Trace(engine, "pack: appended archive at %llu", static_cast<unsigned long long>(table.appendedBase));
  return AppendedProbe::kFound;
}

AppendedProbe ProbeAppendedArchive(Engine& engine) {
  return ProbeAppendedArchiveAt(engine, engine.process.executablePath, BuiltLength());
}

int LoadPackTable(Engine& engine) {
  PackTable& table = engine.packs;
  table.archives.clear();
  Registration reg{engine, table, 0};
  if (table.appendedMode) {
    Candidate appended{Utf8ToSjis(engine.process.executablePath), engine.process.executablePath};
    if (RegisterArchive(reg, std::move(appended), table.appendedBase, false) != 0) return -1;
  } else if (SearchArchives(reg) != 0) {
    return -1;
  }
  TableBuilder builder;
  if (StartTable(engine, table, builder) != 0) return -1;
  // Read and walked a group at a time; the first archive that fails, in
  // pack order, is the one reported.
  const size_t archives = table.archives.size();
  for (size_t first = 0; first < archives; first += kWalkGroup) {
    const size_t end = std::min(first + kWalkGroup, archives);
    size_t read = first;
    ErrorNumber error = kNoError;
    for (; read < end; ++read) {
      if ((error = ReadIndex(table.archives[read])) != kNoError) break;
    }
    if (WalkIndexes(engine, table, builder, first, read) != 0) return -1;
    if (error == kErrorOutOfMemory) {
      ReportErrorPlainNoArgs(engine, error, Fatal::kYes);
      return -1;
    }
    if (error != kNoError) {
      ReportErrorPlain(engine, error, Fatal::kYes, table.archives[read].path);
      return -1;
    }
  }
  if (FinishTable(engine, table, builder) != 0) return -1;
  Trace(engine, "pack: %zu archives, %zu entries%s", table.archives.size(), table.hashes.size(),
        table.releaseMode ? ", release mode" : "");
  return 0;
}

int BuildPackTableFromIndexes(Engine& engine) {
  PackTable& table = engine.packs;
  TableBuilder builder;
  if (StartTable(engine, table, builder) != 0) return -1;
  if (WalkIndexes(engine, table, builder, 0, table.archives.size()) != 0) return -1;
  return FinishTable(engine, table, builder);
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
    ReportError(engine, kErrorPackOpen, Fatal::kYes, path);
    return -3;
  }
  EntryTail tail;
  if (!ReadEntryTail(source, location.entryPosition, tail)) {
    ReportError(engine, kErrorPackEntryDamaged, Fatal::kYes, path, name);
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
      ReportError(engine, kErrorPackOpen, Fatal::kYes, path);
      return -3;
    case EntryStatus::kOutOfMemory:
      ReportError(engine, kErrorFileReadMemory, Fatal::kYes, name);
      return -3;
    case EntryStatus::kDamaged:
      ReportError(engine, kErrorPackEntryDamaged, Fatal::kYes, path, name);
      return -2;
    case EntryStatus::kBufferTooSmall:
      ReportError(engine, kErrorUnpackBuffer, Fatal::kYes, name);
      return -2;
    case EntryStatus::kUnpackOutOfMemory:
      ReportError(engine, kErrorUnpackMemory, Fatal::kYes, name);
      return -2;
  }
  return -2;
}

}  // namespace korvas
