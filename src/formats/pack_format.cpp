/*
 * Reads and writes the pack archive: a header, an index of entries with inverted names, and entry
 * data stored plain or zlib-packed, followed by a repair block of per-block CRC-16 values and XOR
 * parity. Readers go ParsePackHeader, CheckIndexBounds, then ParseIndexEntry across the index;
 * ReadEntryTail and ReadEntryData fetch one entry through a PackSource, bounds-checked in memory
 * or in a file. CheckAndRepair checks the MurmurHash2 of the data and, when repair data exists,
 * rebuilds damaged bytes from the parity. AppendIndexEntry, MakePackHeader and MakeRepairBlock
 * write these same layouts.
 */
#include "formats/pack_format.h"
#include "base/byte_reader.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "base/hash.h"
#include "base/sjis.h"
#include "formats/inflate.h"

namespace korvas {
namespace {

// A deflate stream cannot expand more than about 1032 to 1; an announced
// unpacked size beyond that is a lie, refused before allocating it.
constexpr uint64_t kMaxInflateRatio = 1040;

// The low 16 bits of a CRC-32 over the block.
uint16_t BlockCrc16(const uint8_t* block, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, block, static_cast<uInt>(length));
  return static_cast<uint16_t>(crc & 0xFFFF);
}

// Tested without forming offset + length, so huge values cannot wrap: with offset == size only
// length 0 fits.
bool FitsIn(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

}  // namespace

HeaderStatus ParsePackHeader(std::span<const uint8_t> bytes, PackHeader& header) {
  // Magic first, so a file under 4 bytes reads as not a pack rather than a truncated one.
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kPackMagic, 4) != 0) return HeaderStatus::kNotPack;
  if (bytes.size() < 16) return HeaderStatus::kTruncated;
  header.version = LoadLe32(bytes.data() + 4);
  header.entryCount = LoadLe32(bytes.data() + 8);
  header.indexSize = LoadLe32(bytes.data() + 12);
  if (header.version < kPackMinVersion) return HeaderStatus::kTooOld;
  return HeaderStatus::kOk;
}

HeaderStatus CheckIndexBounds(const PackHeader& header, uint64_t archiveSize) {
  if (!FitsIn(kPackHeaderSize, header.indexSize, archiveSize)) return HeaderStatus::kTruncated;
  // The product is 64-bit, so a huge entry count cannot wrap past the check.
  if (static_cast<uint64_t>(header.entryCount) * kEntryFixedSize > header.indexSize) return HeaderStatus::kBadCounts;
  return HeaderStatus::kOk;
}

std::string IndexEntryView::Name() const {
  std::string name(storedName.size(), '\0');
  // Names are stored with every bit inverted; this undoes it.
  for (size_t i = 0; i < storedName.size(); ++i) name[i] = static_cast<char>(~storedName[i]);
  return name;
}

bool ParseIndexEntry(std::span<const uint8_t> index, size_t& pos, IndexEntryView& entry) {
  // pos is tested against the size first so the subtraction cannot wrap.
  if (pos > index.size() || index.size() - pos < kEntryFixedSize) return false;
  const uint8_t* p = index.data() + pos;
  size_t length = DecodeNameLength(p[4]);
  if (index.size() - pos < kEntryFixedSize + length) return false;
  entry.nameHash = LoadLe32(p);
  // The entry's own start within the index, not its data.
  entry.offset = pos;
  entry.storedName = index.subspan(pos + 5, length);
  const uint8_t* tail = p + 5 + length;
  entry.type = tail[0];
  entry.compression = tail[1];
  entry.unpackedSize = LoadLe32(tail + 2);
  entry.storedSize = LoadLe32(tail + 6);
  entry.dataOffset = LoadLe64(tail + 10);
  entry.dataHash = LoadLe32(tail + 18);
  pos += kEntryFixedSize + length;
  return true;
}

bool StoredNameEquals(std::span<const uint8_t> storedName, std::string_view name) {
  if (storedName.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char stored = static_cast<char>(~storedName[i]);
    // A Shift-JIS lead byte and the byte after it are compared exactly, since trail bytes can fall
    // in the ASCII letter range; every other byte compares ignoring ASCII case.
    if (IsSjisLeadByte(stored) && i + 1 < name.size()) {
      if (stored != name[i] || static_cast<char>(~storedName[i + 1]) != name[i + 1]) return false;
      ++i;
    } else if (AsciiLower(stored) != AsciiLower(name[i])) {
      return false;
    }
  }
  return true;
}

bool MemoryPackSource::ReadAt(uint64_t offset, void* out, size_t length) const {
  if (!FitsIn(offset, length, bytes_.size())) return false;
  if (length) std::memcpy(out, bytes_.data() + offset, length);
  return true;
}

bool FilePackSource::Open(const std::string& path, uint64_t base) { return file_.Open(path, base); }

