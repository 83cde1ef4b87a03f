// Writing .qcg files (the layout is drawn at the top of qcg.cpp).
//
// The header bytes the engine does not read are written as zero. With zlib
// storage the pixels are cut at the middle row: part 1 holds rows
// 0 .. height/2 - 1, part 2 the rest, each compressed on its own so that two
// image workers can unpack them at once.
#pragma once

#include <cstdint>
#include <vector>

namespace korvas {

enum class QcgStorage : int32_t { kRaw = 0, kZlib = 1 };

// Encodes width × height pixels (blue, green, red, alpha; rows top-down,
// width × 4 bytes apart). False when the size is outside 1..8192 or zlib
// fails.
bool EncodeQcg(const uint8_t* bgra, int width, int height, QcgStorage storage, std::vector<uint8_t>& file);

}  // namespace korvas
