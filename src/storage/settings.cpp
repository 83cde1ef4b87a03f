#include "storage/settings.h"

#include "core/engine.h"

namespace korvas {

int LoadSavedSettings(Engine& engine) { return 0; }
int CheckBaseFolderWritable(Engine& engine) { return 0; }

}  // namespace korvas