bool FilePackSource::ReadAt(uint64_t offset, void* out, size_t length) const {
  return FitsIn(offset, length, file_.Size()) && file_.ReadAt(offset, out, length);
}

bool ReadEntryTail(const PackSource& source, uint64_t tailPosition, EntryTail& tail) {
  uint8_t bytes[kEntryTailSize];
  if (!source.ReadAt(tailPosition, bytes, sizeof bytes)) return false;
  tail.compression = bytes[0];
  tail.unpackedSize = LoadLe32(bytes + 1);
  tail.storedSize = LoadLe32(bytes + 5);
  tail.dataOffset = LoadLe64(bytes + 9);
  tail.dataHash = LoadLe32(bytes + 17);
  return true;
}

bool CheckAndRepair(const PackSource& source, uint64_t repairPosition, std::span<uint8_t> bytes,
                    uint32_t expectedHash, EntryReadNotes& notes) {
  // Intact data needs no repair block read.
  if (MurmurHash2(bytes.data(), bytes.size()) == expectedHash) return true;
  uint8_t head[8];
  if (!source.ReadAt(repairPosition, head, 4)) return false;
  uint32_t paritySize = LoadLe32(head);
  // Only 1024-byte parity can repair a 1024-byte block; other sizes are
  // taken as "no repair data".
  if (paritySize != kRepairBlockSize) return false;
  if (!source.ReadAt(repairPosition + 4, head + 4, 4)) return false;
  uint64_t blockCount = LoadLe32(head + 4);
  const size_t n = bytes.size();
  // One checksum per 1024-byte block: 2500 bytes need 3; a mismatching count means the block
  // belongs to other data.
  if (blockCount != (n + kRepairBlockSize - 1) / kRepairBlockSize || blockCount == 0) return false;
  notes.repairTried = true;
  std::vector<uint8_t> stored;
  try {
    // Checksums (2 bytes each) plus one parity block; a huge count fails here as out of memory.
    stored.resize(blockCount * 2 + kRepairBlockSize);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!source.ReadAt(repairPosition + 8, stored.data(), stored.size())) return false;
  const uint8_t* checksums = stored.data();
  const uint8_t* parity = stored.data() + blockCount * 2;

  // `original` is the XOR of all blocks as read and decides which positions
  // are repaired; `current` follows every repaired byte, so the XOR of the
  // other blocks is current ^ own byte.
  uint8_t original[kRepairBlockSize] = {};
  for (size_t i = 0; i < n; ++i) original[i % kRepairBlockSize] ^= bytes[i];
  uint8_t current[kRepairBlockSize];
  std::memcpy(current, original, sizeof current);

  for (uint64_t j = 0; j < blockCount; ++j) {
    size_t start = static_cast<size_t>(j) * kRepairBlockSize;
    size_t length = std::min<size_t>(kRepairBlockSize, n - start);
    // Checksums are stored little-endian, two bytes per block.
    uint16_t want = static_cast<uint16_t>(checksums[j * 2] | checksums[j * 2 + 1] << 8);
    if (BlockCrc16(bytes.data() + start, length) == want) continue;
    for (size_t k = 0; k < length; ++k) {
      // Where the parity already equals the XOR as read, no block differs at that position.
      if (parity[k] == original[k]) continue;
      uint8_t old = bytes[start + k];
      // Parity XOR the other blocks gives the true byte: blocks 0x10 and 0x22 give parity 0x32;
      // 0x22 read as 0x20 gives 0x32 ^ 0x30 ^ 0x20 = 0x22.
      uint8_t fixed = static_cast<uint8_t>(parity[k] ^ current[k] ^ old);
      bytes[start + k] = fixed;
      current[k] ^= static_cast<uint8_t>(old ^ fixed);
    }
  }
  // The hash decides; a position wrong in two blocks stays wrong and fails here.
  if (MurmurHash2(bytes.data(), bytes.size()) != expectedHash) return false;
  notes.repaired = true;
  return true;
}

