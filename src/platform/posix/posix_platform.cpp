/*
 * Supplies the POSIX services both backends share: exclusive named locks as flock()ed files, a
 * one-byte activation channel over a Unix-domain socket, child processes through posix_spawn,
 * shared memory, and folder, processor and memory queries. Locks and sockets take their paths from
 * RuntimeObjectPath with the suffixes .lock and .sock. ListenForActivation starts a thread that
 * turns each connection sending 'A' into a kActivateRequest on the mutex-guarded pending queue,
 * and the backend drains that queue through TakePendingEvent. StopListening runs from
 * ListenForActivation itself and from the destructor; it wakes that thread through a pipe and
 * joins it before closing anything.
 */
#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/file_association.h"
#include "platform/posix/object_names.h"
#include "platform/shared_memory.h"

// The process environment, which StartProcess copies as the base of every child's environment.
extern char** environ;

namespace korvas {
namespace {

// Keeps the locked descriptor open for the lock's lifetime. Destroying it unlocks and closes,
// after which TryLock on the same name succeeds again; the lock file itself stays on disk.
class FileLock final : public NamedLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override {
    flock(fd_, LOCK_UN);
    close(fd_);
  }

 private:
  int fd_;
};

// A spawned child, known by its pid. Once waitpid has reported the child, status_ caches the
// decoded result, so later Poll and Wait calls return it without waiting on the pid again.
class PosixProcess final : public Process {
 public:
  explicit PosixProcess(pid_t pid) : pid_(pid) {}
  ~PosixProcess() override {
    if (!status_) {
      // Nobody waits for it any more: let init reap it.
      Poll();
    }
  }
  // WNOHANG makes waitpid return 0 while the child still runs, which leaves status_ empty and
  // returns nullopt. A reaped child caches its decoded status, and a waitpid error (for example,
  // no such child) caches -1.
  std::optional<int> Poll() override {
    if (status_) return status_;
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) status_ = Decode(raw);
    if (r < 0) status_ = -1;
    return status_;
  }
  // Blocks until the child ends, retrying when a signal interrupts waitpid (EINTR); any other
  // error caches and returns -1.
  int Wait() override {
    if (status_) return *status_;
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0) {
      if (errno != EINTR) {
        status_ = -1;
        return -1;
      }
    }
    status_ = Decode(raw);
    return *status_;
  }

 private:
  // A normal exit gives its exit code. Death by signal gives 128 plus the signal number, so
  // SIGKILL (9) gives 137; any other status gives 128.
  static int Decode(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    return 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  }
  pid_t pid_;
  std::optional<int> status_;
};

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/tmp";
}

}  // namespace

// With SIGPIPE ignored, writing to a socket or pipe whose reader has gone fails with EPIPE instead
// of ending the process. RequestActivation's write is one such case.
PosixPlatform::PosixPlatform() { signal(SIGPIPE, SIG_IGN); }

// Uses WINEPREFIX when it is set and non-empty, else ~/.wine. The folder comes back with a
// trailing '/' only if it holds user.reg or system.reg, and as an empty string otherwise; for
// example, WINEPREFIX=/g/pfx gives "/g/pfx/" when /g/pfx/system.reg exists.
std::string PosixPlatform::RegistryFolder() {
  const char* prefix = std::getenv("WINEPREFIX");
  std::string folder = prefix && *prefix ? prefix : HomeFolder() + "/.wine";
  if (folder.back() != '/') folder += '/';
  struct stat st;
  const bool found = ::stat((folder + "user.reg").c_str(), &st) == 0 || ::stat((folder + "system.reg").c_str(), &st) == 0;
  return found ? folder : std::string();
}

PosixPlatform::~PosixPlatform() { StopListening(); }

// Creates the lock file if needed and takes a non-blocking exclusive flock; null if the file
// cannot be opened or the lock is held. flock locks belong to the open file, so a second TryLock
// on the same name fails even within this process.
std::unique_ptr<NamedLock> PosixPlatform::TryLock(std::string_view name) {
  std::string path = RuntimeObjectPath(name, ".lock");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<FileLock>(fd);
}

