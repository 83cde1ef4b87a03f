// A start without a title: the player is asked for a title's folder
// instead of the run ending.
//
// Without --game the engine runs the title beside its executable (or
// appended to it), else the title in the current folder. Where neither is
// there, the player chooses a folder: the titles run before come first (a
// short list in the user's data folder), then the desktop's folder chooser
// (the XDG desktop portal) or, where there is none, a dialog the engine
// draws to type or paste a path. A folder that holds no title is said
// plainly and the player is asked again. Headless runs ask only when an
// input file can answer (its `text` and `answer` lines).
#pragma once

#include <string>
#include <vector>

#include "core/engine.h"

namespace korvas {

// Whether a folder holds a title the engine can start: a pack (`*.qpf`, in
// it or in its `pac` folder) or the script compiler (system/ZQCom/ZQCom).
bool FolderHoldsTitle(const std::string& folder);

// The titles run before, most recent first (folders that are gone are
// left out), and one run now put at their head.
std::vector<std::string> RecentTitles(Platform& platform);
void RememberTitle(Platform& platform, const std::string& folder);

// Settles `options.gameFolder` before the run: -1 to go on with the run,
// else the exit status to end with (the player chose nothing).
int SettleTitleFolder(Platform& platform, EngineOptions& options);

}  // namespace korvas