EntryStatus ReadEntryData(const PackSource& source, const EntryTail& tail, std::vector<uint8_t>& out,
                          EntryReadNotes& notes) {
  out.clear();
  const uint64_t archiveSize = source.Size();
  switch (tail.compression) {
    case static_cast<uint8_t>(Compression::kStored): {
      // Plain data is read as unpackedSize bytes; its repair block follows at dataOffset +
      // storedSize.
      if (!FitsIn(tail.dataOffset, tail.unpackedSize, archiveSize)) return EntryStatus::kDamaged;
      try {
        out.resize(tail.unpackedSize);
      } catch (const std::bad_alloc&) {
        return EntryStatus::kOutOfMemory;
      }
      if (!source.ReadAt(tail.dataOffset, out.data(), out.size()) ||
          !CheckAndRepair(source, tail.dataOffset + tail.storedSize, out, tail.dataHash, notes)) {
        out.clear();
        return EntryStatus::kDamaged;
      }
      return EntryStatus::kOk;
    }
    case static_cast<uint8_t>(Compression::kZlib): {
      // 100 stored bytes may announce at most 100 × 1040 + 64 = 104064 unpacked.
      if (!FitsIn(tail.dataOffset, tail.storedSize, archiveSize) ||
          tail.unpackedSize > static_cast<uint64_t>(tail.storedSize) * kMaxInflateRatio + 64) {
        return EntryStatus::kDamaged;
      }
      std::vector<uint8_t> packed;
      try {
        out.resize(tail.unpackedSize);
        packed.resize(tail.storedSize);
      } catch (const std::bad_alloc&) {
        out.clear();
        return EntryStatus::kOutOfMemory;
      }
      if (!source.ReadAt(tail.dataOffset, packed.data(), packed.size())) {
        out.clear();
        return EntryStatus::kDamaged;
      }
      // A damaged stream gets one repair of the packed bytes and one more inflate; a second
      // failure is final.
      for (int attempt = 0; attempt < 2; ++attempt) {
        const InflateStatus inflated = InflateKnownSize(packed, out);
        if (inflated == InflateStatus::kOk) return EntryStatus::kOk;
        // A stream that ends before the announced size would leave bytes
        // the caller never got: the entry is damaged.
        if (inflated == InflateStatus::kShort) break;
        if (inflated == InflateStatus::kTooLong) {
          out.clear();
          return EntryStatus::kBufferTooSmall;
        }
        if (inflated == InflateStatus::kOutOfMemory) {
          out.clear();
          return EntryStatus::kUnpackOutOfMemory;
        }
        if (attempt == 1 ||
            !CheckAndRepair(source, tail.dataOffset + tail.storedSize, packed, tail.dataHash, notes)) {
          break;
        }
      }
      out.clear();
      return EntryStatus::kDamaged;
    }
  }
  // Any compression code other than the two above.
  return EntryStatus::kBadCompression;
}

size_t IndexEntrySize(const NewEntry& entry) { return kEntryFixedSize + entry.name.size(); }

void AppendIndexEntry(std::vector<uint8_t>& index, const NewEntry& entry) {
  size_t at = index.size();
  index.resize(at + IndexEntrySize(entry));
  uint8_t* p = index.data() + at;
  // The hash is taken over SjisLowerAsciiCopy of the name, while the inverted name below keeps the
  // name's own bytes.
  StoreLe32(p, MurmurHash2(SjisLowerAsciiCopy(entry.name)));
  p[4] = EncodeNameLength(static_cast<uint8_t>(entry.name.size()));
  for (size_t i = 0; i < entry.name.size(); ++i) p[5 + i] = static_cast<uint8_t>(~entry.name[i]);
  uint8_t* tail = p + 5 + entry.name.size();
  tail[0] = entry.type;
  tail[1] = static_cast<uint8_t>(entry.compression);
  StoreLe32(tail + 2, entry.unpackedSize);
  StoreLe32(tail + 6, entry.storedSize);
  StoreLe64(tail + 10, entry.dataOffset);
  StoreLe32(tail + 18, entry.dataHash);
}

// The same four fields ParsePackHeader reads: magic, version, entry count, index size.
std::array<uint8_t, kPackHeaderSize> MakePackHeader(uint32_t entryCount, uint32_t indexSize) {
  std::array<uint8_t, kPackHeaderSize> header{};
  std::memcpy(header.data(), kPackMagic, 4);
  StoreLe32(header.data() + 4, kFormatVersion);
  StoreLe32(header.data() + 8, entryCount);
  StoreLe32(header.data() + 12, indexSize);
  return header;
}

std::vector<uint8_t> MakeRepairBlock(std::span<const uint8_t> stored, bool withRepairData) {
  // Four zero bytes: a parity size of 0, which CheckAndRepair treats as no repair data.
  if (!withRepairData) return std::vector<uint8_t>(4, 0);
  size_t blocks = (stored.size() + kRepairBlockSize - 1) / kRepairBlockSize;
  // Parity size, block count, 2 checksum bytes per block, then 1024 parity bytes.
  std::vector<uint8_t> block(8 + blocks * 2 + kRepairBlockSize, 0);
  StoreLe32(block.data(), kRepairBlockSize);
  StoreLe32(block.data() + 4, static_cast<uint32_t>(blocks));
  uint8_t* parity = block.data() + 8 + blocks * 2;
  for (size_t j = 0; j < blocks; ++j) {
    size_t start = j * kRepairBlockSize;
    size_t length = std::min<size_t>(kRepairBlockSize, stored.size() - start);
    uint16_t crc = BlockCrc16(stored.data() + start, length);
    block[8 + j * 2] = static_cast<uint8_t>(crc);
    block[9 + j * 2] = static_cast<uint8_t>(crc >> 8);
    // Parity is the XOR of all blocks position by position; a short last block touches only its
    // own length.
    for (size_t k = 0; k < length; ++k) parity[k] ^= stored[start + k];
  }
  return block;
}

}  // namespace korvas
