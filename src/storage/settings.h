// Settings files, the save folder and save files.
#pragma once

namespace korvas {

struct Engine;

// Not yet built: the saved engine settings and the save location.
int LoadSavedSettings(Engine& engine);
// Not yet built: the writable check of the base folder.
int CheckBaseFolderWritable(Engine& engine);

}  // namespace korvas
