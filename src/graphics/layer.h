// Layers and layer sets.
#pragma once

namespace korvas {

struct Engine;

struct LayerSystem {};

// Not yet built: the layer root with the layer set "W0".
void InitLayerTree(Engine& engine);
// The per-frame layer update (pending visibility and opacity).
void UpdateLayers(Engine& engine);
// Clears the dirty marks of the layer tree after presenting.
void ClearDirtyMarks(Engine& engine);

}  // namespace korvas
