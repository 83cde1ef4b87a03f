// Opening a script at an error line in the developer's text editor (the
// edit button of the error dialog in debug mode).
//
// The editor is the program the desktop associates with the script file;
// its file name picks how it is told the line. Windows editors keep the
// forms they are known by (titles are often edited with them under a
// compatibility layer); common editors of this system join them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvas {

struct Engine;

// The arguments that open `path` at `line` in the editor `program` (chosen
// by its file name without regard to case; an unknown editor gets the
// path alone).
std::vector<std::string> EditorArguments(std::string_view program, const std::string& path, int line);

// Opens `fileSjis` (a script file name relative to the game folder) at
// `line` in the associated editor. False when no editor is associated or
// it cannot be started: nothing happens then.
bool OpenInEditor(Engine& engine, std::string_view fileSjis, int line);

}  // namespace korvas
