/*
 * Wraps POSIX calls into the engine's file helpers: stat-based inspection, folder listing and
 * creation, whole-file reads, and saves that never leave a half-written target. ReadOnlyFile holds
 * one descriptor and reads by position with pread, as a window that starts at a byte offset;
 * ReadWholeFile and CopyFileReplacing read through it. ReplacementFile writes into a temporary
 * file created beside the target and renames it over the target only in Commit, after the data and
 * mode are flushed. Until Commit succeeds, its destructor deletes the temporary file.
 * WriteFileReplacing runs Create, Write and Commit in that order and stops at the first failure.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace korvas {
namespace {

// Gives the folder whose entry Commit flushes after a rename: "a" has no slash and gives ".", "/a"
// gives "/", and "/x/y" gives "/x".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

PathInfo InspectPath(const std::string& path) {
  PathInfo info;
  struct stat st{};
  // A path that cannot be stat'ed returns the default PathInfo; stat follows symbolic links, so a
  // link reports its target's kind.
  if (::stat(path.c_str(), &st) != 0) return info;
  info.kind = S_ISREG(st.st_mode) ? PathKind::kFile : S_ISDIR(st.st_mode) ? PathKind::kFolder : PathKind::kOther;
  info.size = static_cast<uint64_t>(st.st_size);
  info.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  // Keeps the permission bits plus setuid, setgid and sticky, and drops the file-type bits.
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
  // struct tm counts years from 1900 and months from 0, so tm_mon 0 becomes month 1.
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec};
}

bool ListFolder(const std::string& path, std::vector<std::string>& names) {
  // Cleared first, so a failed open leaves names empty; entries come in readdir order, unsorted,
  // without "." and "..".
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
  // realpath with a null buffer allocates its result with malloc, hence the free below; an
  // unresolvable path gives an empty string.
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
  int errorCode = 0;
  return ReadWholeFile(path, bytes, errorCode);
}

ReadResult ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, int& errorCode) {
  bytes.clear();
  errorCode = 0;
  ReadOnlyFile file;
  errno = 0;
  if (!file.Open(path)) {
    // Open can fail without setting errno when the path opens but is not a regular file, such as a
    // folder; EISDIR is reported for that case.
    errorCode = errno != 0 ? errno : EISDIR;
    return ReadResult::kCannotOpen;
  }
  // Reachable only where size_t is narrower than 64 bits.
  if (file.Size() > SIZE_MAX) {
    errorCode = ENOMEM;
    return ReadResult::kOutOfMemory;
  }
  try {
    bytes.resize(static_cast<size_t>(file.Size()));
  } catch (const std::bad_alloc&) {
    errorCode = ENOMEM;
    return ReadResult::kOutOfMemory;
  }
  errno = 0;
  // ReadAt also fails at an early end of file, for example when the file shrank after Open; EIO is
  // reported when errno stays 0.
  if (!file.ReadAt(0, bytes.data(), bytes.size())) {
    errorCode = errno != 0 ? errno : EIO;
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
  // Reopening closes the previous descriptor first, so one object can be reused.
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
  // The readable window starts at base: a 100-byte file opened with base 40 has size 60, and base
  // 150 gives size 0 rather than wrapping.
  size_ = base <= fileSize ? fileSize - base : 0;
  return true;
}

bool ReadOnlyFile::ReadAt(uint64_t offset, void* out, size_t length) const {
  // The bounds are tested as two comparisons, so offset plus length never overflows: with size 60,
  // ReadAt(50, 10) passes and ReadAt(50, 11) fails.
  if (fd_ < 0 || offset > size_ || length > size_ - offset) return false;
  auto* dst = static_cast<uint8_t*>(out);
  // Offsets are relative to the window, so ReadAt(10) with base 40 reads file byte 50. pread
  // leaves the descriptor's position alone, which lets the method be const.
  uint64_t at = base_ + offset;
  while (length > 0) {
    ssize_t got = ::pread(fd_, dst, length, static_cast<off_t>(at));
    // An interrupted pread is retried; a zero return means the file ended before length bytes and
    // fails.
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
  // Until Commit succeeds the temporary file is removed, so a failed or abandoned save leaves the
  // target as it was.
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

bool ReplacementFile::Fail(const std::string& what) {
  // Reads errno as it is now, so callers call Fail right after the failing system call.
  errorCode_ = errno;
  error_ = what + ": " + std::strerror(errorCode_);
  return false;
}

bool ReplacementFile::Create(const std::string& target) {
  target_ = target;
  path_ = target + ".tmp-XXXXXX";
  // mkostemp fills in the six X's of path_ in place and creates the file exclusively. Creating it
  // beside the target keeps it on the same file system, which rename requires.
  fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    // Cleared so the destructor does not unlink the unfilled pattern name.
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
    // pwrite does not move the descriptor's position, so WriteAt can patch bytes already written
    // without shifting where the next Write appends.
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
  // fd_ is cleared before any step can fail, so the destructor never closes this descriptor again;
  // path_ stays set, so a failure below still unlinks the temporary file.
  fd_ = -1;
  // The mode and contents reach the disk before the rename makes them visible under the target's
  // name.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    ::close(fd);
    return Fail("cannot write " + target_);
  }
  if (::close(fd) != 0) return Fail("cannot write " + target_);
  // The rename must not follow the target if it is a folder or a link to
  // one: a save never replaces anything but a file.
  if (InspectPath(target_).kind == PathKind::kFolder) {
    errno = EISDIR;
    return Fail("cannot write " + target_);
  }
  if (::rename(path_.c_str(), target_.c_str()) != 0) return Fail("cannot write " + target_);
  // Set right after the rename so the destructor no longer unlinks path_, which no longer names
  // the temporary file.
  committed_ = true;
  // The rename itself lives in the folder: flush it too.
  const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure to open or flush the folder is ignored, because the rename has already happened.
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

bool WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes, unsigned mode, std::string* error) {
  ReplacementFile file;
  // Stops at the first failing step; the destructor of file then deletes the temporary file.
  const bool ok = file.Create(path) && file.Write(bytes) && file.Commit(mode);
  if (!ok && error) *error = file.Error();
  return ok;
}

bool CopyFileReplacing(const std::string& from, const std::string& to, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  ReadOnlyFile source;
  if (!source.Open(from)) return fail("cannot read " + from + ": " + std::strerror(errno));
  ReplacementFile copy;
  if (!copy.Create(to)) return fail(copy.Error());
  // Copies in 1 MiB chunks: a 2.5 MiB file is read as 1, 1 and 0.5 MiB.
  std::vector<uint8_t> chunk(1 << 20);
  for (uint64_t at = 0; at < source.Size();) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), source.Size() - at));
    if (!source.ReadAt(at, chunk.data(), n)) return fail("cannot read " + from);
    if (!copy.Write(std::span<const uint8_t>(chunk.data(), n))) return fail(copy.Error());
    at += n;
  }
  // Only the permission bits are copied; a mode of 0 becomes 0644.
  const unsigned mode = InspectPath(from).mode & 0777;
  if (!copy.Commit(mode != 0 ? mode : 0644)) return fail(copy.Error());
  return true;
}

bool CreateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  // An existing entry counts as success only if it is a folder.
  return errno == EEXIST && InspectPath(path).kind == PathKind::kFolder;
}

bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  // Searching from index 1 skips the leading slash of an absolute path, so "/a/b/c" makes "/a" and
  // "/a/b" here and then "/a/b/c" below. Intermediate results are not checked; the final call
  // decides the result.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string level = path.substr(0, slash);
    if (InspectPath(level).kind != PathKind::kFolder) CreateFolder(level);
  }
  // A trailing slash is dropped, so "a/b/" ends with CreateFolder("a/b"), which the loop has
  // already made and EEXIST then accepts.
  return CreateFolder(path.back() == '/' ? path.substr(0, path.size() - 1) : path);
}

bool RemoveFile(const std::string& path) {
  if (InspectPath(path).kind == PathKind::kFolder) return false;
  // A file that is already gone counts as removed.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool RemoveEmptyFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0 || errno == ENOENT; }

bool IsExecutableFile(const std::string& path) {
  return InspectPath(path).kind == PathKind::kFile && ::access(path.c_str(), X_OK) == 0;
}

bool CanCreateFileIn(const std::string& folder, const std::string& prefix) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += prefix + "XXXXXX";
  // Tests the folder by creating a uniquely named file and deleting it right away.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(path.c_str());
  return true;
}

}  // namespace korvas
