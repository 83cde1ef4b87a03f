// Files and folders by path: what the file sources, the pack reader and
// writer, the saves and the tools ask of the file system.
//
// These services are the same for every backend, so they are plain
// functions rather than members of `Platform`, in a library of their own
// that the tools link without any window system. Paths are as the disk
// spells them (UTF-8 here); errors come back as values, with the system's
// reason in words where a tool shows it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvas {

enum class PathKind : uint8_t { kMissing, kFile, kFolder, kOther };

// A modification time, to the nanosecond the file system keeps.
struct FileTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct PathInfo {
  PathKind kind = PathKind::kMissing;
  uint64_t size = 0;
  FileTime modified;
  unsigned mode = 0;  // permission bits
};

// The wall clock, as file times count it (seconds since the epoch).
FileTime Now();

// A moment in the local time zone.
struct LocalTime {
  int year = 0, month = 0, day = 0;  // month 1..12, day 1..31
  int weekday = 0;                   // 0 Sunday .. 6 Saturday
  int hour = 0, minute = 0, second = 0;
};
LocalTime ToLocalTime(int64_t secondsSinceEpoch);

// What a path names (links followed).
PathInfo InspectPath(const std::string& path);
// The names in a folder, without "." and ".." and in no particular order;
// false when the folder cannot be read.
bool ListFolder(const std::string& path, std::vector<std::string>& names);
// The absolute path with every link resolved; empty when the path does not
// exist.
std::string CanonicalPath(const std::string& path);
// True for a regular file this process may read.
bool IsReadableFile(const std::string& path);
// This process's number.
int CurrentProcessId();
// Whether standard error goes to a terminal (the tools' progress lines).
bool ErrorStreamIsTerminal();

enum class ReadResult : uint8_t {
  kOk,
  kCannotOpen,   // missing, unreadable or not a regular file
  kOutOfMemory,  // the file is larger than memory can hold
  kShortRead,    // the file shrank or failed while it was read
};
// Reads a regular file whole into `bytes` (emptied on failure).
ReadResult ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);
// The same, with the system's error number (errno) of a failure.
ReadResult ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, int& errorCode);

// A regular file opened for reading at offsets, seen from `base` on.
// Closed with the object.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Opens (or re-opens); false when the path is no readable regular file.
  // A `base` past the end leaves nothing to read.
  bool Open(const std::string& path, uint64_t base = 0);
  bool IsOpen() const { return fd_ >= 0; }
  uint64_t Size() const { return size_; }  // from `base` to the end
  // Reads exactly `length` bytes at `offset` (from `base`).
  bool ReadAt(uint64_t offset, void* out, size_t length) const;

 private:
  int fd_ = -1;
  uint64_t base_ = 0;
  uint64_t size_ = 0;
};

// A new version of a file, written beside it and renamed over it only when
// complete and flushed: the path always holds either the old or the new
// file, never a half-written one. Dropped without `Commit`, the temporary
// file is removed.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Creates the temporary file beside `target`; false (with `Error()`) when
  // the folder does not allow it.
  bool Create(const std::string& target);
  bool Write(std::span<const uint8_t> bytes);
  bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
  // Gives the file `mode`, flushes it, renames it over the target and
  // flushes the folder.
  bool Commit(unsigned mode = 0644);
  // The system's reason for the last failure, in words, and its number
  // (errno; 0 before any failure).
  const std::string& Error() const { return error_; }
  int ErrorCode() const { return errorCode_; }

 private:
  bool Fail(const std::string& what);

  int fd_ = -1;
  int errorCode_ = 0;
  bool committed_ = false;
  std::string path_, target_, error_;
};

// Writes `bytes` to `path` through a `ReplacementFile`; the system's
// reason on failure goes to `error` when given.
bool WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes, unsigned mode = 0644,
                        std::string* error = nullptr);
// Copies a regular file to `to` through a `ReplacementFile`, replacing what
// was there; the copy gets the source's permission bits.
bool CopyFileReplacing(const std::string& from, const std::string& to, std::string* error = nullptr);

// Folders and files by path. Each is true when the path is as asked for
// afterwards (a folder that already existed counts as created).
bool CreateFolder(const std::string& path);
// The folder and every missing folder above it, level by level.
bool CreateFolders(const std::string& path);
bool RemoveFile(const std::string& path);
// Removes a folder only when it is empty.
bool RemoveEmptyFolder(const std::string& path);
// True for a regular file this process may run.
bool IsExecutableFile(const std::string& path);
// Whether this process may create files in `folder`: a file named from
// `prefix` is created there and removed again.
bool CanCreateFileIn(const std::string& folder, const std::string& prefix);

}  // namespace korvas
