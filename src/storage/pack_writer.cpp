/*
 * Builds the files that the pack reader takes. CreatePackArchive packs a folder tree into a pack
 * archive. AppendArchive joins an engine executable, an optional screen-saver file and an archive
 * into one executable, and StampExecutable writes a file's own length into its marker's length
 * field. OpenArchive reads back either a bare archive or the archive inside such an executable,
 * giving its header, index bytes and parsed entries. Whole outputs go through TempFile, which
 * writes beside the target and renames over it only on success, so a failed run leaves the target
 * as it was; StampExecutable alone patches its file in place.
 */
#include "storage/pack_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "base/hash.h"
#include "base/sjis.h"
#include "base/text_codec.h"
#include "storage/file_sources.h"
#include "storage/pack_archive.h"

namespace korvas {
namespace {

namespace fs = std::filesystem;

// Message with the text of the current errno; callers build it right after the failing call, while
// errno still describes it.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// A file written beside its target and renamed over it when complete;
// removed again when never committed.
class TempFile {
 public:
  // Closes a descriptor still open and removes the temporary file unless Commit renamed it, so
  // every early return in the callers discards the partial output.
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
  }
  // mkstemp replaces the X's of path_ in place and creates the file with mode 0600; since it lies
  // in the target's folder, the later rename stays on one file system. On failure path_ is cleared
  // so the destructor unlinks nothing.
  ToolStatus Create(const std::string& target) {
    target_ = target;
    path_ = target + ".tmp-XXXXXX";
    fd_ = ::mkstemp(path_.data());
    if (fd_ < 0) {
      path_.clear();
      return ToolStatus::Fail(Errno("cannot create a file beside " + target));
    }
    return {};
  }
  // Loops because write may store fewer bytes than asked; a return of 0 or -1 ends it with false.
  bool Write(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
      ssize_t n = ::write(fd_, p, length);
      if (n <= 0) return false;
      p += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  // Like Write but at an absolute offset through pwrite, which leaves the file position where
  // Write left it.
  bool WriteAt(uint64_t offset, const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
      ssize_t n = ::pwrite(fd_, p, length, static_cast<off_t>(offset));
      if (n <= 0) return false;
      p += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  // Sets the final mode (mkstemp gave 0600), flushes to disk and closes before renaming over the
  // target, so the target is either the old file or the complete new one. fd_ is reset on both
  // paths so the destructor never closes it again, and a failed rename leaves committed_ false so
  // the temporary file is removed.
  ToolStatus Commit(unsigned mode) {
    if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      return ToolStatus::Fail(Errno("cannot write " + target_));
    }
    fd_ = -1;
    if (::rename(path_.c_str(), target_.c_str()) != 0) return ToolStatus::Fail(Errno("cannot write " + target_));
    committed_ = true;
    return {};
  }
  const std::string& target() const { return target_; }

 private:
  int fd_ = -1;
  bool committed_ = false;
  std::string path_, target_;
};

// Sizes the buffer from fstat and reads until it is full; a read returning 0 or -1 ends the loop,
// and a short total is reported as a file that changed.
ToolStatus ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ToolStatus::Fail(Errno("cannot open " + path));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return ToolStatus::Fail(Errno("cannot read " + path));
  }
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done != bytes.size()) return ToolStatus::Fail("cannot read " + path + ": it changed while being read");
  return {};
}

// One file found under the folder: where it is read from and the entry name it gets.
struct SourceFile {
  std::string diskPath;
  std::string name;  // entry name
};

}  // namespace

// Splits the relative path at '/', converts each part with DiskNameToSjis, joins the parts with
// '\' and lower-cases ASCII letters. The loop runs once more than there are slashes: "a/b" (size
// 3) takes "a" and moves i to 2, then takes "b" and moves i to 4, which ends it.
std::string PackEntryName(std::string_view relativeDiskPath) {
  std::string name;
  size_t i = 0;
  while (i <= relativeDiskPath.size()) {
    size_t end = relativeDiskPath.find('/', i);
    if (end == std::string_view::npos) end = relativeDiskPath.size();
    if (!name.empty()) name += '\\';
    name += DiskNameToSjis(std::string(relativeDiskPath.substr(i, end - i)));
    i = end + 1;
  }
  SjisLowerAscii(name);
  return name;
}

