#include "graphics/layer.h"

#include "core/engine.h"

namespace korvas {

void InitLayerTree(Engine& engine) {}
void UpdateLayers(Engine& engine) {}
void ClearDirtyMarks(Engine& engine) {}

}  // namespace korvas
