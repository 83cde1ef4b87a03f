// Save file layout (little-endian):
//
//   offset  size        field
//   0       4           magic "ZQSD"
//   4       u32         version, 480
//   8       u32         number of records
//   12      u32         number of slots, 1024
//   16      1024 x u32  record offsets: entry s-1 holds the offset of slot s's
//                       record (0: none)
//   4112    ...         records, back to back
//
// A record, at its offset:
//
//   0       u32         slot number 1..1024
//   4       u8          kind: 1 layer image, 0 variable
//   5       u8          1
//   6       2           zero
//   8       u32         compressed size C
//   12      u32         unpacked size
//   16      C           zlib stream (level 1) of the payload
//
// Layer payload: u32 1600; u32 pixel bytes (width x 4 x height); a 1600-byte
// description block with the width (i32) at 120 and the height (i32) at 124,
// the rest zero in files written here and never read back; the pixels, blue,
// green, red, alpha, rows top-down.
//
// Variable payload: u32 type (1 integer, 2 real, 3 string); u32 dimension
// count N (0 a single element, up to 8 a whole array); N x u32 sizes; u32
// data size; the data: 8 bytes per element for types 1 and 2 (i64, double),
// for type 3 per element a u32 length and that many bytes.
#include "storage/save_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "base/byte_reader.h"
#include "formats/inflate.h"