// Whole-buffer write through TempFile: the target changes only when every byte was written and
// committed.
ToolStatus WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, unsigned mode) {
  TempFile file;
  if (ToolStatus s = file.Create(path); !s.ok) return s;
  if (!file.Write(bytes.data(), bytes.size())) return ToolStatus::Fail(Errno("cannot write " + path));
  return file.Commit(mode);
}

ToolStatus CreatePackArchive(const std::string& out, const std::string& folder, const PackBuildOptions& options) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return ToolStatus::Fail(folder + " is not a folder");
  std::vector<SourceFile> files;
  // Follows symbolic links to folders and keeps regular files only; a listing error ends the loop
  // through ec and is reported after it.
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::follow_directory_symlink, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string relative = fs::relative(it->path(), folder, ec).generic_string();
    files.push_back({it->path().string(), PackEntryName(relative)});
  }
  if (ec) return ToolStatus::Fail("cannot list " + folder + ": " + ec.message());
  // Sorting by entry name puts two files that give one name next to each other, so a single pass
  // finds every clash; it also fixes the order of entries in the index.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].name.size() > 255) {
      return ToolStatus::Fail("name longer than 255 bytes: " + SjisToUtf8(files[i].name));
    }
    if (i > 0 && files[i].name == files[i - 1].name) {
      return ToolStatus::Fail("two files give the entry name " + SjisToUtf8(files[i].name) + ": " +
                              files[i - 1].diskPath + " and " + files[i].diskPath);
    }
  }
  if (files.size() > static_cast<size_t>(kMaxPackEntries)) {
    return ToolStatus::Fail("more than " + std::to_string(kMaxPackEntries) + " files");
  }

  // Each entry takes kEntryFixedSize bytes plus its name, so names of 5 and 9 bytes need 2 *
  // kEntryFixedSize + 14 bytes; the total must fit the header's 32-bit field.
  size_t indexSize = 0;
  for (const SourceFile& f : files) indexSize += kEntryFixedSize + f.name.size();
  if (indexSize > UINT32_MAX) return ToolStatus::Fail("the index would pass 4 GiB");

  TempFile file;
  if (ToolStatus s = file.Create(out); !s.ok) return s;
  // Header and index are written as zeros first so entry data starts right after them at a known
  // offset; their real bytes are known only once every entry is stored, and WriteAt puts them in
  // place at the end.
  std::vector<uint8_t> placeholder(kPackHeaderSize + indexSize, 0);
  if (!file.Write(placeholder.data(), placeholder.size())) return ToolStatus::Fail(Errno("cannot write " + out));

  std::vector<uint8_t> index;
  index.reserve(indexSize);
  uint64_t position = placeholder.size();
  std::vector<uint8_t> bytes, packed;
  for (size_t i = 0; i < files.size(); ++i) {
    const SourceFile& source = files[i];
    // bytes and packed are reused for every entry; ReadWholeFile resizes bytes to each file.
    if (ToolStatus s = ReadWholeFile(source.diskPath, bytes); !s.ok) return s;
    if (bytes.size() > UINT32_MAX) return ToolStatus::Fail(source.diskPath + " is larger than 4 GiB");
    NewEntry entry;
    entry.name = source.name;
    entry.type = FileTypeOf(source.name);
    entry.unpackedSize = static_cast<uint32_t>(bytes.size());
    const std::vector<uint8_t>* stored = &bytes;
    // Compressed with zlib at the best level, but the packed form is kept only when strictly
    // smaller; otherwise the entry is stored as read, with the entry's compression left as it was.
    if (options.compression == PackCompression::kCompress) {
      uLongf length = compressBound(bytes.size());
      packed.resize(length);
      if (compress2(packed.data(), &length, bytes.data(), bytes.size(), Z_BEST_COMPRESSION) != Z_OK) {
        return ToolStatus::Fail("cannot compress " + source.diskPath);
      }
      packed.resize(length);
      if (packed.size() < bytes.size()) {
        entry.compression = Compression::kZlib;
        stored = &packed;
      }
    }
    // Stored size, offset and hash all describe the bytes as written, compressed or not; the
    // offset counts from the archive start, header and index included.
    entry.storedSize = static_cast<uint32_t>(stored->size());
    entry.dataOffset = position;
    entry.dataHash = MurmurHash2(stored->data(), stored->size());
    // Each entry's data is followed by its repair block for options.repair; position moves past
    // both so the next entry's offset is right.
    std::vector<uint8_t> repair = MakeRepairBlock(*stored, options.repair);
    if (!file.Write(stored->data(), stored->size()) || !file.Write(repair.data(), repair.size())) {
      return ToolStatus::Fail(Errno("cannot write " + out));
    }
    position += stored->size() + repair.size();
    AppendIndexEntry(index, entry);
    // Reports the entries done, the total and the name in UTF-8 after each entry.
    if (options.progress) options.progress(i + 1, files.size(), SjisToUtf8(source.name));
  }
  auto header = MakePackHeader(static_cast<uint32_t>(files.size()), static_cast<uint32_t>(indexSize));
  if (!file.WriteAt(0, header.data(), header.size()) || !file.WriteAt(kPackHeaderSize, index.data(), index.size())) {
    return ToolStatus::Fail(Errno("cannot write " + out));
  }
  return file.Commit(0644);
}

