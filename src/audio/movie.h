// Movies over the game screen.
#pragma once

namespace korvas {

struct Engine;

// Not yet built: the movie players; closing them does nothing.
void CloseMoviePlayers(Engine& engine);

}  // namespace korvas
