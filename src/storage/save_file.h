// Save files (`.sd`): records of layer images and script variables.
//
// A save file holds up to 1024 numbered records. Scripts collect records in
// pending slots (`SAVE slot=`) and then write them into a file in one go
// (`SAVE file=`), which merges them with the records already there: a slot
// the file already holds is replaced where it stands, a new one is appended.
// `LOAD` reads one record back. Each record is a zlib stream of a payload,
// a layer's pixels or a variable's values; the layout is drawn in
// save_file.cpp and in docs/formats.md.
//
// A save is what players lose sleep over, so a file is never changed in
// place: the whole new file is built in memory, written beside the old one,
// flushed and renamed over it (platform/files.h, `ReplacementFile`). A crash
// at any moment leaves either the old file or the new one, both complete.
//
// Everything here works on bytes and reports by status, so the readers serve
// the commands (save_commands.cpp) and the fuzz targets alike; a file that
// lies about an offset, a size or a count is refused, never read past.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "base/byte_reader.h"

namespace korvas {

inline constexpr uint32_t kSaveVersion = 480;
inline constexpr int kSaveSlotCount = 1024;
inline constexpr size_t kSaveTableOffset = 16;
inline constexpr size_t kSaveRecordsOffset = kSaveTableOffset + 4 * kSaveSlotCount;  // 4112
inline constexpr size_t kRecordSlotSize = 4;    // the slot number in front of a record
inline constexpr size_t kRecordHeadSize = 12;   // kind, 1, 0, 0, compressed size, unpacked size
inline constexpr uint32_t kLayerBlockSize = 1600;
inline constexpr size_t kLayerWidthOffset = 120;
inline constexpr size_t kLayerHeightOffset = 124;
inline constexpr uint32_t kMaxVariableDataSize = 40000000;
inline constexpr int kMaxSaveDimensions = 8;

enum class RecordKind : uint8_t { kVariable = 0, kLayer = 1 };

enum class VariablePayloadType : uint32_t { kInteger = 1, kReal = 2, kString = 3 };

enum class SaveStatus : uint8_t {
  kOk,
  kBadMagic,      // not a save file (108030)
  kBadVersion,    // another version (108040)
  kDamaged,       // offsets, sizes or counts that do not fit the file
  kTooLarge,      // the new file would pass what 32-bit offsets address
  kOutOfMemory,
  kUnpackFailed,  // the zlib stream is broken or its size lies
};

// A record waiting in a pending slot: its bytes from the kind on (the head
// and the zlib stream), without the slot number. Empty: no record.
using PendingRecord = std::vector<uint8_t>;

// The pending slots of an engine.
struct SaveState {
  std::array<PendingRecord, kSaveSlotCount> pending;

