/*
 * Reads the two settings files in the game folder at start-up, each a run of little-endian u32
 * values, and fixes the save folder. LoadSavedSettings reads the engine file first and runs
 * ApplyEngineSettings only when that file exists. ApplyEngineSettings gives each value to the
 * compositor, the workers, the display or StorageSettings, and a value that fails its check leaves
 * the setting as it was. The location file then picks one of four save folders through
 * SaveFolderFor. ReadStorageInteger later answers three system variables from what was stored.
 */
#include "storage/settings.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "core/engine.h"
#include "core/system_readers.h"
#include "graphics/compositor.h"
#include "graphics/workers.h"
#include "platform/files.h"
#include "shell/windows.h"
#include "storage/file_sources.h"

#ifndef KORVAS_SAVE_BRAND
#define KORVAS_SAVE_BRAND "BRIXLAN"
#endif
#ifndef KORVAS_SAVE_TITLE
#define KORVAS_SAVE_TITLE "moonreed"
#endif

namespace korvas {
namespace {

constexpr const char* kEngineSettingsFile = "zqcfg.dat";
constexpr const char* kSaveLocationFile = "zqsfs.dat";
constexpr const char* kWritableProbePrefix = "ini";

enum EngineSetting : int {
  kMoviePlayer = 0,
  kAllowSse = 2,
  kAllowSse2 = 3,
  kSeveralWorkers = 4,
  kResolutionChange = 6,
  kScaling = 7,
  kRendering = 8,
  kCaptionDoubleClick = 9,
  kDisplaySwitch = 10,
  kSoftwareVertices = 12,
  kSixteenBitTextures = 13,
  kDither = 14,
  kCompositionOff = 22,
};

// Reads up to 32 values of a settings file in the game folder (its name in
// any case); the number read, -1 when there is no such file.
int ReadSettingsFile(Engine& engine, const char* name, std::array<uint32_t, kSettingsValueCount>& values) {
  // Cleared first, so slots past the end of a short file read 0 and a missing file leaves all of
  // them 0.
  values.fill(0);
  const std::string path = engine.files.loose.Resolve(engine.process.gameFolder, name);
  if (path.empty()) return -1;
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(path, bytes) != ReadResult::kOk) return -1;
  // Only whole u32 values count, up to 32; for example, a 90-byte file gives 22 values, and its 2
  // trailing bytes are ignored.
  const int count = static_cast<int>(std::min<size_t>(bytes.size() / 4, kSettingsValueCount));
  for (int i = 0; i < count; ++i) values[static_cast<size_t>(i)] = LoadLe32(bytes.data() + 4 * i);
  return count;
}

// A 0/1 switch: true when the value is one of them.
bool Switch(uint32_t value, bool& out) {
  // Any value above 1 leaves `out` untouched, including the 0xFFFFFFFF that `value` returns for an
  // index the file does not reach.
  if (value > 1) return false;
  out = value == 1;
  return true;
}

void ApplyEngineSettings(Engine& engine) {
  StorageSettings& s = engine.settings;
  const int n = s.engineValuesRead;
  // A value a short file does not reach leaves its setting alone.
  auto value = [&](int index) -> uint32_t { return index < n ? s.engineValues[static_cast<size_t>(index)] : 0xFFFFFFFFu; };

  // Only 0 or 1 is taken; anything else keeps the default of 1.
  if (value(kMoviePlayer) <= 1) s.movieMethod = static_cast<int>(value(kMoviePlayer));
  bool on = false;
  if (Switch(value(kAllowSse), on)) {
    engine.compositor.settings.allowSse = on;
  }
  if (Switch(value(kAllowSse2), on)) engine.compositor.settings.allowSse2 = on;
  // Only a 0 changes the setting, and it can only turn several workers off, never on.
  if (value(kSeveralWorkers) == 0) engine.workers.allowSeveral = false;
  // All four values go through unchecked here, 0xFFFFFFFF included for indexes the file does not
  // reach.
  ApplyDisplaySettings(engine.windows.display, value(kResolutionChange), value(kScaling), value(kRendering),
                       value(kCaptionDoubleClick));
  // Without a value of 0..3, renderingMode keeps its -1.
  if (value(kRendering) <= 3) s.renderingMode = static_cast<int>(value(kRendering));
  if (value(kDisplaySwitch) <= 1) s.displaySwitch = value(kDisplaySwitch);
  Switch(value(kSoftwareVertices), s.softwareVertexProcessing);
  // The bit depth and format change only when the switch was accepted: 1 gives 16 and 26, 0 gives
  // 32 and 21.
  if (Switch(value(kSixteenBitTextures), s.sixteenBitTextures)) {
    s.textureBits = s.sixteenBitTextures ? 16 : 32;
    s.textureFormat = s.sixteenBitTextures ? 26 : 21;
  }
  Switch(value(kDither), s.ditherTextures);
  Switch(value(kCompositionOff), s.compositionOff);
  // Set whenever the engine file exists, whatever it holds; without the file the limits stay 0.
  s.tileLimitWidth = 512;
  s.tileLimitHeight = 256;
}

}  // namespace

