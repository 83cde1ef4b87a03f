// Game windows and display modes.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform.h"

namespace korvas {

struct Engine;
struct LayerRecord;
template <class Record>
struct ObjectNode;

struct GameWindow {
  int index = 0;
  int width = 640, height = 480;
  bool visible = true;
  WindowId handle = kNoWindow;
  bool active = false;
  ObjectNode<LayerRecord>* layerSet = nullptr;  // the layer set shown in this window
};

struct WindowSystem {
  std::array<GameWindow, 4> slots;
  std::array<int8_t, 4> exists = {-1, -1, -1, -1};
  // Desktop figures read once at start (a refresh below 60 is stored as -1).
  int desktopWidth = 0, desktopHeight = 0, desktopDepth = 32, desktopRefresh = 60;
};

// Reads the screen's size, depth and refresh rate and the monitor table.
void ReadDisplayCapabilities(Engine& engine);
// The four game window records.
int InitGameWindows(Engine& engine);
// Not yet built beyond a plain window of the game size. 0 on success.
int CreateMainWindow(Engine& engine);
// The initial screen state (full screen when configured).
void EnterInitialScreenState(Engine& engine);
// Shutdown: leave full screen and destroy the windows.
void CloseGameWindows(Engine& engine);
// What the window procedure did with one platform event.
void HandleWindowEvent(Engine& engine, const PlatformEvent& event);
bool MainWindowActive(Engine& engine);
// Screen-saver start modes: true when the engine must stop here.
bool ScreenSaverStart(Engine& engine);

}  // namespace korvas
