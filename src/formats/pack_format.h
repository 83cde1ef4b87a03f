// The pack archive format, shared by the engine and `korvas-pack`.
//
// A pack archive (`.qpf`) is a 32-byte header, an index of variable-length
// entries and the entries' bytes, each optionally followed by a repair block
// that can restore one damaged 1 KiB block. This module knows the bytes and
// nothing else: it parses headers and index entries out of memory, reads and
// checks an entry's data through a `PackSource` (a file range or a memory
// range), repairs, and writes index entries and repair blocks. It reports
// outcomes as status values; the engine turns them into error numbers, the
// pack tool into messages.
//
// Every count, size and offset read from an archive is checked against the
// bytes that are really there before it is used: a lying archive gives a
// status, never a read past a buffer.
//
// Archive (all numbers little-endian; offsets from the archive base, which is
// the start of the file or, appended to an executable, the base the appended
// block names):
//
//   offset  width  field
//   0       4      magic "QPF\0"
//   4       u32    format version: 480 written; 234 and later accepted
//   8       u32    number of index entries
//   12      u32    index size in bytes
//   16      16     reserved (written as zero, not read)
//   32      ...    the index: entries back to back
//
// Index entry (27 bytes plus the name length L):
//
//   0       u32    MurmurHash2 of the name as the engine asks for it
//                  (lower-case ASCII, '\' separators, Shift-JIS)
//   4       u8     encoded name length: 255 - NameLengthMap[L]
//   5       L      name, every byte inverted
//   5+L     u8     file type code (1 bmp, 2 png, 3 jpg, 4 gif, 5 wav, 6 ogg,
//                  7 psd, 8 qcg, 9 psb, 0 other)
//   6+L     u8     compression: 0 stored, 1 zlib stream
//   7+L     u32    unpacked size
//   11+L    u32    stored size (of the zlib stream when compressed)
//   15+L    u64    offset of the stored bytes
//   23+L    u32    MurmurHash2 of the stored bytes
//
// Repair block, directly behind an entry's stored bytes:
//
//   u32        parity size P: 1024 when repair data follows, 0 when none
//   u32        block count N: the stored bytes in 1024-byte blocks
//   N x u16    low 16 bits of each block's CRC-32
//   P bytes    parity: XOR of all blocks, a short last block zero-padded
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/format_version.h"
#include "platform/files.h"

namespace korvas {

inline constexpr char kPackMagic[4] = {'Q', 'P', 'F', '\0'};
inline constexpr uint32_t kPackMinVersion = 234;
inline constexpr size_t kPackHeaderSize = 32;
inline constexpr size_t kEntryFixedSize = 27;  // an index entry without its name
inline constexpr size_t kEntryTailSize = 21;   // compression .. data hash
inline constexpr uint32_t kRepairBlockSize = 1024;
// Entries of all archives of a title together, at most.
inline constexpr int kMaxPackEntries = 100000;

// The name-length permutation: the identity with a fixed set of pairs
// exchanged, so it is its own inverse. Third-party packers need the pairs:
// they are listed in docs/formats.md and here.
inline constexpr std::array<std::pair<uint8_t, uint8_t>, 8> kNameLengthSwaps = {{
    {1, 254}, {7, 128}, {12, 99}, {16, 64}, {23, 181}, {31, 200}, {42, 77}, {55, 170},
}};

constexpr std::array<uint8_t, 256> MakeNameLengthMap() {
  std::array<uint8_t, 256> map{};
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
  for (auto [a, b] : kNameLengthSwaps) {
    map[a] = b;
    map[b] = a;
  }
  return map;
}
inline constexpr std::array<uint8_t, 256> NameLengthMap = MakeNameLengthMap();

constexpr uint8_t EncodeNameLength(uint8_t length) { return static_cast<uint8_t>(255 - NameLengthMap[length]); }
constexpr uint8_t DecodeNameLength(uint8_t stored) { return NameLengthMap[255 - stored]; }

enum class Compression : uint8_t { kStored = 0, kZlib = 1 };

// --- reading -----------------------------------------------------------------

enum class HeaderStatus : uint8_t {
  kOk,
  kNotPack,    // the magic is not "QPF\0" (or the file is shorter than it)
  kTooOld,     // version below 234
  kTruncated,  // shorter than the header, or the index runs past the file
  kBadCounts,  // more entries than the index size can hold
};

struct PackHeader {
  uint32_t version = 0;
  uint32_t entryCount = 0;
  uint32_t indexSize = 0;
};

// Checks magic and version of the first bytes of an archive (at least 4
// given; 16 needed for the counts).
HeaderStatus ParsePackHeader(std::span<const uint8_t> bytes, PackHeader& header);
// Checks that the index fits an archive of `archiveSize` bytes and can hold
// the entry count.
HeaderStatus CheckIndexBounds(const PackHeader& header, uint64_t archiveSize);

// One index entry as it lies in the index (the name still inverted).
struct IndexEntryView {
  uint32_t nameHash = 0;
  size_t offset = 0;  // of the entry in the index (its hash word)
  std::span<const uint8_t> storedName;
  uint8_t type = 0;
  uint8_t compression = 0;
  uint32_t unpackedSize = 0;
  uint32_t storedSize = 0;
  uint64_t dataOffset = 0;
  uint32_t dataHash = 0;