const char* SaveBrand() { return KORVAS_SAVE_BRAND; }
const char* SaveTitle() { return KORVAS_SAVE_TITLE; }

std::string SaveFolderFor(Engine& engine, int location) {
  // Drops trailing slashes but keeps a lone "/", because the tail supplies the separator; for
  // example, "/home/u//" becomes "/home/u".
  auto folder = [](std::string base) {
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
  };
  const std::string tail = std::string("/") + SaveBrand() + "_SaveData/" + SaveTitle() + "/save/";
  switch (location) {
    case 1:
      return folder(engine.platform.DataFolder()) + tail;
    case 2:
      return folder(engine.platform.DocumentsFolder()) + tail;
    case 3:
      return folder(engine.platform.DocumentsFolder()) + "/My Games" + tail;
    default:
      // Covers location 0 and any other value. No separator is put between the game folder and
      // "save/".
      return engine.process.gameFolder + "save/";
  }
}

int LoadSavedSettings(Engine& engine) {
  StorageSettings& s = engine.settings;
  const int read = ReadSettingsFile(engine, kEngineSettingsFile, s.engineValues);
  // An existing but empty file still counts as read. ApplyEngineSettings then sees no values, so
  // only the tile limits change.
  s.engineFileRead = read >= 0;
  s.engineValuesRead = std::max(read, 0);
  if (s.engineFileRead) ApplyEngineSettings(engine);

  std::array<uint32_t, kSettingsValueCount> location{};
  const int locationValues = ReadSettingsFile(engine, kSaveLocationFile, location);
  // The file needs at least 22 values to reach index 21; with fewer, the location is 0.
  const uint32_t chosen = locationValues > kSaveLocationIndex ? location[kSaveLocationIndex] : 0;
  // A location above 3 falls back to 0, the game folder.
  s.saveLocation = chosen <= 3 ? static_cast<int>(chosen) : 0;
  s.saveFolder = SaveFolderFor(engine, s.saveLocation);
  Trace(engine, "settings: %s, save location %d (%s)", s.engineFileRead ? "zqcfg.dat read" : "built-in defaults",
        s.saveLocation, s.saveFolder.c_str());
  return 0;
}

int CheckBaseFolderWritable(Engine& engine) {
  engine.settings.baseFolderReadOnly = !CanCreateFileIn(engine.process.gameFolder, kWritableProbePrefix);
  return 0;
}

// False for any other number, with `value` left untouched; `element` is not used.
bool ReadStorageInteger(Engine& engine, int32_t number, int64_t element, int64_t& value) {
  const StorageSettings& settings = engine.settings;
  switch (number) {
    case kSysDataReadOnly:
      value = settings.baseFolderReadOnly ? 1 : 0;
      return true;
    case kSysSaveLocation:
      value = settings.saveLocation;
      return true;
    case kSysDisplaySwitch:
      value = settings.displaySwitch;
      return true;
    default:
      return false;
  }
}

}  // namespace korvas
