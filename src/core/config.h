// The title's fixed engine settings, read from the compiled configuration.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace korvas {

struct Engine;

struct EngineConfig {
  int32_t gameWidth = 640;
  int32_t gameHeight = 480;
  bool showAtFirstFrame = true;
  std::string title = " ";  // Shift-JIS
  // Codes tried when a name has no extension: images 1 png, 2 bmp, 3 jpg,
  // 4 gif, 5 psb; sounds 1 ogg, 2 wav.
  std::array<uint8_t, 5> imageOrder = {1, 2, 3, 4, 5};
  std::array<uint8_t, 2> soundOrder = {1, 2};
  bool threaded = false;
  uint8_t debug = 0;
  uint8_t sound = 1;
  uint8_t resizable = 0;
  uint8_t windowFrame = 1;
  std::array<uint8_t, 3> switches = {0, 0, 0};
  int32_t textureWidth = 0;
  int32_t textureHeight = 0;
  bool loaded = false;
};

// Reads the compiled configuration; 0 on success (errors are reported).
int LoadEngineConfiguration(Engine& engine);

// The parser behind it: 0, or one of the codes below.
inline constexpr int kConfigDamaged = 1;       // shorter than its fields (104010)
inline constexpr int kConfigOutOfRange = 2;    // size or threaded mode (901020)
inline constexpr int kConfigTitleTooLong = 3;  // title above 128 bytes (901000)
int ParseEngineConfiguration(EngineConfig& config, std::span<const uint8_t> file, int32_t screenWidth,
                             int32_t screenHeight);

}  // namespace korvas
