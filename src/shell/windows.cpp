#include "shell/windows.h"

#include "core/engine.h"
#include "core/text_codec.h"

namespace korvas {

void ReadDisplayCapabilities(Engine& engine) {
  WindowSystem& ws = engine.windows;
  std::vector<DisplayInfo> displays = engine.platform.Displays();
  if (displays.empty()) return;
  const DisplayInfo& primary = displays.front();
  ws.desktopWidth = primary.bounds.width;
  ws.desktopHeight = primary.bounds.height;
  ws.desktopDepth = primary.bitsPerPixel;
  ws.desktopRefresh = primary.refreshRate < 60 ? -1 : primary.refreshRate;
}

int InitGameWindows(Engine& engine) {
  for (int i = 0; i < 4; ++i) engine.windows.slots[static_cast<size_t>(i)].index = i;
  return 0;
}

// Not yet built: windowed state only, no view scaling, no frame styles.
int CreateMainWindow(Engine& engine) {
  GameWindow& w = engine.windows.slots[0];
  w.width = engine.config.gameWidth;
  w.height = engine.config.gameHeight;
  w.visible = engine.config.showAtFirstFrame;
  WindowDesc desc;
  desc.title = SjisToUtf8(engine.config.title);
  desc.width = w.width;
  desc.height = w.height;
  desc.style = static_cast<uint32_t>(WindowStyle::kHidden);
  if (engine.config.resizable) desc.style |= static_cast<uint32_t>(WindowStyle::kResizable);
  w.handle = engine.platform.CreateWindow(desc);
  if (w.handle == kNoWindow) return -1;
  engine.windows.exists[0] = 1;
  return 0;
}

void EnterInitialScreenState(Engine& engine) {}

void CloseGameWindows(Engine& engine) {
  for (GameWindow& w : engine.windows.slots) {
    if (w.handle != kNoWindow) engine.platform.DestroyWindow(w.handle);
    w.handle = kNoWindow;
  }
}

void HandleWindowEvent(Engine& engine, const PlatformEvent& event) {
  switch (event.type) {
    case EventType::kQuit:
    case EventType::kClose:
      engine.running = false;
      break;
    case EventType::kActivateRequest:
      if (engine.windows.slots[0].handle != kNoWindow) engine.platform.RaiseWindow(engine.windows.slots[0].handle);
      break;
    default:
      break;
  }
}

bool MainWindowActive(Engine& engine) {
  WindowId main = engine.windows.slots[0].handle;
  return main == kNoWindow || engine.platform.IsWindowActive(main);
}

bool ScreenSaverStart(Engine& engine) { return false; }

}  // namespace korvas
