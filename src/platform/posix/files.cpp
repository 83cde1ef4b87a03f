#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace korvas {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

PathInfo InspectPath(const std::string& path) {
  PathInfo info;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return info;
  info.kind = S_ISREG(st.st_mode) ? PathKind::kFile : S_ISDIR(st.st_mode) ? PathKind::kFolder : PathKind::kOther;
  info.size = static_cast<uint64_t>(st.st_size);
  info.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  info.mode = st.st_mode & 07777;
  return info;
}

FileTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return {now.tv_sec, now.tv_nsec};
}

LocalTime ToLocalTime(int64_t secondsSinceEpoch) {
  const auto seconds = static_cast<time_t>(secondsSinceEpoch);
  struct tm t{};
  localtime_r(&seconds, &t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec};
}

bool ListFolder(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  return true;
}

std::string CanonicalPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  std::free(real);
  return out;
}

bool IsReadableFile(const std::string& path) {
  return InspectPath(path).kind == PathKind::kFile && ::access(path.c_str(), R_OK) == 0;
}

int CurrentProcessId() { return static_cast<int>(::getpid()); }

bool ErrorStreamIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

ReadResult ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  ReadOnlyFile file;
  if (!file.Open(path)) return ReadResult::kCannotOpen;
  if (file.Size() > SIZE_MAX) return ReadResult::kOutOfMemory;
  try {
    bytes.resize(static_cast<size_t>(file.Size()));
  } catch (const std::bad_alloc&) {
    return ReadResult::kOutOfMemory;
  }
  if (!file.ReadAt(0, bytes.data(), bytes.size())) {
    bytes.clear();
    return ReadResult::kShortRead;
  }
  return ReadResult::kOk;
}

// --- ReadOnlyFile ---------------------------------------------------------------

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReadOnlyFile::Open(const std::string& path, uint64_t base) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st{};
  size_ = 0;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  base_ = base;
  size_ = base <= fileSize ? fileSize - base : 0;
  return true;
}

bool ReadOnlyFile::ReadAt(uint64_t offset, void* out, size_t length) const {
  if (fd_ < 0 || offset > size_ || length > size_ - offset) return false;
  auto* dst = static_cast<uint8_t*>(out);
  uint64_t at = base_ + offset;
  while (length > 0) {
    ssize_t got = ::pread(fd_, dst, length, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dst += got;
    at += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return true;
}

// --- ReplacementFile ------------------------------------------------------------

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

bool ReplacementFile::Fail(const std::string& what) {
  error_ = what + ": " + std::strerror(errno);
  return false;
}

bool ReplacementFile::Create(const std::string& target) {
  target_ = target;
  path_ = target + ".tmp-XXXXXX";
  fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    path_.clear();
    return Fail("cannot create a file beside " + target);
  }
  return true;
}

bool ReplacementFile::Write(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t length = bytes.size();
  while (length > 0) {
    ssize_t n = ::write(fd_, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("cannot write " + target_);
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool ReplacementFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t length = bytes.size();
  while (length > 0) {
    ssize_t n = ::pwrite(fd_, p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("cannot write " + target_);
    p += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool ReplacementFile::Commit(unsigned mode) {
  const int fd = fd_;
  fd_ = -1;
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    ::close(fd);
    return Fail("cannot write " + target_);
  }
  if (::close(fd) != 0) return Fail("cannot write " + target_);
  if (::rename(path_.c_str(), target_.c_str()) != 0) return Fail("cannot write " + target_);
  committed_ = true;
  // The rename itself lives in the folder: flush it too.
  const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

bool WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes, unsigned mode, std::string* error) {
  ReplacementFile file;
  const bool ok = file.Create(path) && file.Write(bytes) && file.Commit(mode);
  if (!ok && error) *error = file.Error();
  return ok;
}

}  // namespace korvas
