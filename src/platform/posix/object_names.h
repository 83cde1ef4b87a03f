// Names of the system objects behind named locks, activation sockets and
// shared memory: the engine's names hold ':' and Shift-JIS bytes, so each is
// hashed into a file-system-safe one.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

namespace korvas {

// The folder that holds lock files and sockets: $XDG_RUNTIME_DIR, else the
// temporary folder.
std::string RuntimeFolder();

// The path of a lock file or socket for `name` (`suffix` ".lock" or
// ".sock"). In the temporary folder, which every user shares, the name
// carries the user's id: one user's lock never stands for another's, nor
// keeps another's engine from starting.
std::string RuntimeObjectPath(std::string_view name, std::string_view suffix, unsigned userId = getuid());

// A file-system-safe name derived from an arbitrary lock or mapping name.
std::string HashedObjectName(std::string_view prefix, std::string_view name);

}  // namespace korvas
