#include "audio/movie.h"

namespace korvas {

void CloseMoviePlayers(Engine& engine) {}

}  // namespace korvas
