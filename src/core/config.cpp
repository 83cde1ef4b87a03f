#include "core/config.h"

#include "base/byte_reader.h"
#include "core/engine.h"
#include "shell/windows.h"
#include "storage/file_sources.h"

namespace korvas {

// zqbin\zqcfg.qbn, the title's fixed engine settings (little-endian; bytes
// not listed are not examined):
//
//   offset  size  field
//   0       16    header
//   16      4     game width (i32): 0 with a height of 0 = screen size, else 128..8192
//   20      4     game height (i32): 16..8192
//   24      4     show the main window at the end of the first frame (low byte)
//   28      8     image extension order (first 5 bytes: 1 png, 2 bmp, 3 jpg, 4 gif, 5 psb)
//   36      4     sound extension order (first 2 bytes: 1 ogg, 2 wav)
//   40      4     threaded mode, 0 or 1
//   44      4     debug mode (low byte)
//   48      4     sound (low byte)
//   52      4     resizable main window (low byte)
//   56      4     window frame (low byte; 0: no frame and caption)
//   60..71  4 x 3 three switches (low bytes kept)
//   72      4     not examined
//   76      2     title length L (u16, at most 128)
//   78      L     window title, no terminator
namespace {

constexpr size_t kTitleLimit = 128;

int32_t TextureSize(int32_t size) {
  for (int32_t t : {256, 512, 1024, 2048}) {
    if (t >= size) return t;
  }
  return 4096;
}

}  // namespace

int ParseEngineConfiguration(EngineConfig& config, std::span<const uint8_t> file, int32_t screenWidth,
                             int32_t screenHeight) {
  ByteReader in(file, 16);
  const int32_t width = in.I32();
  const int32_t height = in.I32();
  const uint8_t show = static_cast<uint8_t>(in.U32());
  auto imageOrder = in.Bytes(8);
  auto soundOrder = in.Bytes(4);
  const uint32_t threaded = in.U32();
  const uint8_t debug = static_cast<uint8_t>(in.U32());
  const uint8_t sound = static_cast<uint8_t>(in.U32());
  const uint8_t resizable = static_cast<uint8_t>(in.U32());
  const uint8_t frame = static_cast<uint8_t>(in.U32());
  uint8_t switches[3];
  for (uint8_t& s : switches) s = static_cast<uint8_t>(in.U32());
  in.Skip(4);
  const uint16_t titleLength = in.U16();
  if (!in.ok()) return kConfigDamaged;

  if (width != 0 || height != 0) {
    if (width < 128 || width > 8192 || height < 16 || height > 8192) return kConfigOutOfRange;
    config.gameWidth = width;
    config.gameHeight = height;
  } else {
    config.gameWidth = screenWidth;
    config.gameHeight = screenHeight;
  }
  config.showAtFirstFrame = show != 0;
  if (titleLength > kTitleLimit) return kConfigTitleTooLong;
  auto title = in.Bytes(titleLength);
  if (!in.ok()) return kConfigDamaged;
  config.title.assign(reinterpret_cast<const char*>(title.data()), title.size());
  if (config.title.empty()) config.title = " ";
  if (threaded > 1) return kConfigOutOfRange;
  config.threaded = threaded == 1;
  std::copy_n(imageOrder.begin(), config.imageOrder.size(), config.imageOrder.begin());
  std::copy_n(soundOrder.begin(), config.soundOrder.size(), config.soundOrder.begin());
  config.debug = debug;
  config.sound = sound;
  config.resizable = resizable;
  config.windowFrame = frame;
  std::copy(std::begin(switches), std::end(switches), config.switches.begin());
  if (config.textureWidth == 0) config.textureWidth = TextureSize(config.gameWidth);
  if (config.textureHeight == 0) config.textureHeight = TextureSize(config.gameHeight);
  return 0;
}

int LoadEngineConfiguration(Engine& engine) {
  constexpr const char* kName = "zqbin\\zqcfg.qbn";
  std::vector<uint8_t> data;
  if (ReadNamedFile(engine, kName, data) != 0) return -1;
  switch (ParseEngineConfiguration(engine.config, data, engine.windows.desktopWidth, engine.windows.desktopHeight)) {
    case 0:
      break;
    case kConfigOutOfRange:
      ReportErrorPlainNoArgs(engine, kErrorConfigurationRange, Fatal::kYes);
      return -1;
    case kConfigTitleTooLong:
      ReportErrorPlainNoArgs(engine, kErrorTitleTooLong, Fatal::kYes);
      return -1;
    default:
      ReportErrorPlain(engine, kErrorFileRead, Fatal::kYes, kName);
      return -1;
  }
  GameWindow& main = engine.windows.slots[0];
  main.width = engine.config.gameWidth;
  main.height = engine.config.gameHeight;
  main.visible = engine.config.showAtFirstFrame;
  engine.config.loaded = true;
  return 0;
}

}  // namespace korvas
