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

#include "base/byte_reader.h"
#include "base/file_types.h"
#include "core/engine.h"
#include "formats/image.h"
#include "formats/pack_format.h"
#include "shell/windows.h"
#include "storage/pack_archive.h"

namespace korvas {
namespace {

constexpr const char* kVersionCaption = "情報";
constexpr const char* kVersionText = "スクリーンセーバー\n\nVersion 1.00";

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
  // The preview is a plain 24-bit bitmap; the layer decoder reads it.
  constexpr size_t kBitCountAt = 28;
  if (bytes.size() < kBitCountAt + 2 || LoadLe16(bytes.data() + kBitCountAt) != 24) return false;
  DecodedImage image;
  if (!DecodeImage(bytes, static_cast<uint8_t>(FileType::kBmp), image).ok()) return false;
  out.width = image.width;
  out.height = image.height;
  out.bgra.assign(image.pixels.begin(), image.pixels.begin() + static_cast<ptrdiff_t>(image.width) * image.height * 4);
  return true;
}

std::vector<uint8_t> ReadScreenSaverData(Engine& engine) {
  const PackTable& packs = engine.packs;
  std::vector<uint8_t> data;
  if (!packs.appendedMode || packs.screenSaverDataSize == 0) return data;
  FilePackSource file;
  if (!file.Open(engine.process.executablePath) || file.Size() < packs.screenSaverOffset ||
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
