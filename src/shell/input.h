// Input state: keys, mouse and joysticks as scripts read them.
#pragma once

namespace korvas {

struct Engine;

struct InputState {};

// Not yet built beyond the pause update: the per-frame input step.
void InputStep(Engine& engine);
// The main thread's input poll between frames.
void PollInput(Engine& engine);
// The menu-bar step after the frame wait.
void MenuBarStep(Engine& engine);

}  // namespace korvas
