// The settings files and the save folder.
//
// A title's players choose a handful of options with a separate settings
// tool, which writes two small files beside the title: `zqcfg.dat` (the
// engine settings: renderer, scaling, processor features, ...) and
// `zqsfs.dat` (where saves go). The engine only reads them, once at start-up
// before the pack table is built, and hands each value to the subsystem it
// concerns; a missing file, a short one or a value outside the accepted
// ones leaves the built-in default. Both files are 32 little-endian u32
// values:
//
//   zqcfg.dat                                    zqsfs.dat
//   index  values   setting                      index  setting
//   0      0, 1     movie player (1 filter graph) 21     save location 0..3
//   2, 3   0, 1     allow the SSE / SSE2 kernels        (anything else: 0)
//   4      0        one image worker only
//   6      0, 1     full screen changes the display mode (0: on)
//   7      0..3     scaling: fit, fill, stretch, none
//   8      0..3     rendering mode (3: nearest smoothing)
//   9      0, 1     caption double click goes to the scripts
//   10     0, 1     DISPLAY_SWITCH (system variable 111)
//   12-14  0, 1     GPU renderer switches (kept; no GPU renderer here)
//   22     0, 1     desktop composition off (kept; nothing to switch here)
//   1, 5, 15        kept, never read
//
// The save location picks the save folder: 0 `save/` in the game folder;
// 1 the user's data folder, 2 the documents folder, 3 the documents folder
// and `My Games`, each of these three followed by the tail
// `<brand>_SaveData/<title>/save/` whose two words are build settings
// (KORVAS_SAVE_BRAND, KORVAS_SAVE_TITLE). Missing folders are made, at every
// level, when the first save file is written.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace korvas {

struct Engine;

inline constexpr int kSettingsValueCount = 32;
inline constexpr int kSaveLocationIndex = 21;

struct StorageSettings {
  // zqcfg.dat as read (values past the end of a short file stay 0).
  bool engineFileRead = false;
  int engineValuesRead = 0;
  std::array<uint32_t, kSettingsValueCount> engineValues{};

  // The values no other subsystem keeps yet.
  int movieMethod = 1;                 // 1 the filter-graph player, 0 the command-string player
  int64_t displaySwitch = 0;           // DISPLAY_SWITCH
  int renderingMode = -1;              // 0..3; -1 when the file does not set it
  bool softwareVertexProcessing = false;
  bool sixteenBitTextures = false;
  int textureBits = 32;
  int textureFormat = 21;              // the renderer's A8R8G8B8 (26: A4R4G4B4)
  bool ditherTextures = true;
  bool compositionOff = false;
  int tileLimitWidth = 0, tileLimitHeight = 0;  // 0: no limit

  // zqsfs.dat and what follows from it.
  int saveLocation = 0;
  std::string saveFolder;  // disk path (UTF-8), ends in '/'

  // The game folder refused a new file at start-up (DATA_READ_ONLY).
  bool baseFolderReadOnly = false;
};

// The two words of the save folder's tail, as built.
const char* SaveBrand();
const char* SaveTitle();

// The save folder for a location (0..3; anything else counts as 0).
std::string SaveFolderFor(Engine& engine, int location);

// Reads both settings files, applies them and fixes the save folder.
// Always 0: nothing in them can stop the start-up.
int LoadSavedSettings(Engine& engine);
// Tries a temporary file in the game folder; sets `baseFolderReadOnly`
// when that fails. Always 0.
int CheckBaseFolderWritable(Engine& engine);

}  // namespace korvas
