// Shared fixture of the storage tests: an engine on the headless platform
// whose game folder is a fresh temporary folder, and helpers that write
// small pack archives byte by byte.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/engine.h"
#include "base/byte_reader.h"
#include "base/hash.h"
#include "storage/file_sources.h"
#include "storage/pack_archive.h"
#include "formats/pack_format.h"

namespace korvas::testing {

namespace fs = std::filesystem;

// Text bytes unchanged, for entry names and data written as literals.
inline std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

struct TestEntry {
  std::string name;  // as stored (Shift-JIS)
  std::vector<uint8_t> data;
  Compression compression = Compression::kStored;
  // Passed to MakeRepairBlock for this entry.
  bool repair = false;
  uint8_t type = 0xFF;  // 0xFF: from the extension
};

// An archive image: header, index, then each entry's bytes and repair block.
inline std::vector<uint8_t> MakeArchive(const std::vector<TestEntry>& entries, uint32_t version = kFormatVersion) {
  // Works in two passes. The first packs each entry and sums the index size, which fixes where
  // data begins. The second appends data and repair blocks and records each offset.
  std::vector<NewEntry> index;
  std::vector<std::vector<uint8_t>> stored;
  size_t indexSize = 0;
  for (const TestEntry& e : entries) {
    std::vector<uint8_t> bytes = e.data;
    if (e.compression == Compression::kZlib) {
      uLongf length = compressBound(bytes.size());
      std::vector<uint8_t> packed(length);
      // Level 9; the index keeps both the unpacked and the stored length.
      compress2(packed.data(), &length, bytes.data(), bytes.size(), 9);
      packed.resize(length);
      bytes = packed;
    }
    NewEntry n;
    n.name = e.name;
    n.type = e.type == 0xFF ? FileTypeOf(e.name) : e.type;
    n.compression = e.compression;
    n.unpackedSize = static_cast<uint32_t>(e.data.size());
    n.storedSize = static_cast<uint32_t>(bytes.size());
    // The hash covers the stored bytes, which are the compressed ones for zlib entries.
    n.dataHash = MurmurHash2(bytes.data(), bytes.size());
    indexSize += IndexEntrySize(n);
    index.push_back(n);
    stored.push_back(bytes);
  }
  std::vector<uint8_t> out(kPackHeaderSize + indexSize);
  std::vector<uint8_t> indexBytes;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Each entry's data starts where the image currently ends: behind the header, the index, and
    // all earlier entries with their repair blocks.
    index[i].dataOffset = out.size();
    out.insert(out.end(), stored[i].begin(), stored[i].end());
    std::vector<uint8_t> repair = MakeRepairBlock(stored[i], entries[i].repair);
    out.insert(out.end(), repair.begin(), repair.end());
    AppendIndexEntry(indexBytes, index[i]);
  }
  auto header = MakePackHeader(static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(indexSize));
  // The version word at byte 4 is overwritten so tests can build archives of other versions.
  StoreLe32(header.data() + 4, version);
  // Header and index are copied last into the space reserved at the front.
  std::copy(header.begin(), header.end(), out.begin());
  std::copy(indexBytes.begin(), indexBytes.end(), out.begin() + kPackHeaderSize);
  return out;
}

// The data offset of entry `n` of an archive image.
inline uint64_t DataOffsetOf(const std::vector<uint8_t>& archive, size_t n) {
  // Index entries are parsed one after another from the start, n + 1 times, since each entry's
  // size follows from its contents. The archive must hold at least n + 1 well-formed entries.
  PackHeader header;
  ParsePackHeader(archive, header);
  std::span<const uint8_t> index(archive.data() + kPackHeaderSize, header.indexSize);
  size_t pos = 0;
  IndexEntryView e;
  for (size_t i = 0; i <= n; ++i) ParseIndexEntry(index, pos, e);
  return e.dataOffset;
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/korvas-storage-XXXXXX";
    folder_ = mkdtemp(pattern);
    platform_ = CreatePlatform(Backend::kHeadless);
    // The engine is given the platform, so it is made after it and, declared later, is destroyed
    // first.
    engine_ = std::make_unique<Engine>(*platform_, EngineOptions{});
    // Paths are joined by appending, so the folder ends in a slash.
    engine_->process.gameFolder = folder_ + "/";
  }
  void TearDown() override {
    // The engine is released before its game folder is removed.
    engine_.reset();
    fs::remove_all(folder_);
  }

  Engine& engine() { return *engine_; }
  std::string Path(const std::string& relative) const { return folder_ + "/" + relative; }

  void WriteFile(const std::string& relative, const std::vector<uint8_t>& bytes) {
    fs::path path = Path(relative);
    // Any missing folders on the way are made first.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void WriteArchive(const std::string& relative, const std::vector<TestEntry>& entries,
                    uint32_t version = kFormatVersion) {
    WriteFile(relative, MakeArchive(entries, version));
  }

  // Locates and reads `name` (already normalised); the bytes as text, or
  // "<missing>" / "<error N>".
  std::string Read(std::string_view name) {
    FileLocation location;
    // Only kNotFound gives "<missing>"; any other search result is read.
    if (LocateFile(engine(), name, location) == FileSearch::kNotFound) return "<missing>";
    std::vector<uint8_t> data;
    if (ReadLocatedFile(engine(), location, name, data) != 0) {
      // A failed read is shown by the engine's last error number.
      return "<error " + std::to_string(engine().errors.lastNumber) + ">";
    }
    return std::string(data.begin(), data.end());
  }

  std::string folder_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace korvas::testing
