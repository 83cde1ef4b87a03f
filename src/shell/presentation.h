// Software presentation: the composed frame of each game window, scaled to
// the view and put on the window.
#pragma once

namespace korvas {

struct Engine;

// Not yet built: presents game window `index`; true asks the engine to end.
bool PresentGameWindow(Engine& engine, int index);

}  // namespace korvas
