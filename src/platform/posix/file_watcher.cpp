// The file watcher over inotify. One descriptor, non-blocking; a watch per
// folder (inotify watches are not recursive), and a new sub-folder of a
// recursive watch gets its own watch as soon as its creation is read.
#include "platform/file_watcher.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

namespace korvas {
namespace {

// Both IN_CLOSE_WRITE and IN_MODIFY are requested, so one write can raise several events; Poll
// folds them into one path per call.
constexpr uint32_t kFileEvents = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY;

class InotifyWatcher final : public FileWatcher {
 public:
  // IN_NONBLOCK lets Poll read until EAGAIN without waiting; a failed init leaves fd_ negative,
  // which CreateSystemFileWatcher turns into null.
  InotifyWatcher() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~InotifyWatcher() override {
    if (fd_ >= 0) close(fd_);
  }
  bool valid() const { return fd_ >= 0; }

  // Only a failure on the top folder is reported; sub-folders that cannot be watched are skipped
  // silently, and symlinked folders are not followed.
  bool Watch(const std::string& folder, WatchDepth depth) override {
    if (!AddFolder(folder, depth)) return false;
    if (depth == WatchDepth::kRecursive) {
      std::error_code error;
      std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                       error);
      for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error)) AddFolder(it->path().string(), depth);
      }
    }
    return true;
  }

  std::vector<std::string> Poll() override {
    std::vector<std::string> changed;
    std::set<std::string> seen;
    // The alignment makes the casts to inotify_event valid; each record is the header followed by
    // len bytes of name.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;  // EAGAIN: nothing more now
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        auto folder = folders_.find(event->wd);
        if (folder == folders_.end()) continue;
        // IN_IGNORED arrives when a watch ends, for example because its folder was deleted, and
        // its entry is dropped so the descriptor can be reused.
        if (event->mask & IN_IGNORED) {
          folders_.erase(folder);
          continue;
        }
        // A len of 0 means the event concerns the watched folder itself, which has no name to
        // report.
        if (event->len == 0) continue;
        std::string path = folder->second.path + "/" + event->name;
        if ((event->mask & IN_ISDIR) != 0) {
          // A folder created or moved in under a recursive watch is watched at once, but folders
          // themselves are never reported, only files.
          if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && folder->second.depth == WatchDepth::kRecursive) {
            Watch(path, WatchDepth::kRecursive);
            // Files written into the new folder before its watch began.
            std::error_code error;
            for (std::filesystem::recursive_directory_iterator it(path, error), end; !error && it != end;
                 it.increment(error)) {
              if (it->is_regular_file(error) && seen.insert(it->path().string()).second) {
                changed.push_back(it->path().string());
              }
            }
          }
          continue;
        }
        // seen keeps each path once per Poll, in the order it was first reported.
        if (seen.insert(path).second) changed.push_back(std::move(path));
      }
    }
    return changed;
  }

 private:
  struct Folder {
    std::string path;
    WatchDepth depth;
  };

  bool AddFolder(std::string folder, WatchDepth depth) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // IN_ONLYDIR makes the watch fail on anything but a folder; adding a folder already watched
    // returns the same descriptor, so its entry is overwritten with the new depth.
    const int wd = inotify_add_watch(fd_, folder.c_str(), kFileEvents | IN_ONLYDIR);
    if (wd < 0) return false;
    folders_[wd] = Folder{std::move(folder), depth};
    return true;
  }

  int fd_;
  std::map<int, Folder> folders_;
};

}  // namespace

std::unique_ptr<FileWatcher> CreateSystemFileWatcher() {
  auto watcher = std::make_unique<InotifyWatcher>();
  if (!watcher->valid()) return nullptr;
  return watcher;
}

}  // namespace korvas
