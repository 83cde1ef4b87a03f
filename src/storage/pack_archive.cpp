#include "storage/pack_archive.h"

#include "core/engine.h"

namespace korvas {

int ProbeAppendedArchive(Engine& engine) { return 0; }
int LoadPackTable(Engine& engine) { return 0; }

}  // namespace korvas
