// Loading an image into a layer's buffer: the engine's side of decoding.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "formats/image.h"

namespace korvas {

struct Engine;

// The engine's loader (see above). `fileName` (Shift-JIS) and `commandName`
// go into the error reports. Every failure is reported here, fatal and
// located; the caller only ends its command. The .qcg streams are unpacked by
// image workers 0 and 1 when there are two or more.
DecodeResult LoadImageBytes(Engine& engine, std::string_view fileName, std::string_view commandName, uint8_t type,
                            std::span<const uint8_t> bytes, DecodedImage& image);

}  // namespace korvas