void PosixPlatform::ListenForActivation(std::string_view name) {
  StopListening();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  listenPath_ = RuntimeObjectPath(name, ".sock");
  // sun_path must also hold the terminating NUL, so a path of exactly its size is refused and no
  // listener starts.
  if (listenPath_.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, listenPath_.c_str(), listenPath_.size() + 1);
  unlink(listenPath_.c_str());  // a stale socket of an ended process
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0 ||
      pipe2(wakePipe_, O_CLOEXEC) != 0) {
    close(fd);
    return;
  }
  listenSocket_ = fd;
  // The thread sleeps in poll on the socket and the wake pipe's read end. Each accepted client is
  // read for one byte, and only 'A' queues an event. The read blocks until that client sends or
  // closes.
  listener_ = std::thread([this] {
    for (;;) {
      pollfd fds[2] = {{listenSocket_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Tested before accept, so a stop request wins even when a client is also waiting.
      if (fds[1].revents) return;
      int client = accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      char byte = 0;
      if (read(client, &byte, 1) == 1 && byte == 'A') {
        PlatformEvent event;
        event.type = EventType::kActivateRequest;
        PushPendingEvent(std::move(event));
      }
      close(client);
    }
  });
}

// Can run any number of times: a thread that is not joinable is skipped, and each descriptor is
// reset to -1 once closed. The byte written to the pipe is what makes the listener's poll return,
// so join cannot hang.
void PosixPlatform::StopListening() {
  if (listener_.joinable()) {
    char byte = 'q';
    [[maybe_unused]] ssize_t n = write(wakePipe_[1], &byte, 1);
    listener_.join();
  }
  for (int& fd : wakePipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (listenSocket_ >= 0) {
    close(listenSocket_);
    unlink(listenPath_.c_str());
    listenSocket_ = -1;
  }
}

// The other side of the channel. True only when a listener accepted the connection and the byte
// 'A' was written; false when the path is too long, nothing listens or the write fails. It does
// not wait for the listener to act.
bool PosixPlatform::RequestActivation(std::string_view name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = RuntimeObjectPath(name, ".sock");
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && write(fd, "A", 1) == 1;
  close(fd);
  return ok;
}

bool PosixPlatform::TakePendingEvent(PlatformEvent& event) {
  std::lock_guard lock(pendingMutex_);
  if (pending_.empty()) return false;
  event = std::move(pending_.front());
  pending_.pop_front();
  return true;
}

void PosixPlatform::PushPendingEvent(PlatformEvent event) {
  std::lock_guard lock(pendingMutex_);
  pending_.push_back(std::move(event));
}

// Appends '/' only when the path names an existing directory and does not already end in one. For
// example, a folder "/home/u/saves" becomes "/home/u/saves/"; a file or a missing path comes back
// unchanged.
std::string PosixPlatform::MarkFolder(std::string path) {
  struct stat st;
  if (!path.empty() && path.back() != '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) path += '/';
  return path;
}

// argv is the program followed by the arguments, with pointers into args, which lives until the
// spawn returns. posix_spawn does not search PATH, so program must be a path; the result is null
// when spawning fails.
std::unique_ptr<Process> PosixPlatform::StartProcess(const std::string& program,
                                                     const std::vector<std::string>& arguments,
                                                     const ProcessOptions& options) {
  std::vector<std::string> args;
  args.push_back(program);
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (options.detached) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  }
  // Each inherited variable whose name is a key of options.environment is dropped, then the
  // overrides are appended. With LANG=C inherited and an override of LANG to ja_JP.UTF-8, only
  // LANG=ja_JP.UTF-8 reaches the child. The '=' test after the name keeps LANGUAGE when LANG is
  // overridden.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : options.environment) {
      replaced = replaced || (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=');
    }
    if (!replaced) environment.emplace_back(entry);
  }
  for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return nullptr;
  return std::make_unique<PosixProcess>(pid);
}

std::string PosixPlatform::AssociatedProgram(const std::string& path) { return DefaultProgramFor(path); }

std::unique_ptr<SharedMemory> PosixPlatform::CreateSharedMemory(std::string_view name, size_t size) {
  return korvas::CreateSharedMemory(name, size);
}

std::unique_ptr<SharedMemory> PosixPlatform::OpenSharedMemory(std::string_view name) {
  return korvas::OpenSharedMemory(name);
}

std::unique_ptr<FileWatcher> PosixPlatform::CreateFileWatcher() { return CreateSystemFileWatcher(); }

// readlink does not NUL-terminate, so the count it returns sizes the string. The result is empty
// when the link cannot be read.
std::string PosixPlatform::ExecutablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string PosixPlatform::DataFolder() {
  const char* dir = std::getenv("XDG_DATA_HOME");
  if (dir && *dir) return dir;
  return HomeFolder() + "/.local/share";
}

std::string PosixPlatform::DocumentsFolder() {
  const char* dir = std::getenv("XDG_DOCUMENTS_DIR");
  if (dir && *dir) return dir;
  std::string docs = HomeFolder() + "/Documents";
  struct stat st{};
  if (stat(docs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return docs;
  return HomeFolder();
}

int PosixPlatform::ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// sysinfo counts in units of mem_unit bytes; each count is widened to 64 bits before multiplying.
// "Available" is free plus buffer memory. When sysinfo fails, both fields keep MemoryStatus's
// defaults.
MemoryStatus PosixPlatform::Memory() {
  struct sysinfo info{};
  MemoryStatus status;
  if (sysinfo(&info) == 0) {
    status.totalBytes = static_cast<uint64_t>(info.totalram) * info.mem_unit;
    status.availableBytes = static_cast<uint64_t>(info.freeram + info.bufferram) * info.mem_unit;
  }
  return status;
}

}  // namespace korvas
