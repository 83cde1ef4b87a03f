// The program the desktop opens a file with, found the freedesktop way:
// the file's MIME type from the shared MIME database's glob list, the
// default application for that type from the mimeapps.list files, and the
// program from that application's desktop entry.
//
// Folders come from XDG_DATA_HOME, XDG_DATA_DIRS, XDG_CONFIG_HOME and
// XDG_CONFIG_DIRS with their usual defaults; a program named without a
// folder is looked up on PATH.
#pragma once

#include <string>

namespace korvas {

// The absolute path of the program, or empty when no application is
// associated (or its program cannot be found). A type without an
// application of its own falls back to plain text's. A locator such as
// "https://..." asks for the handler of its scheme
// (x-scheme-handler/https).
std::string DefaultProgramFor(const std::string& path);

}  // namespace korvas
