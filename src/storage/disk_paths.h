// Script-given file names as paths on the disk.
//
// The file and save commands take names as the title's scripts spell them:
// Shift-JIS, "\" or "/" between folders, relative to the game folder or
// absolute (a folder a system variable gave, such as SAVE_FOLDER), in any
// case, because titles are made where case does not matter. These commands
// lower-case a name and turn "/" into "\" before use (`FileCommandName`);
// new files and folders therefore get lower-case names, as they always have.
//
// On this platform's case-sensitive disks `DiskPathOf` then finds each
// existing folder and file of the path whatever its case, so that
// "savedata/Slot1" reaches "SaveData/slot1" and an absolute folder name that
// went through the lower-casing still reaches "/home/Kim/...". Components
// that do not exist yet stay as written.
#pragma once

#include <string>
#include <string_view>

namespace korvas {

struct Engine;

// Lower-cases the ASCII letters and turns every "/" into "\" (Shift-JIS
// aware).
std::string FileCommandName(std::string_view name);

// The disk path (UTF-8, "/" separated) of a name in the engine's form:
// absolute when it starts with a separator, else under the game folder.
// A trailing separator is kept.
std::string DiskPathOf(Engine& engine, std::string_view sjisName);

// The same for a name under `folder` (a disk path ending in "/").
std::string DiskPathIn(const std::string& folder, std::string_view sjisName);

}  // namespace korvas
