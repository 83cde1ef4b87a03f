// File type codes: what a file holds, from its name's extension or as a
// pack entry carries it.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvas {

// File type codes, from the extension or carried by a pack entry.
enum class FileType : uint8_t {
  kOther = 0,
  kBmp = 1,
  kPng = 2,
  kJpg = 3,
  kGif = 4,
  kWav = 5,
  kOgg = 6,
  kPsd = 7,
  kQcg = 8,
  kPsb = 9,
};

// The type code a name's extension gives.
uint8_t FileTypeOf(std::string_view name);

}  // namespace korvas
