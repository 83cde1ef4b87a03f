#include "shell/input.h"

#include "core/engine.h"

namespace korvas {

void InputStep(Engine& engine) { UpdatePauseState(engine); }
void PollInput(Engine& engine) {}
void MenuBarStep(Engine& engine) {}

}  // namespace korvas
