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

// Shell: windows, dialogs, menus, cursor, tray icon, system
// switches, registry and frame sequences. Not yet built.
int HandleWindow(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleWindowHide(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleWindowGet(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleMessageBox(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleMenuItem(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleMenuPopup(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleMenuDelete(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleMenuGet(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleCursor(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleTrayIcon(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleSystemSet(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleRegistryGet(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleSequenceLoad(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleSequenceRelease(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleSequenceGet(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleCommentDialog(Engine& engine) { return HandleArgumentsOnly(engine); }

}  // namespace korvas