  std::string Name() const;  // decoded
  // Position of the encoded-length byte and of the compression byte, from
  // the archive base.
  uint64_t LengthBytePosition() const { return kPackHeaderSize + offset + 4; }
  uint64_t TailPosition() const { return kPackHeaderSize + offset + 6 + storedName.size(); }
};

// Reads the entry at `pos` and moves `pos` behind it. False when the entry
// runs past the index.
bool ParseIndexEntry(std::span<const uint8_t> index, size_t& pos, IndexEntryView& entry);

// Compares a stored (inverted) name with a name without regard to ASCII case
// (on single-byte Shift-JIS characters only).
bool StoredNameEquals(std::span<const uint8_t> storedName, std::string_view name);

// Where an archive's bytes come from: a range of a file or of memory.
class PackSource {
 public:
  virtual ~PackSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads exactly `length` bytes at `offset` (from the archive base).
  virtual bool ReadAt(uint64_t offset, void* out, size_t length) const = 0;
};

class MemoryPackSource final : public PackSource {
 public:
  explicit MemoryPackSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, void* out, size_t length) const override;

 private:
  std::span<const uint8_t> bytes_;
};

// A file opened read-only, seen from `base` on. Closed with the object.
class FilePackSource final : public PackSource {
 public:
  // Opens (or re-opens) a file; false when it is no readable regular file.
  bool Open(const std::string& path, uint64_t base = 0);
  uint64_t Size() const override { return file_.Size(); }
  bool ReadAt(uint64_t offset, void* out, size_t length) const override;

 private:
  ReadOnlyFile file_;
};

// The entry fields behind the type byte, as read from the archive.
struct EntryTail {
  uint8_t compression = 0;
  uint32_t unpackedSize = 0;
  uint32_t storedSize = 0;
  uint64_t dataOffset = 0;
  uint32_t dataHash = 0;
};
bool ReadEntryTail(const PackSource& source, uint64_t tailPosition, EntryTail& tail);

enum class EntryStatus : uint8_t {
  kOk,
  kBadCompression,     // compression code other than 0 and 1
  kOutOfMemory,        // the output or the temporary buffer
  kDamaged,            // hash check failed and repair could not help, or the
                       // entry's bytes lie outside the archive
  kBufferTooSmall,     // the zlib stream unpacks to more than announced
  kUnpackOutOfMemory,  // zlib failed for want of memory
};

// What happened on the way (for the diagnostic trace and `verify`).
struct EntryReadNotes {
  bool repairTried = false;
  bool repaired = false;
};

// Reads, checks (and if need be repairs) and unpacks one entry into `out`,
// which then holds exactly the unpacked size.
EntryStatus ReadEntryData(const PackSource& source, const EntryTail& tail, std::vector<uint8_t>& out,
                          EntryReadNotes& notes);

// Integrity check of `bytes` against `expectedHash`; on a mismatch reads the
// repair block at `repairPosition` and repairs `bytes` in place when it can.
bool CheckAndRepair(const PackSource& source, uint64_t repairPosition, std::span<uint8_t> bytes,
                    uint32_t expectedHash, EntryReadNotes& notes);

// --- writing -----------------------------------------------------------------

struct NewEntry {
  std::string name;  // as the engine asks for it (lower case, '\')
  uint8_t type = 0;
  Compression compression = Compression::kStored;
  uint32_t unpackedSize = 0;
  uint32_t storedSize = 0;
  uint64_t dataOffset = 0;
  uint32_t dataHash = 0;
};

size_t IndexEntrySize(const NewEntry& entry);
// Appends an entry; its name hash is that of the lower-case name, the form
// the engine asks for.
void AppendIndexEntry(std::vector<uint8_t>& index, const NewEntry& entry);
std::array<uint8_t, kPackHeaderSize> MakePackHeader(uint32_t entryCount, uint32_t indexSize);
// The repair block for `stored` (with repair data or the 4-byte "none").
std::vector<uint8_t> MakeRepairBlock(std::span<const uint8_t> stored, bool withRepairData);

}  // namespace korvas
