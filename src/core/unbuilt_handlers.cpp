// Placeholders for the command handlers that are not built yet.
//
// Not yet built: every handler here only evaluates and checks its arguments,
// so scripts run through these commands without effect. Whoever builds a
// command deletes its line here and defines the handler in the family file
// of its subsystem (layer_commands.cpp, sound_commands.cpp, ...); the slot
// table in commands.cpp needs no change.
#include "core/commands.h"

namespace korvas {

// Storage: save data, files, the clipboard and text tables. Not yet built.
int HandleSave(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleLoad(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleSaveClear(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleFile(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleFileGet(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleClipboardSet(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleClipboardGet(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleTextTable(Engine& engine) { return HandleArgumentsOnly(engine); }

// Audio and media: sounds, movies, the E-mote query and the Flash window. Not yet built.
int HandleSound(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleSoundDelete(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleSoundGet(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleMovie(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleMovieStop(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleMovieGet(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleEmoteGet(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleFlash(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleFlashClose(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleFlashGet(Engine& engine) { return HandleArgumentsOnly(engine); }

// Graphics: E-mote player control and text. Not yet built.
int HandleEmote(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleTextStyle(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleTextStyleGet(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleTextWindow(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleTextWindowGet(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleText(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleTextValue(Engine& engine) { return HandleArgumentsOnly(engine); }
int HandleTextEnd(Engine& engine) { return HandleArgumentsOnly(engine); }

// Shell: frame rate, windows, dialogs, menus, cursor, tray icon, system
// switches, registry and frame sequences. Not yet built.
int HandleFrameRate(Engine& engine) { return HandleArgumentsOnly(engine); }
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
