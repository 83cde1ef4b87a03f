#include "graphics/layer_text.h"

namespace korvas {

// Not yet built: waits for the text subsystem's glyph routine.
int64_t DrawTextIntoLayer(Engine&, LayerRecord&, int, std::string_view, int64_t x, int64_t, int64_t) { return x; }

}  // namespace korvas