// Output layout: the engine bytes with their marker's length field set to the engine length, a
// kAppendedBlockHeader-byte block holding kAppendedMagic, the block length and the screen-saver
// size, then the screen-saver bytes and the archive unchanged. The block length covers header and
// saver, so the archive starts at engine length plus block length.
ToolStatus AppendArchive(const std::string& engine, const std::string& archive, const std::string& out,
                         const std::string& screenSaverData) {
  std::vector<uint8_t> program, pack, saver;
  if (ToolStatus s = ReadWholeFile(engine, program); !s.ok) return s;
  if (ToolStatus s = ReadWholeFile(archive, pack); !s.ok) return s;
  if (!screenSaverData.empty()) {
    if (ToolStatus s = ReadWholeFile(screenSaverData, saver); !s.ok) return s;
  }
  // The archive is checked only for a valid header and an index that fits in the file; its entries
  // are not parsed.
  PackHeader header;
  if (ParsePackHeader(pack, header) != HeaderStatus::kOk ||
      CheckIndexBounds(header, pack.size()) != HeaderStatus::kOk) {
    return ToolStatus::Fail(archive + " is not a pack archive");
  }
  std::string_view view(reinterpret_cast<const char*>(program.data()), program.size());
  int64_t marker = FindAppendedMarker(view);
  if (marker < 0) return ToolStatus::Fail(engine + " carries no appended-archive marker (is it the korvas engine?)");
  // An engine that already carries an archive is cut back to its own length.
  uint32_t built = LoadU32(program.data() + marker + 16);
  // Cut only when the stamp lies past the marker, inside the file and at the magic; an unstamped
  // engine, or a stamp not followed by a block, is kept whole.
  if (built != kMarkerNotStamped && built >= marker + kAppendedMarkerSize && built + 4 <= program.size() &&
      std::memcmp(program.data() + built, kAppendedMagic, 4) == 0) {
    program.resize(built);
  }
  // Both lengths must fit 32-bit fields; the screen-saver limit leaves room for the header, so the
  // block length cannot overflow.
  if (program.size() > UINT32_MAX || saver.size() > UINT32_MAX - kAppendedBlockHeader) {
    return ToolStatus::Fail("the engine or the screen-saver data is too large");
  }
  // The stamp is the length after any cut, which is where the block begins.
  StoreU32(program.data() + marker + 16, static_cast<uint32_t>(program.size()));
  uint8_t block[kAppendedBlockHeader] = {};
  std::memcpy(block, kAppendedMagic, 4);
  StoreU32(block + 4, static_cast<uint32_t>(kAppendedBlockHeader + saver.size()));
  StoreU32(block + 8, static_cast<uint32_t>(saver.size()));

  struct stat st{};
  // Keeps the engine's permission bits, execute bits included, or 0755 when it cannot be stat'ed.
  unsigned mode = ::stat(engine.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  TempFile file;
  if (ToolStatus s = file.Create(out); !s.ok) return s;
  if (!file.Write(program.data(), program.size()) || !file.Write(block, sizeof block) ||
      !file.Write(saver.data(), saver.size()) || !file.Write(pack.data(), pack.size())) {
    return ToolStatus::Fail(Errno("cannot write " + out));
  }
  return file.Commit(mode);
}

// Writes the file's current length into its own marker in place, with no temporary file, so
// whatever is later appended past that length is what the engine's probe looks for.
ToolStatus StampExecutable(const std::string& executable) {
  std::vector<uint8_t> program;
  if (ToolStatus s = ReadWholeFile(executable, program); !s.ok) return s;
  std::string_view view(reinterpret_cast<const char*>(program.data()), program.size());
  int64_t marker = FindAppendedMarker(view);
  if (marker < 0) return ToolStatus::Fail(executable + " carries no appended-archive marker");
  if (program.size() > UINT32_MAX) return ToolStatus::Fail(executable + " is larger than 4 GiB");
  uint8_t length[4];
  StoreU32(length, static_cast<uint32_t>(program.size()));
  int fd = ::open(executable.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return ToolStatus::Fail(Errno("cannot open " + executable));
  bool ok = ::pwrite(fd, length, 4, static_cast<off_t>(marker + 16)) == 4;
  // close runs even when pwrite failed, so the descriptor never stays open.
  ok = ::close(fd) == 0 && ok;
  if (!ok) return ToolStatus::Fail(Errno("cannot write " + executable));
  return {};
}

ToolStatus OpenArchive(const std::string& path, OpenedArchive& archive) {
  if (!archive.source.Open(path)) return ToolStatus::Fail(Errno("cannot open " + path));
  uint8_t head[16] = {};
  // Only the first 16 bytes, or fewer for a short file with the rest left zero, decide whether
  // this is a bare archive.
  size_t have = std::min<uint64_t>(sizeof head, archive.source.Size());
  archive.source.ReadAt(0, head, have);
  HeaderStatus status = ParsePackHeader(std::span<const uint8_t>(head, have), archive.header);
  if (status == HeaderStatus::kNotPack) {
    // Perhaps an executable with an archive appended.
    std::vector<uint8_t> program;
    if (ToolStatus s = ReadWholeFile(path, program); !s.ok) return s;
    // The block is located from the marker's stamped length and the magic there; the archive base
    // is that length plus the block length, which skips the block header and the screen-saver
    // data.
    int64_t marker = FindAppendedMarker(std::string_view(reinterpret_cast<const char*>(program.data()), program.size()));
    uint32_t built = marker < 0 ? 0 : LoadU32(program.data() + marker + 16);
    if (marker < 0 || built == kMarkerNotStamped || static_cast<uint64_t>(built) + kAppendedBlockHeader > program.size() ||
        std::memcmp(program.data() + built, kAppendedMagic, 4) != 0) {
      return ToolStatus::Fail(path + " is neither a pack archive nor an executable with one appended");
    }
    uint64_t base = static_cast<uint64_t>(built) + LoadU32(program.data() + built + 4);
    // Reopening with the base makes every later offset, the index included, relative to the
    // archive start.
    if (!archive.source.Open(path, base)) return ToolStatus::Fail(Errno("cannot open " + path));
    have = std::min<uint64_t>(sizeof head, archive.source.Size());
    std::memset(head, 0, sizeof head);
    archive.source.ReadAt(0, head, have);
    status = ParsePackHeader(std::span<const uint8_t>(head, have), archive.header);
  }
  // Index bounds are checked only once a header parsed.
  if (status == HeaderStatus::kOk) status = CheckIndexBounds(archive.header, archive.source.Size());
  switch (status) {
    case HeaderStatus::kOk:
      break;
    case HeaderStatus::kNotPack:
      return ToolStatus::Fail(path + ": the appended data is no pack archive");
    case HeaderStatus::kTooOld:
      return ToolStatus::Fail(path + ": format version " + std::to_string(archive.header.version) +
                              " is older than " + std::to_string(kPackMinVersion));
    case HeaderStatus::kTruncated:
      return ToolStatus::Fail(path + ": the file is shorter than its header or index");
    case HeaderStatus::kBadCounts:
      return ToolStatus::Fail(path + ": more entries than the index can hold");
  }
  archive.index.resize(archive.header.indexSize);
  if (!archive.source.ReadAt(kPackHeaderSize, archive.index.data(), archive.index.size())) {
    return ToolStatus::Fail(path + ": cannot read the index");
  }
  archive.entries.clear();
  size_t pos = 0;
  // ParseIndexEntry advances pos through the index bytes; an entry that would run past them fails
  // the whole open, so a success means all entryCount entries were parsed.
  for (uint32_t i = 0; i < archive.header.entryCount; ++i) {
    IndexEntryView entry;
    if (!ParseIndexEntry(archive.index, pos, entry)) {
      return ToolStatus::Fail(path + ": index entry " + std::to_string(i) + " runs past the index");
    }
    archive.entries.push_back(entry);
  }
  return {};
}

}  // namespace korvas