  bool AnyPending() const;
  void ReleaseAll();
};

// --- reading ------------------------------------------------------------------

// The head of a save file: the first 4112 bytes.
struct SaveFileHead {
  uint32_t count = 0;
  std::array<uint32_t, kSaveSlotCount> offsets{};  // [s - 1]: record of slot s, 0 none
};
// Checks magic and version, then that the head is whole. `fileSize` is the
// size of the whole file (the head may be given alone).
SaveStatus ParseSaveHead(std::span<const uint8_t> head, uint64_t fileSize, SaveFileHead& out);

// The head of one record, as read at its offset (16 bytes: slot and head).
struct RecordHead {
  uint32_t slot = 0;
  uint8_t kind = 0;
  uint32_t compressedSize = 0;
  uint32_t unpackedSize = 0;
};
// Checks that the record at `offset` lies inside the file, stream included.
SaveStatus ParseRecordHead(std::span<const uint8_t> bytes16, uint64_t offset, uint64_t fileSize, RecordHead& out);

// Unpacks a record's stream into exactly `unpackedSize` bytes.
SaveStatus UnpackRecord(std::span<const uint8_t> stream, uint32_t unpackedSize, std::vector<uint8_t>& payload);

// The record of `slot` (1..1024) of a file in memory, unpacked. kOk with
// `found` false when the slot is empty.
SaveStatus ReadSaveRecord(std::span<const uint8_t> file, int slot, bool& found, RecordHead& head,
                          std::vector<uint8_t>& payload);

// A layer payload: u32 1600, u32 pixel bytes, the description block, pixels.
struct LayerPayload {
  int32_t width = 0, height = 0;
  std::span<const uint8_t> block;
  std::span<const uint8_t> pixels;
};
enum class LayerPayloadStatus : uint8_t { kOk, kNotLayer /*108110*/, kDamaged /*108110*/ };
// Sizes are not limited here: the layer's own allocation refuses what it
// cannot hold. The pixel bytes must be width × 4 × height.
LayerPayloadStatus ParseLayerPayload(std::span<const uint8_t> payload, LayerPayload& out);

// A variable payload: type, dimensions, data size, data.
struct VariablePayload {
  uint32_t type = 0;
  uint32_t dimCount = 0;
  std::array<uint32_t, kMaxSaveDimensions> dims{};
  uint32_t dataSize = 0;
  std::span<const uint8_t> data;
  uint64_t elementCount = 1;
};
enum class VariablePayloadStatus : uint8_t {
  kOk,
  kBadShape,  // type outside 1..3 or more than 8 dimensions (900000)
  kTooLarge,  // data above 40000000 bytes (108070)
  kDamaged,   // the data does not hold the elements it claims (900000)
};
VariablePayloadStatus ParseVariablePayload(std::span<const uint8_t> payload, VariablePayload& out);
// Walks the elements of a parsed payload: `integer`, `real` or `text` is
// called once per element in order. False when the data runs out.
template <class OnInteger, class OnReal, class OnText>
bool ForEachElement(const VariablePayload& p, OnInteger integer, OnReal real, OnText text);

// --- writing ------------------------------------------------------------------

// The payload of a layer: its size and pixels (width × 4 × height bytes,
// rows top-down, stride width × 4).
std::vector<uint8_t> LayerPayloadBytes(int32_t width, int32_t height, std::span<const uint8_t> pixels);

// Builds a variable payload element by element.
class VariablePayloadWriter {
 public:
  VariablePayloadWriter(VariablePayloadType type, std::span<const int32_t> dims);
  void Integer(int64_t v);
  void Real(double v);
  void Text(std::string_view v);
  // The finished payload; false when the data passed 32-bit sizes.
  bool Finish(std::vector<uint8_t>& out);

 private:
  std::vector<uint8_t> bytes_;
  size_t dataStart_ = 0;
};

// Compresses a payload (zlib level 1) into a pending record.
SaveStatus PackRecord(RecordKind kind, std::span<const uint8_t> payload, PendingRecord& out);

// The new contents of a save file: `old` (empty for a new file) with the
// pending records merged in. A slot the file holds is replaced where it
// stands and the file rewritten; otherwise the records are appended. The
// pending slots are not changed.
SaveStatus MergeSaveFile(std::span<const uint8_t> old, bool exists, const SaveState& state, std::vector<uint8_t>& out);

// --- inline -------------------------------------------------------------------

template <class OnInteger, class OnReal, class OnText>
bool ForEachElement(const VariablePayload& p, OnInteger integer, OnReal real, OnText text) {
  const uint8_t* at = p.data.data();
  size_t left = p.data.size();
  for (uint64_t i = 0; i < p.elementCount; ++i) {
    if (p.type == static_cast<uint32_t>(VariablePayloadType::kString)) {
      if (left < 4) return false;
      const uint32_t length = LoadLe32(at);
      if (length > left - 4) return false;
      text(std::string_view(reinterpret_cast<const char*>(at + 4), length));
      at += 4 + length;
      left -= 4 + length;
      continue;
    }
    if (left < 8) return false;
    const uint64_t bits = LoadLe64(at);
    if (p.type == static_cast<uint32_t>(VariablePayloadType::kInteger)) {
      integer(static_cast<int64_t>(bits));
    } else {
      double v;
      static_assert(sizeof v == sizeof bits);
      std::memcpy(&v, &bits, sizeof v);
      real(v);
    }
    at += 8;
    left -= 8;
  }
  return true;
}

}  // namespace korvas
