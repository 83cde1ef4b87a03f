// Watching a folder for changed files: the platform's narrow service behind
// live reload in development mode.
//
// A watcher is given folders to watch, recursively or not, and is asked
// from time to time, without blocking, which files changed since the last
// time. A recursive watch follows sub-folders made after it started. The
// watcher reports paths only; when and how often to act on them (an
// editor's save is often several writes and a rename) is its user's choice.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace korvas {

enum class WatchDepth : uint8_t { kFolderOnly, kRecursive };

class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
  // Starts watching `folder` (and its sub-folders for kRecursive); false
  // when the folder cannot be watched.
  virtual bool Watch(const std::string& folder, WatchDepth depth) = 0;
  // The files written, made, moved in or removed since the last poll,
  // absolute, each once, in the order first seen; empty when none. Never
  // blocks.
  virtual std::vector<std::string> Poll() = 0;
};

// The system's watcher (inotify on Linux); null where there is none.
std::unique_ptr<FileWatcher> CreateSystemFileWatcher();

}  // namespace korvas