namespace korvas {
namespace {

constexpr uint8_t kMagic[4] = {'Z', 'Q', 'S', 'D'};
constexpr size_t kVariableHeadMin = 12;  // type, count, data size (no dimensions)
// zlib cannot expand a stream by more than about 1032 to 1: a larger
// unpacked size is a lie and is refused before anything is allocated.
constexpr uint64_t kMaxInflateRatio = 1032;

}  // namespace

bool SaveState::AnyPending() const {
  return std::any_of(pending.begin(), pending.end(), [](const PendingRecord& r) { return !r.empty(); });
}

void SaveState::ReleaseAll() {
  for (PendingRecord& r : pending) PendingRecord().swap(r);
}

// --- reading -------------------------------------------------------------------

SaveStatus ParseSaveHead(std::span<const uint8_t> head, uint64_t fileSize, SaveFileHead& out) {
  if (head.size() < 4 || !std::equal(kMagic, kMagic + 4, head.begin())) return SaveStatus::kBadMagic;
  if (head.size() < 8 || LoadLe32(head.data() + 4) != kSaveVersion) return SaveStatus::kBadVersion;
  if (head.size() < kSaveRecordsOffset || fileSize < kSaveRecordsOffset) return SaveStatus::kDamaged;
  out.count = LoadLe32(head.data() + 8);
  for (size_t s = 0; s < static_cast<size_t>(kSaveSlotCount); ++s) {
    out.offsets[s] = LoadLe32(head.data() + kSaveTableOffset + 4 * s);
  }
  return SaveStatus::kOk;
}

SaveStatus ParseRecordHead(std::span<const uint8_t> bytes16, uint64_t offset, uint64_t fileSize, RecordHead& out) {
  constexpr size_t kWhole = kRecordSlotSize + kRecordHeadSize;
  if (bytes16.size() < kWhole || offset < kSaveRecordsOffset || offset > fileSize || fileSize - offset < kWhole) {
    return SaveStatus::kDamaged;
  }
  out.slot = LoadLe32(bytes16.data());
  out.kind = bytes16[4];
  out.compressedSize = LoadLe32(bytes16.data() + 8);
  out.unpackedSize = LoadLe32(bytes16.data() + 12);
  if (out.compressedSize > fileSize - offset - kWhole) return SaveStatus::kDamaged;
  return SaveStatus::kOk;
}

SaveStatus UnpackRecord(std::span<const uint8_t> stream, uint32_t unpackedSize, std::vector<uint8_t>& payload) {
  payload.clear();
  if (unpackedSize > stream.size() * kMaxInflateRatio + 64) return SaveStatus::kUnpackFailed;
  try {
    payload.resize(unpackedSize);
  } catch (const std::bad_alloc&) {
    return SaveStatus::kOutOfMemory;
  }
  const InflateStatus inflated = InflateKnownSize(stream, payload);
  if (inflated == InflateStatus::kOutOfMemory) {
    payload.clear();
    return SaveStatus::kOutOfMemory;
  }
  if (inflated != InflateStatus::kOk) {
    payload.clear();
    return SaveStatus::kUnpackFailed;
  }
  return SaveStatus::kOk;
}

SaveStatus ReadSaveRecord(std::span<const uint8_t> file, int slot, bool& found, RecordHead& head,
                          std::vector<uint8_t>& payload) {
  found = false;
  SaveFileHead fileHead;
  if (SaveStatus s = ParseSaveHead(file, file.size(), fileHead); s != SaveStatus::kOk) return s;
  if (slot < 1 || slot > kSaveSlotCount) return SaveStatus::kOk;
  const uint32_t offset = fileHead.offsets[static_cast<size_t>(slot - 1)];
  if (offset == 0) return SaveStatus::kOk;
  if (offset > file.size()) return SaveStatus::kDamaged;
  if (SaveStatus s = ParseRecordHead(file.subspan(offset), offset, file.size(), head); s != SaveStatus::kOk) return s;
  found = true;
  const size_t streamAt = offset + kRecordSlotSize + kRecordHeadSize;
  return UnpackRecord(file.subspan(streamAt, head.compressedSize), head.unpackedSize, payload);
}

LayerPayloadStatus ParseLayerPayload(std::span<const uint8_t> payload, LayerPayload& out) {
  ByteReader in(payload);
  const uint32_t blockSize = in.U32();
  if (!in.ok() || blockSize != kLayerBlockSize) return LayerPayloadStatus::kNotLayer;
  const uint32_t pixelBytes = in.U32();
  out.block = in.Bytes(kLayerBlockSize);
  if (!in.ok()) return LayerPayloadStatus::kDamaged;
  out.width = static_cast<int32_t>(LoadLe32(out.block.data() + kLayerWidthOffset));
  out.height = static_cast<int32_t>(LoadLe32(out.block.data() + kLayerHeightOffset));
  if (out.width < 1 || out.height < 1) return LayerPayloadStatus::kDamaged;
  if (static_cast<uint64_t>(out.width) * 4 * static_cast<uint64_t>(out.height) != pixelBytes) {
    return LayerPayloadStatus::kDamaged;
  }
  out.pixels = in.Bytes(pixelBytes);
  return in.ok() ? LayerPayloadStatus::kOk : LayerPayloadStatus::kDamaged;
}

VariablePayloadStatus ParseVariablePayload(std::span<const uint8_t> payload, VariablePayload& out) {
  ByteReader in(payload);
  out.type = in.U32();
  out.dimCount = in.U32();
  if (!in.ok() || payload.size() < kVariableHeadMin) return VariablePayloadStatus::kDamaged;
  if (out.type < 1 || out.type > 3 || out.dimCount > static_cast<uint32_t>(kMaxSaveDimensions)) {
    return VariablePayloadStatus::kBadShape;
  }
  for (uint32_t k = 0; k < out.dimCount; ++k) out.dims[k] = in.U32();
  out.dataSize = in.U32();
  if (!in.ok()) return VariablePayloadStatus::kDamaged;
  if (out.dataSize > kMaxVariableDataSize) return VariablePayloadStatus::kTooLarge;
  out.data = in.Bytes(out.dataSize);
  if (!in.ok()) return VariablePayloadStatus::kDamaged;

  // Every element takes at least 4 (texts) or 8 bytes, so a count beyond
  // what the data can hold is refused before anything is walked.
  const uint64_t smallest = out.type == static_cast<uint32_t>(VariablePayloadType::kString) ? 4 : 8;
  const uint64_t most = out.dataSize / smallest;
  out.elementCount = 1;
  for (uint32_t k = 0; k < out.dimCount; ++k) {
    out.elementCount *= out.dims[k];
    if (out.elementCount > most) return VariablePayloadStatus::kDamaged;
  }
  if (out.elementCount > most) return VariablePayloadStatus::kDamaged;
  auto none = [](auto) {};
  return ForEachElement(out, none, none, none) ? VariablePayloadStatus::kOk : VariablePayloadStatus::kDamaged;
}

// --- writing -------------------------------------------------------------------

std::vector<uint8_t> LayerPayloadBytes(int32_t width, int32_t height, std::span<const uint8_t> pixels) {
  const size_t pixelBytes = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
  std::vector<uint8_t> out;
  out.reserve(8 + kLayerBlockSize + pixelBytes);
  ByteWriter write(out);
  write.U32(kLayerBlockSize);
  write.U32(static_cast<uint32_t>(pixelBytes));
  const size_t block = write.position();
  write.Fill(kLayerBlockSize, 0);
  StoreLe32(out.data() + block + kLayerWidthOffset, static_cast<uint32_t>(width));
  StoreLe32(out.data() + block + kLayerHeightOffset, static_cast<uint32_t>(height));
  const size_t have = std::min(pixels.size(), pixelBytes);
  write.Bytes(pixels.first(have));
  write.Fill(pixelBytes - have, 0);
  return out;
}

VariablePayloadWriter::VariablePayloadWriter(VariablePayloadType type, std::span<const int32_t> dims) {
  ByteWriter write(bytes_);
  write.U32(static_cast<uint32_t>(type));
  write.U32(static_cast<uint32_t>(dims.size()));
  for (int32_t d : dims) write.U32(static_cast<uint32_t>(d));
  write.U32(0);  // the data size, filled in by Finish
  dataStart_ = bytes_.size();
}

void VariablePayloadWriter::Integer(int64_t v) { ByteWriter(bytes_).I64(v); }

void VariablePayloadWriter::Real(double v) { ByteWriter(bytes_).F64(v); }

void VariablePayloadWriter::Text(std::string_view v) {
  ByteWriter write(bytes_);
  write.U32(static_cast<uint32_t>(v.size()));
  write.Text(v);
}

bool VariablePayloadWriter::Finish(std::vector<uint8_t>& out) {
  const size_t dataSize = bytes_.size() - dataStart_;
  if (dataSize > UINT32_MAX - dataStart_) return false;
  StoreLe32(bytes_.data() + dataStart_ - 4, static_cast<uint32_t>(dataSize));
  out = std::move(bytes_);
  return true;
}

SaveStatus PackRecord(RecordKind kind, std::span<const uint8_t> payload, PendingRecord& out) {
  out.clear();
  if (payload.size() > UINT32_MAX) return SaveStatus::kTooLarge;
  const uLong bound = compressBound(static_cast<uLong>(payload.size()));
  if (bound > UINT32_MAX - kRecordHeadSize) return SaveStatus::kTooLarge;
  try {
    out.resize(kRecordHeadSize + bound);
  } catch (const std::bad_alloc&) {
    return SaveStatus::kOutOfMemory;
  }
  uLongf length = bound;
  const int z = compress2(out.data() + kRecordHeadSize, &length, payload.data(), static_cast<uLong>(payload.size()), 1);
  if (z != Z_OK) {
    out.clear();
    return z == Z_MEM_ERROR ? SaveStatus::kOutOfMemory : SaveStatus::kTooLarge;
  }
  out.resize(kRecordHeadSize + length);
  out[0] = static_cast<uint8_t>(kind);
  out[1] = 1;
  out[2] = 0;
  out[3] = 0;
  StoreLe32(out.data() + 4, static_cast<uint32_t>(length));
  StoreLe32(out.data() + 8, static_cast<uint32_t>(payload.size()));
  out.shrink_to_fit();
  return SaveStatus::kOk;
}

namespace {

using SlotTable = std::array<uint32_t, kSaveSlotCount>;

// Appends a record for `slot` (its number, then `bytes`) and notes where it
// starts; false when the file would pass 32-bit offsets.
bool AppendRecord(std::vector<uint8_t>& out, uint32_t slot, std::span<const uint8_t> bytes, uint32_t& offset) {
  if (out.size() + kRecordSlotSize + bytes.size() > UINT32_MAX) return false;
  offset = static_cast<uint32_t>(out.size());
  ByteWriter write(out);
  write.U32(slot);
  write.Bytes(bytes);
  return true;
}

// A new file holding the pending records in slot order.
SaveStatus WriteNewSaveFile(const SaveState& state, std::vector<uint8_t>& out) {
  out.assign(kMagic, kMagic + 4);
  ByteWriter(out).U32(kSaveVersion);
  out.resize(kSaveRecordsOffset, 0);
  uint32_t count = 0;
  for (uint32_t s = 1; s <= static_cast<uint32_t>(kSaveSlotCount); ++s) {
    const PendingRecord& r = state.pending[s - 1];
    if (r.empty()) continue;
    uint32_t offset = 0;
    if (!AppendRecord(out, s, r, offset)) return SaveStatus::kTooLarge;
    StoreLe32(out.data() + kSaveTableOffset + 4 * (s - 1), offset);
    ++count;
  }
  StoreLe32(out.data() + 8, count);
  StoreLe32(out.data() + 12, static_cast<uint32_t>(kSaveSlotCount));
  return SaveStatus::kOk;
}

// The old file with every pending record behind its last byte; `table`
// gets their offsets and `appended` their count.
SaveStatus AppendPendingRecords(std::span<const uint8_t> old, const SaveState& state, SlotTable& table,
                                uint32_t& appended, std::vector<uint8_t>& out) {
  out.assign(old.begin(), old.end());
  for (uint32_t s = 1; s <= static_cast<uint32_t>(kSaveSlotCount); ++s) {
    const PendingRecord& r = state.pending[s - 1];
    if (r.empty()) continue;
    if (!AppendRecord(out, s, r, table[s - 1])) return SaveStatus::kTooLarge;
    ++appended;
  }
  return SaveStatus::kOk;
}

// The file written anew: the head as it was, the old records in their order
// in the file with the pending ones in their places, then the new slots;
// `table` gets every record's offset and `appended` the count of new slots.
SaveStatus RewriteSaveFile(std::span<const uint8_t> old, const SaveFileHead& head, const SaveState& state,
                           SlotTable& table, uint32_t& appended, std::vector<uint8_t>& out) {
  std::vector<std::pair<uint32_t, uint32_t>> order;  // offset, slot
  for (uint32_t s = 1; s <= static_cast<uint32_t>(kSaveSlotCount); ++s) {
    if (head.offsets[s - 1] != 0) order.emplace_back(head.offsets[s - 1], s);
  }
  std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
  out.assign(old.begin(), old.begin() + kSaveTableOffset);
  out.resize(kSaveRecordsOffset, 0);
  for (auto [offset, slot] : order) {
    const PendingRecord& r = state.pending[slot - 1];
    if (!r.empty()) {
      if (!AppendRecord(out, slot, r, table[slot - 1])) return SaveStatus::kTooLarge;
      continue;
    }
    RecordHead recordHead;
    if (offset > old.size()) return SaveStatus::kDamaged;
    if (SaveStatus st = ParseRecordHead(old.subspan(offset), offset, old.size(), recordHead); st != SaveStatus::kOk) {
      return st;
    }
    const auto bytes = old.subspan(offset + kRecordSlotSize, kRecordHeadSize + recordHead.compressedSize);
    if (!AppendRecord(out, slot, bytes, table[slot - 1])) return SaveStatus::kTooLarge;
  }
  for (uint32_t s = 1; s <= static_cast<uint32_t>(kSaveSlotCount); ++s) {
    const PendingRecord& r = state.pending[s - 1];
    if (r.empty() || head.offsets[s - 1] != 0) continue;
    if (!AppendRecord(out, s, r, table[s - 1])) return SaveStatus::kTooLarge;
    ++appended;
  }
  return SaveStatus::kOk;
}

}  // namespace

SaveStatus MergeSaveFile(std::span<const uint8_t> old, bool exists, const SaveState& state, std::vector<uint8_t>& out) {
  out.clear();
  try {
    if (!exists) return WriteNewSaveFile(state, out);

    SaveFileHead head;
    if (SaveStatus s = ParseSaveHead(old, old.size(), head); s != SaveStatus::kOk) return s;
    bool replaces = false;
    for (size_t s = 0; s < static_cast<size_t>(kSaveSlotCount); ++s) {
      replaces = replaces || (!state.pending[s].empty() && head.offsets[s] != 0);
    }
    SlotTable table = head.offsets;
    uint32_t appended = 0;
    const SaveStatus merged = replaces ? RewriteSaveFile(old, head, state, table, appended, out)
                                       : AppendPendingRecords(old, state, table, appended, out);
    if (merged != SaveStatus::kOk) return merged;
    StoreLe32(out.data() + 8, head.count + appended);
    for (size_t s = 0; s < static_cast<size_t>(kSaveSlotCount); ++s) {
      StoreLe32(out.data() + kSaveTableOffset + 4 * s, table[s]);
    }
    return SaveStatus::kOk;
  } catch (const std::bad_alloc&) {
    out.clear();
    return SaveStatus::kOutOfMemory;
  }
}

}  // namespace korvas
