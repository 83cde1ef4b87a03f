// The engine's image loader: decoding with the image workers, the reports
// of a failed load and the frame schedule after a long one.
#include "core/engine.h"
#include "devmode/trace.h"
#include "graphics/image_load.h"
#include "graphics/workers.h"
#include "shell/frame_pacer.h"
#include "shell/windows.h"

namespace korvas {
namespace {

void ShowImageMessage(Engine& engine, ImageMessage message) {
  MessageBoxDesc box;
  box.owner = engine.windows.slots[0].handle;
  box.text = ImageMessageText(message);
  box.icon = MessageBoxIcon::kError;
  Trace(engine, "image: %s", box.text.c_str());
  engine.platform.ShowMessageBox(box);
}

// Stream 1 on worker 0 and stream 2 on worker 1. A pool that handed out
// fewer bands than that leaves the rest to the calling thread.
void UnpackOnWorkers(Engine& engine, const std::function<void(int part)>& unpack) {
  bool ran[2] = {false, false};
  RunImageJob(engine, ImageJobCode::kQcgUnpack, 2, [&](int worker, int, int) {
    if (worker < 2) {
      unpack(worker);
      ran[worker] = true;
    }
  });
  for (int part = 0; part < 2; ++part) {
    if (!ran[part]) unpack(part);
  }
}

}  // namespace

DecodeResult LoadImageBytes(Engine& engine, std::string_view fileName, std::string_view commandName, uint8_t type,
                            std::span<const uint8_t> bytes, DecodedImage& image) {
  DecodeOptions options;
  if (engine.workers.count >= 2) {
    options.qcgRunner = [&engine](const std::function<void(int part)>& unpack) { UnpackOnWorkers(engine, unpack); };
  }
  DecodeResult result = DecodeImage(bytes, type, image, options);
  if (result.notice != ImageMessage::kNone) ShowImageMessage(engine, result.notice);
  if (result.failure != ImageMessage::kNone) {
    ShowImageMessage(engine, result.failure);
  } else if (result.error == kErrorUnsupportedType) {
    ReportError(engine, result.error, Fatal::kYes, commandName, fileName);
  } else if (result.error == kErrorOutOfMemory) {
    ReportErrorNoArgs(engine, result.error, Fatal::kYes);
  } else if (result.error != 0) {
    ReportError(engine, result.error, Fatal::kYes, fileName);
  }
  if (!result.ok()) return result;
  // The time spent loading is not lost frame time.
  StartFrameClock(engine);
  return result;
}

}  // namespace korvas
