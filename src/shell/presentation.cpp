#include "shell/presentation.h"

#include "core/engine.h"

namespace korvas {

bool PresentGameWindow(Engine& engine, int index) { return false; }

}  // namespace korvas
