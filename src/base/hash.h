// MurmurHash2: the engine's one string hash (pack entry names and data,
// object names, labels). The published 32-bit algorithm, multiplier
// 0x5bd1e995; the running value starts at seed ^ length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvas {

constexpr uint32_t MurmurHash2(const void* key, size_t length, uint32_t seed = 0) {
  constexpr uint32_t m = 0x5bd1e995;
  constexpr int r = 24;
  const auto* data = static_cast<const unsigned char*>(key);
  uint32_t h = seed ^ static_cast<uint32_t>(length);
  while (length >= 4) {
    uint32_t k = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                 static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    data += 4;
    length -= 4;
  }
  switch (length) {
    case 3: h ^= static_cast<uint32_t>(data[2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<uint32_t>(data[1]) << 8; [[fallthrough]];
    case 1: h ^= data[0]; h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

inline uint32_t MurmurHash2(std::string_view text, uint32_t seed = 0) {
  return MurmurHash2(text.data(), text.size(), seed);
}

}  // namespace korvas
