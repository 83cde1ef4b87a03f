// The screen-saver start modes.
//
// A title can be shipped as a screen saver: its archive is appended to the
// executable together with a small preview bitmap. Started that way, the
// command line decides what happens before anything else starts:
//
//   /p <window id>   preview: draw the bitmap into the host's window
//   /a <anything>    (change password) end at once
//   /c, or nothing   show the version box and end
//   anything else    run the title on top of everything at the monitor's size
//
// A hyphen may stand for the slash and the letter may be upper case. Where
// the platform cannot draw into another program's window, the preview ends
// quietly with a trace line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvas {

struct Engine;

enum class ScreenSaverMode { kRun, kPreview, kEnd, kConfigure };

struct ScreenSaverCommand {
  ScreenSaverMode mode = ScreenSaverMode::kRun;
  uint64_t hostWindow = 0;  // the preview's window, as the system names it
};

ScreenSaverCommand ParseScreenSaverArguments(const std::vector<std::string>& arguments);

// A 24-bit bitmap file as BGRA pixels (alpha 255), rows top-down.
struct PreviewBitmap {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
};
// False for anything but an uncompressed 24-bit bitmap that fits its bytes.
bool DecodePreviewBitmap(std::span<const uint8_t> bytes, PreviewBitmap& out);

// The screen-saver data of the appended block (the preview bitmap file),
// read from the executable where the appended-archive probe found it;
// empty when there is none.
std::vector<uint8_t> ReadScreenSaverData(Engine& engine);

// The start modes for these arguments and data: true when the engine must
// stop here.
bool ScreenSaverStartWith(Engine& engine, const std::vector<std::string>& arguments, std::span<const uint8_t> data);

}  // namespace korvas
