// An archive appended to the engine's executable, and the marker that lets
// the engine find it.
//
// ELF files carry no resources, so the engine carries a marked 32-byte data
// block (its own section) whose length field the build patches with the
// executable's length after linking. When the executable on disk is longer
// than that and the bytes there start with "ZQER", an appended block
// follows with the archive and optional screen-saver data. `korvas-pack
// stamp` and `korvas-pack append` write these; the engine reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvas {

// The marker:
//
//   offset  width  field
//   0       16     magic "KORVAS\x01APPENDED\x02"
//   16      u32    built length: the executable's length after linking
//   20      12     reserved, zero
//
// A program that links the engine without the build's patch step (tests,
// tools) keeps kMarkerNotStamped and runs without an appended archive.
inline constexpr size_t kAppendedMarkerSize = 32;
inline constexpr uint32_t kMarkerNotStamped = 0xFFFFFFFFu;
struct AppendedMarker {
  char magic[16];
  uint32_t builtLength;
  uint32_t reserved[3];
};
static_assert(sizeof(AppendedMarker) == kAppendedMarkerSize);

// The marker's magic, built at run time so that it lies in an executable
// only once: inside the marker itself.
std::string AppendedMarkerMagic();
// Finds the marker in an executable's bytes: its offset, or -1 when the
// magic is missing or found more than once.
int64_t FindAppendedMarker(std::string_view bytes);

// The appended block behind the executable:
//
//   offset  width  field
//   0       4      magic "ZQER"
//   4       u32    offset of the appended pack archive from this block
//   8       u32    size of the screen-saver data (non-zero: screen-saver mode)
//   12      4      not read
//   16      ...    screen-saver data
inline constexpr char kAppendedMagic[4] = {'Z', 'Q', 'E', 'R'};
inline constexpr size_t kAppendedBlockHeader = 16;

}  // namespace korvas
