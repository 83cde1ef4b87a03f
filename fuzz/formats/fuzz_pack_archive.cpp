// libFuzzer target: the pack index reader and the entry reader over an
// archive held in memory. Every header, index entry and entry (stored, zlib,
// with or without repair data) the input describes is parsed and read; the
// readers must answer with a status, never read out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/pack_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvas;
  std::span<const uint8_t> bytes(data, size);
  PackHeader header;
  if (ParsePackHeader(bytes.first(std::min<size_t>(size, 16)), header) != HeaderStatus::kOk) return 0;
  if (CheckIndexBounds(header, size) != HeaderStatus::kOk) return 0;
  std::span<const uint8_t> index = bytes.subspan(kPackHeaderSize, header.indexSize);
  MemoryPackSource source(bytes);
  std::vector<uint8_t> out;
  size_t pos = 0;
  IndexEntryView entry;
  for (uint32_t i = 0; i < header.entryCount && i < 64; ++i) {
    if (!ParseIndexEntry(index, pos, entry)) break;
    (void)entry.Name();
    (void)StoredNameEquals(entry.storedName, "zqbin\\zqcfg.qbn");
    EntryTail tail;
    if (!ReadEntryTail(source, entry.TailPosition(), tail)) break;
    // Keep the fuzzer's memory bounded: sizes beyond the input are refused
    // by the reader anyway unless zlib could expand to them.
    if (tail.unpackedSize > (64u << 20)) continue;
    EntryReadNotes notes;
    ReadEntryData(source, tail, out, notes);
  }
  return 0;
}
