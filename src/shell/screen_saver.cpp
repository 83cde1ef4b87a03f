// Preview bitmap (the screen-saver data of the appended block), little-endian:
//
//   offset  width  field
//   0       2      "BM"
//   2       8      file size, reserved (not read)
//   10      4      offset of the pixel rows from the start of the file
//   14      4      header size, at least 40
//   18      4      width, i32, 1..8192
//   22      4      height, i32, 1..8192; negative: rows stored top-down
//   26      2      planes (not read)
//   28      2      bits per pixel: 24
//   30      4      compression: 0
//   rows           width × 3 bytes (blue, green, red), padded to a multiple
//                  of 4 bytes; bottom row first unless the height is negative
#include "shell/screen_saver.h"

#include <cstdlib>
#include <cstring>

#include "core/engine.h"
#include "storage/pack_format.h"

namespace korvas {
namespace {

constexpr const char* kVersionCaption = "情報";
constexpr const char* kVersionText = "スクリーンセーバー\n\nVersion 1.00";
constexpr int kMaxPreviewSize = 8192;

uint32_t U32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t U16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// "/x" or "-x" with the letter in either case.
bool IsSwitch(const std::string& argument, char letter) {
  if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) return false;
  return argument[1] == letter || argument[1] == letter - 'a' + 'A';
}

void DrawPreview(Engine& engine, WindowId window, const PreviewBitmap& image) {
  FrameView frame{image.bgra.data(), image.width, image.height, image.width * 4};
  engine.platform.Present(window, frame, {0, 0, image.width, image.height}, {0, 0, image.width, image.height});
}

void RunPreview(Engine& engine, uint64_t host, std::span<const uint8_t> data) {
  Platform& platform = engine.platform;
  WindowId window = platform.WrapForeignWindow(host);
  if (window == kNoWindow) {
    Trace(engine, "screen-saver preview: cannot draw into window %llu on the %s platform; ending",
          static_cast<unsigned long long>(host), platform.Name());
    return;
  }
  PreviewBitmap image;
  if (!DecodePreviewBitmap(data, image)) {
    Trace(engine, "screen-saver preview: the bitmap (%zu bytes) is not a 24-bit bitmap; ending", data.size());
    platform.DestroyWindow(window);
    return;
  }
  DrawPreview(engine, window, image);
  for (;;) {
    PlatformEvent event;
    while (platform.PollEvent(event)) {
      if (event.type == EventType::kQuit || (event.type == EventType::kClose && event.window == window)) {
        platform.DestroyWindow(window);
        return;
      }
      if (event.type == EventType::kExpose && event.window == window) DrawPreview(engine, window, image);
    }
    platform.Sleep(20);
  }
}

}  // namespace

ScreenSaverCommand ParseScreenSaverArguments(const std::vector<std::string>& arguments) {
  ScreenSaverCommand command;
  const size_t n = arguments.size();
  if (n == 0 || (n == 1 && IsSwitch(arguments[0], 'c'))) {
    command.mode = ScreenSaverMode::kConfigure;
  } else if (n >= 2 && IsSwitch(arguments[0], 'p')) {
    command.mode = ScreenSaverMode::kPreview;
    command.hostWindow = std::strtoull(arguments[1].c_str(), nullptr, 10);
  } else if (n >= 2 && IsSwitch(arguments[0], 'a')) {
    command.mode = ScreenSaverMode::kEnd;
  }
  return command;
}

bool DecodePreviewBitmap(std::span<const uint8_t> bytes, PreviewBitmap& out) {
  if (bytes.size() < 34 || bytes[0] != 'B' || bytes[1] != 'M') return false;
  const uint32_t rowsAt = U32(bytes, 10);
  const uint32_t headerSize = U32(bytes, 14);
  const int32_t width = static_cast<int32_t>(U32(bytes, 18));
  const int32_t rawHeight = static_cast<int32_t>(U32(bytes, 22));
  if (headerSize < 40 || bytes.size() < 54 || U16(bytes, 28) != 24 || U32(bytes, 30) != 0) return false;
  if (width < 1 || width > kMaxPreviewSize || rawHeight == 0 || rawHeight < -kMaxPreviewSize ||
      rawHeight > kMaxPreviewSize) {
    return false;
  }
  const bool topDown = rawHeight < 0;
  const int height = topDown ? -rawHeight : rawHeight;
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
  if (rowsAt > bytes.size() || (bytes.size() - rowsAt) / stride < static_cast<size_t>(height)) return false;
  out.width = width;
  out.height = height;
  out.bgra.assign(static_cast<size_t>(width) * height * 4, 0);
  for (int row = 0; row < height; ++row) {
    const int stored = topDown ? row : height - 1 - row;
    const uint8_t* in = bytes.data() + rowsAt + static_cast<size_t>(stored) * stride;
    uint8_t* o = out.bgra.data() + static_cast<size_t>(row) * width * 4;
    for (int x = 0; x < width; ++x) {
      o[4 * x] = in[3 * x];
      o[4 * x + 1] = in[3 * x + 1];
      o[4 * x + 2] = in[3 * x + 2];
      o[4 * x + 3] = 0xFF;
    }
  }
  return true;
}

std::vector<uint8_t> ReadScreenSaverData(Engine& engine) {
  const PackTable& packs = engine.packs;
  std::vector<uint8_t> data;
  if (!packs.appendedMode || packs.screenSaverDataSize == 0) return data;
  FilePackSource file;
  if (!file.Open(engine.executablePath) || file.Size() < packs.screenSaverOffset ||
      file.Size() - packs.screenSaverOffset < packs.screenSaverDataSize) {
    Trace(engine, "screen-saver data: %u bytes at %llu lie beyond the executable", packs.screenSaverDataSize,
          static_cast<unsigned long long>(packs.screenSaverOffset));
    return data;
  }
  data.resize(packs.screenSaverDataSize);
  if (!file.ReadAt(packs.screenSaverOffset, data.data(), data.size())) data.clear();
  return data;
}

bool ScreenSaverStartWith(Engine& engine, const std::vector<std::string>& arguments, std::span<const uint8_t> data) {
  const ScreenSaverCommand command = ParseScreenSaverArguments(arguments);
  switch (command.mode) {
    case ScreenSaverMode::kRun:
      engine.windows.screenSaverMode = true;
      return false;
    case ScreenSaverMode::kPreview:
      RunPreview(engine, command.hostWindow, data);
      return true;
    case ScreenSaverMode::kEnd:
      return true;
    case ScreenSaverMode::kConfigure: {
      MessageBoxDesc box;
      box.caption = kVersionCaption;
      box.text = kVersionText;
      box.icon = MessageBoxIcon::kInformation;
      engine.platform.ShowMessageBox(box);
      return true;
    }
  }
  return true;
}

bool ScreenSaverStart(Engine& engine) {
  // An appended archive without screen-saver data is an ordinary title.
  if (engine.packs.screenSaverDataSize == 0) return false;
  const std::vector<uint8_t> data = ReadScreenSaverData(engine);
  return ScreenSaverStartWith(engine, engine.options.scriptArguments, data);
}

}  // namespace korvas
