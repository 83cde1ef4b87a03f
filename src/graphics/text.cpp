#include "graphics/text.h"

#include "core/engine.h"

namespace korvas {

void TextStep(Engine& engine, TaskRecord& task) {}

}  // namespace korvas
