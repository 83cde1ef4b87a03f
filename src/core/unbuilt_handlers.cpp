// Placeholders for the command handlers that are not built yet.
//
// Not yet built: every handler here only evaluates and checks its arguments,
// so scripts run through these commands without effect. Whoever builds a
// command deletes its line here and defines the handler in the family file
// of its subsystem (layer_commands.cpp, sound_commands.cpp, ...); the slot
// table in commands.cpp needs no change.
#include "core/commands.h"

namespace korvas {

// Audio and media: the E-mote query and the Flash window. Not yet built.
int HandleEmoteGet(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleFlash(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleFlashClose(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleFlashGet(Engine& engine) { return HandleArgumentsOnly(engine); }

// Graphics: E-mote player control. Not yet built.
int HandleEmote(Engine& engine) { return HandleArgumentsOnly(engine); }


}  // namespace korvas
