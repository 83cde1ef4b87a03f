// zql.qbn, the labels:
//
//   0     8     header "KVZQLB" 0 0 (not examined)
//   8     4     C, the label count
//   12    1024  256 × i32: index of the first label whose hash has that top
//               byte; an empty bucket points at the next label above it
//   1036  ..    C records sorted by hash (then by name):
//                 u8 L, L bytes name, u32 MurmurHash2(name), i32 instruction
//                 index, u16 script, u8 block depth, u8 loop depth
#include <algorithm>

#include "byte_writer.h"
#include "base/hash.h"
#include "writers.h"

namespace korvasc {

Bytes WriteLabels(const Program& program) {
  struct Entry {
    uint32_t hash;
    const Label* label;
  };
  std::vector<Entry> entries;
  for (const Label& l : program.labels) entries.push_back({korvas::MurmurHash2(l.name), &l});
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.label->name < b.label->name;
  });
  ByteWriter w;
  w.Bytes(std::string_view("KVZQLB\0\0", 8));
  w.I32(static_cast<int32_t>(entries.size()));
  size_t next = 0;
  for (uint32_t bucket = 0; bucket < 256; ++bucket) {
    while (next < entries.size() && (entries[next].hash >> 24) < bucket) ++next;
    w.I32(static_cast<int32_t>(next));
  }
  for (const Entry& e : entries) {
    const Label& l = *e.label;
    w.U8(static_cast<uint8_t>(l.name.size()));
    w.Bytes(l.name);
    w.U32(e.hash);
    w.I32(static_cast<int32_t>(l.index));
    w.U16(l.script);
    w.U8(l.blockDepth);
    w.U8(l.loopDepth);
  }
  return w.Take();
}

}  // namespace korvasc
