/*
 * Builds pack archives from a folder, appends an archive to an engine executable, stamps an
 * executable with its own length, and opens archives for the tool. CreatePackArchive runs
 * FolderWalk, which sends each path through PackExclusions and the link rules. It then sorts and
 * checks the entry names, writes a zeroed header and index, and streams each entry's stored bytes
 * and repair block. Last, it writes the real header and index over the zeros and commits the file.
 * AppendArchive and OpenArchive use one layout behind the engine: the engine bytes, a block header
 * starting with kAppendedMagic, the screen-saver data, then the pack. That layout is found through
 * the built length stored 16 bytes into the marker.
 */
#include "formats/pack_writer.h"
#include "base/byte_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "base/file_types.h"
#include "base/hash.h"
#include "base/sjis.h"
#include "base/text_codec.h"
#include "formats/appended_archive.h"
#include "platform/files.h"

namespace korvas {
namespace {

namespace fs = std::filesystem;

// Turns each ReadWholeFile outcome into a message naming the path. The return after the switch
// covers any result value the cases do not list.
ToolStatus ReadInput(const std::string& path, std::vector<uint8_t>& bytes) {
  switch (ReadWholeFile(path, bytes)) {
    case ReadResult::kOk:
      return {};
    case ReadResult::kCannotOpen:
      return ToolStatus::Fail("cannot open " + path);
    case ReadResult::kOutOfMemory:
      return ToolStatus::Fail(path + " is too large to read");
    case ReadResult::kShortRead:
      return ToolStatus::Fail("cannot read " + path + ": it changed while being read");
  }
  return ToolStatus::Fail("cannot read " + path);
}

// One file found by the walk: where to read its bytes, and the Shift-JIS entry name it is stored
// under.
struct SourceFile {
  std::string diskPath;
  std::string name;  // entry name
};

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `glob` (lower case) matches all of `text`: a table over the
// glob's tokens from the last, match[j] telling whether the tokens from here
// on match text[j..], so no pattern backtracks.
bool GlobMatches(std::string_view glob, std::string_view text) {
  enum class Token : uint8_t { kLiteral, kOne, kRun, kDeepRun, kFolders };
  std::vector<std::pair<Token, char>> tokens;
  for (size_t i = 0; i < glob.size(); ++i) {
    if (glob[i] == '?') {
      tokens.emplace_back(Token::kOne, '\0');
    } else if (glob[i] != '*') {
      tokens.emplace_back(Token::kLiteral, glob[i]);
    } else if (i + 1 < glob.size() && glob[i + 1] == '*') {
      // "**/" also matches no folder at all.
      const bool folders = i + 2 < glob.size() && glob[i + 2] == '/';
      tokens.emplace_back(folders ? Token::kFolders : Token::kDeepRun, '\0');
      i += folders ? 2 : 1;
    } else {
      tokens.emplace_back(Token::kRun, '\0');
    }
  }
  // Two rows of n+1 flags. Before each pass, next[j] tells whether the tokens after the current
  // one match text[j..]. next[n] = 1 starts things off: with no tokens left, only the empty rest
  // of the text matches.
  const size_t n = text.size();
  std::vector<uint8_t> next(n + 1, 0), match(n + 1, 0);
  next[n] = 1;
  // Tokens are handled from last to first and positions from n down to 0, so match[j+1] is always
  // ready when match[j] is computed. The cost is tokens × (n+1) steps with no backtracking.
  // Example: "*.kvs" against "a.kvs" gives match[1] from the literals, and the run token then
  // reaches match[0] through match[1].
  for (size_t t = tokens.size(); t-- > 0;) {
    const auto [token, literal] = tokens[t];
    bool slashThenRest = false;  // kFolders: some '/' at or after j is followed by a match
    for (size_t j = n + 1; j-- > 0;) {
      const bool more = j < n;
      switch (token) {
        case Token::kLiteral:
          // Literals are compared with the lower-cased text, so a glob that was lowered by Add
          // matches names in any ASCII case.
          match[j] = more && LowerAscii(text[j]) == literal && next[j + 1];
          break;
        case Token::kOne: {
          // One character: a UTF-8 sequence counts as one.
          size_t end = j + 1;
          // A byte of 0xC0 or above starts a multi-byte UTF-8 sequence. Its continuation bytes
          // (10xxxxxx) are taken along, so '?' consumes the whole character.
          if (more && static_cast<uint8_t>(text[j]) >= 0xC0) {
            while (end < n && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) ++end;
          }
          match[j] = more && text[j] != '/' && next[end];
          break;
        }
        case Token::kRun:
          // Either the run is empty and the rest starts here, or it takes one non-'/' character
          // and goes on as the same run from j+1.
          match[j] = next[j] || (more && text[j] != '/' && match[j + 1]);
          break;
        case Token::kDeepRun:
          match[j] = next[j] || (more && match[j + 1]);
          break;
        case Token::kFolders:
          slashThenRest = slashThenRest || (more && text[j] == '/' && next[j + 1]);
          match[j] = next[j] || slashThenRest;
          break;
      }
    }
    // The finished row becomes next for the token before. After the last swap, next holds the row
    // for the whole glob.
    std::swap(next, match);
  }
  return next[0] != 0;
}

// True when every component of `folder` leads `path`. Both are expected to be canonical, so "a/bc"
// is not taken as inside "a/b".
bool IsWithin(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

// The walk behind `create`. Entries are named by their path inside the
// packed folder, never by where a link points: a link inside the folder
// gives an entry (or a folder of entries) under its own name with its
// target's bytes.
class FolderWalk {
 public:
  // `root` is the canonical packed folder. `archive` is the resolved output path, or empty when it
  // could not be resolved. `options` is held by reference and must outlive the walk.
  FolderWalk(const fs::path& root, const fs::path& archive, const PackBuildOptions& options)
      : root_(root), archive_(archive), options_(options) {}

  ToolStatus Walk(const fs::path& folder, const std::string& relative, std::vector<SourceFile>& files) {
    std::error_code ec;
    fs::path canonical = fs::canonical(folder, ec);
    if (ec) return ToolStatus::Fail("cannot list " + folder.string() + ": " + ec.message());
    // The folder's resolved path stays on open_ while its children are visited. This lets Visit
    // spot a link that leads back into a folder that is still being walked.
    open_.push_back(canonical);
    std::vector<fs::path> children;
    // All children are listed before any is visited. A listing error therefore fails the whole
    // walk before anything from this folder is added.
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      children.push_back(it->path());
    }
    if (ec) return ToolStatus::Fail("cannot list " + folder.string() + ": " + ec.message());
    for (const fs::path& child : children) {
      if (ToolStatus s = Visit(child, relative.empty() ? child.filename().string()
                                                      : relative + "/" + child.filename().string(),
                               files);
          !s.ok) {
        return s;
      }
    }
    open_.pop_back();
    return {};
  }

  size_t leftOut() const { return leftOut_; }

 private:
  // Exclusions are checked first, on the link's own path and kind, so an excluded link is left out
  // quietly. Only after that are links resolved: dangling, leading outside, or looping back.
  ToolStatus Visit(const fs::path& path, const std::string& relative, std::vector<SourceFile>& files) {
    std::error_code ec;
    const bool link = fs::is_symlink(fs::symlink_status(path, ec));
    const fs::file_status status = fs::status(path, ec);
    const bool folder = fs::is_directory(status);
    if (const std::string* pattern = options_.exclusions.Match(relative, folder)) {
      return LeaveOut(relative, folder, "matches " + *pattern, false);
    }
    fs::path target;
    if (link) {
      target = fs::canonical(path, ec);
      // A failed canonical resolution or a target that does not exist means the link points
      // nowhere. It is reported as a warning, not as an error.
      if (ec || !fs::exists(status)) return LeaveOut(relative, false, "a link to nothing: not packed", true);
      if (!IsWithin(target, root_) && options_.outsideLinks == OutsideLinks::kSkip) {
        return LeaveOut(relative, folder,
                        "a link out of the folder (to " + target.string() +
                            "): not packed; --follow-outside-links packs it",
                        true);
      }
    }
    if (folder) {
      if (!link) return Walk(path, relative, files);
      // A folder link whose resolved target is one of the folders still open would recurse without
      // end, so it is left out.
      if (std::find(open_.begin(), open_.end(), target) != open_.end()) {
        return LeaveOut(relative, true, "a link back to a folder that holds it: not followed", true);
      }
      return Walk(path, relative, files);
    }
    if (!fs::is_regular_file(status)) {
      return LeaveOut(relative, false, "neither a file nor a folder: not packed", true);
    }
    // An output placed inside the packed folder would otherwise pack the archive into itself.
    if (!archive_.empty() && fs::canonical(path, ec) == archive_) {
      return LeaveOut(relative, false, "the archive being written", false);
    }
    files.push_back({path.string(), PackEntryName(relative)});
    return {};
  }

  // Every left-out path is counted for the summary and, when a callback is set, reported; folder
  // paths get a trailing '/'. It always returns ok, so leaving something out never stops the walk.
  ToolStatus LeaveOut(const std::string& relative, bool folder, std::string reason, bool warning) {
    ++leftOut_;
    if (options_.leftOut) options_.leftOut({folder ? relative + "/" : relative, std::move(reason), warning});
    return {};
  }

  fs::path root_;
  fs::path archive_;
  const PackBuildOptions& options_;
  std::vector<fs::path> open_;  // the folders being walked, resolved: a link back to one would never end
  size_t leftOut_ = 0;
};

}  // namespace

// Each '/'-separated component is converted on its own and joined with '\'. The whole name is then
// lowered in ASCII. The loop runs while i ≤ size, so a trailing '/' yields an empty last
// component; CreatePackArchive later rejects it.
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

// Normalises a pattern: '\' becomes '/', letters are lowered, trailing '/' marks the rule
// folders-only, and "./" and leading '/' are dropped. Example: "Bg\Old/" gives glob "bg/old",
// folders-only and whole-path. A pattern made only of '/' adds no rule.
void PackExclusions::Add(std::string_view pattern) {
  Rule rule;
  rule.given = pattern;
  std::string glob;
  for (char c : pattern) glob += c == '\\' ? '/' : LowerAscii(c);
  while (!glob.empty() && glob.back() == '/') {
    rule.foldersOnly = true;
    glob.pop_back();
  }
  // Only "." is erased here. The '/' left behind sets wholePath on the next line, so "./save"
  // anchors at the top like "/save".
  if (glob.starts_with("./")) glob.erase(0, 1);
  if (glob.starts_with('/')) rule.wholePath = true;
  glob.erase(0, glob.find_first_not_of('/'));
  if (glob.empty()) return;
  if (glob.find('/') != std::string::npos) rule.wholePath = true;
  rule.glob = std::move(glob);
  rules_.push_back(std::move(rule));
}

// Rules are tried in the order they were added, and the first hit wins. A rule without wholePath
// sees only the last path component, so "save" also matches "data/save".
const std::string* PackExclusions::Match(std::string_view relativePath, bool isFolder) const {
  const size_t slash = relativePath.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
  for (const Rule& rule : rules_) {
    if (rule.foldersOnly && !isFolder) continue;
    if (GlobMatches(rule.glob, rule.wholePath ? relativePath : name)) return &rule.given;
  }
  return nullptr;
}

// Wraps WriteFileReplacing, turning its error text into a failed ToolStatus.
ToolStatus WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, unsigned mode) {
  std::string error;
  if (!WriteFileReplacing(path, bytes, mode, &error)) return ToolStatus::Fail(error);
  return {};
}

ToolStatus CreatePackArchive(const std::string& out, const std::string& folder, const PackBuildOptions& options,
                             PackSummary* summary) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return ToolStatus::Fail(folder + " is not a folder");
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return ToolStatus::Fail("cannot list " + folder + ": " + ec.message());
  // When the output path cannot be resolved, the walk gets an empty path and never treats any file
  // as the archive itself.
  const fs::path archive = fs::weakly_canonical(out, ec);
  FolderWalk walk(root, ec ? fs::path() : archive, options);
  std::vector<SourceFile> files;
  if (ToolStatus s = walk.Walk(folder, {}, files); !s.ok) return s;
  // Sorting by entry name fixes the index order. It also puts equal names next to each other, so
  // the duplicate check only compares neighbours. Case-folding can make two different disk files
  // collide, for example "A.png" and "a.png".
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t begin = 0; begin <= files[i].name.size();) {
      size_t end = files[i].name.find('\\', begin);
      if (end == std::string::npos) end = files[i].name.size();
      const std::string_view component = std::string_view(files[i].name).substr(begin, end - begin);
      // Empty, "." and ".." components are refused, so no entry name can point outside the folder
      // it is unpacked into.
      if (component.empty() || component == "." || component == "..") {
        return ToolStatus::Fail("the entry name " + SjisToUtf8(files[i].name) + " would leave the folder");
      }
      begin = end + 1;
    }
    // The name length must fit the one-byte encoded length in the index entry.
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

  // Each entry takes 27 bytes plus its name. Example: names of 5 and 10 bytes give 27+5 + 27+10 =
  // 69. The sum must fit the header's u32 index size.
  size_t indexSize = 0;
  for (const SourceFile& f : files) indexSize += kEntryFixedSize + f.name.size();
  if (indexSize > UINT32_MAX) return ToolStatus::Fail("the index would pass 4 GiB");

  ReplacementFile file;
  if (!file.Create(out)) return ToolStatus::Fail(file.Error());
  // Zeros hold the place of the header and index. Entry data can then be written at its final
  // offsets in one pass, and the real header and index are written over the zeros at the end.
  std::vector<uint8_t> placeholder(kPackHeaderSize + indexSize, 0);
  if (!file.Write(placeholder)) return ToolStatus::Fail(file.Error());

  std::vector<uint8_t> index;
  index.reserve(indexSize);
  // Offsets count from the archive base. Each entry is followed by its repair block, so the next
  // entry's data starts after both.
  uint64_t position = placeholder.size();
  std::vector<uint8_t> bytes, packed;
  for (size_t i = 0; i < files.size(); ++i) {
    const SourceFile& source = files[i];
    if (ToolStatus s = ReadInput(source.diskPath, bytes); !s.ok) return s;
    if (bytes.size() > UINT32_MAX) return ToolStatus::Fail(source.diskPath + " is larger than 4 GiB");
    NewEntry entry;
    entry.name = source.name;
    entry.type = FileTypeOf(source.name);
    entry.unpackedSize = static_cast<uint32_t>(bytes.size());
    const std::vector<uint8_t>* stored = &bytes;
    // compressBound gives room for the worst case. The zlib stream is kept only when it is
    // strictly smaller than the input; otherwise the entry stays kStored with the raw bytes.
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
    entry.storedSize = static_cast<uint32_t>(stored->size());
    entry.dataOffset = position;
    // The hash and the repair block are both computed over the bytes as stored, compressed or not.
    entry.dataHash = MurmurHash2(stored->data(), stored->size());
    std::vector<uint8_t> repair = MakeRepairBlock(*stored, options.repair);
    if (!file.Write(*stored) || !file.Write(repair)) return ToolStatus::Fail(file.Error());
    position += stored->size() + repair.size();
    AppendIndexEntry(index, entry);
    if (summary) {
      summary->entries.push_back({SjisToUtf8(source.name), entry.unpackedSize, entry.storedSize});
      summary->bytes += entry.unpackedSize;
      summary->storedBytes += entry.storedSize;
    }
    if (options.progress) options.progress(i + 1, files.size(), SjisToUtf8(source.name));
  }
  // Both casts are in range: the entry count is at most kMaxPackEntries, and indexSize was checked
  // against UINT32_MAX.
  auto header = MakePackHeader(static_cast<uint32_t>(files.size()), static_cast<uint32_t>(indexSize));
  if (!file.WriteAt(0, header) || !file.WriteAt(kPackHeaderSize, index) || !file.Commit(0644)) {
    return ToolStatus::Fail(file.Error());
  }
  if (summary) summary->leftOut = walk.leftOut();
  return {};
}

// Reads every input whole. The pack must pass the header and index checks before the output is
// built.
ToolStatus AppendArchive(const std::string& engine, const std::string& archive, const std::string& out,
                         const std::string& screenSaverData) {
  std::vector<uint8_t> program, pack, saver;
  if (ToolStatus s = ReadInput(engine, program); !s.ok) return s;
  if (ToolStatus s = ReadInput(archive, pack); !s.ok) return s;
  if (!screenSaverData.empty()) {
    if (ToolStatus s = ReadInput(screenSaverData, saver); !s.ok) return s;
  }
  PackHeader header;
  if (ParsePackHeader(pack, header) != HeaderStatus::kOk ||
      CheckIndexBounds(header, pack.size()) != HeaderStatus::kOk) {
    return ToolStatus::Fail(archive + " is not a pack archive");
  }
  std::string_view view(reinterpret_cast<const char*>(program.data()), program.size());
  int64_t marker = FindAppendedMarker(view);
  if (marker < 0) return ToolStatus::Fail(engine + " carries no appended-archive marker (is it the korvas engine?)");
  // An engine that already carries an archive is cut back to its own length.
  uint32_t built = LoadLe32(program.data() + marker + 16);
  if (built != kMarkerNotStamped && built >= marker + kAppendedMarkerSize && built + 4 <= program.size() &&
      std::memcmp(program.data() + built, kAppendedMagic, 4) == 0) {
    program.resize(built);
  }
  if (program.size() > UINT32_MAX || saver.size() > UINT32_MAX - kAppendedBlockHeader) {
    return ToolStatus::Fail("the engine or the screen-saver data is too large");
  }
  // The copy records its own length in the marker. Readers find the appended block at that offset.
  StoreLe32(program.data() + marker + 16, static_cast<uint32_t>(program.size()));
  uint8_t block[kAppendedBlockHeader] = {};
  std::memcpy(block, kAppendedMagic, 4);
  // The block header carries kAppendedMagic, the size of the header plus the screen-saver data
  // (the distance from the block to the pack), and the screen-saver size.
  StoreLe32(block + 4, static_cast<uint32_t>(kAppendedBlockHeader + saver.size()));
  StoreLe32(block + 8, static_cast<uint32_t>(saver.size()));

  const PathInfo info = InspectPath(engine);
  // The output gets the engine's permission bits when the engine is a regular file, and 0755
  // otherwise.
  const unsigned mode = info.kind == PathKind::kFile ? info.mode : 0755;
  ReplacementFile file;
  if (!file.Create(out) || !file.Write(program) || !file.Write(block) || !file.Write(saver) || !file.Write(pack) ||
      !file.Commit(mode)) {
    return ToolStatus::Fail(file.Error());
  }
  return {};
}

// Records the executable's current size in its marker and writes it back with its existing mode.
// AppendArchive later compares that value with the position of an appended block.
ToolStatus StampExecutable(const std::string& executable) {
  std::vector<uint8_t> program;
  if (ToolStatus s = ReadInput(executable, program); !s.ok) return s;
  std::string_view view(reinterpret_cast<const char*>(program.data()), program.size());
  int64_t marker = FindAppendedMarker(view);
  if (marker < 0) return ToolStatus::Fail(executable + " carries no appended-archive marker");
  if (program.size() > UINT32_MAX) return ToolStatus::Fail(executable + " is larger than 4 GiB");
  StoreLe32(program.data() + marker + 16, static_cast<uint32_t>(program.size()));
  return WriteFileAtomically(executable, program, InspectPath(executable).mode);
}

// First tries the file as a bare archive at base 0. If the magic is missing, it looks for an
// appended archive behind a stamped engine and reopens the source from there. The index is then
// read whole and parsed into entries.
ToolStatus OpenArchive(const std::string& path, OpenedArchive& archive) {
  if (!archive.source.Open(path)) return ToolStatus::Fail("cannot open " + path);
  uint8_t head[16] = {};
  // Reads at most 16 bytes, which is all ParsePackHeader needs for the counts. A shorter file
  // passes fewer bytes and gets a status back.
  size_t have = std::min<uint64_t>(sizeof head, archive.source.Size());
  archive.source.ReadAt(0, head, have);
  HeaderStatus status = ParsePackHeader(std::span<const uint8_t>(head, have), archive.header);
  if (status == HeaderStatus::kNotPack) {
    // Perhaps an executable with an archive appended.
    std::vector<uint8_t> program;
    if (ToolStatus s = ReadInput(path, program); !s.ok) return s;
    int64_t marker = FindAppendedMarker(std::string_view(reinterpret_cast<const char*>(program.data()), program.size()));
    // The built length must be stamped, and the block header at that offset must fit the file and
    // begin with kAppendedMagic.
    uint32_t built = marker < 0 ? 0 : LoadLe32(program.data() + marker + 16);
    if (marker < 0 || built == kMarkerNotStamped || static_cast<uint64_t>(built) + kAppendedBlockHeader > program.size() ||
        std::memcmp(program.data() + built, kAppendedMagic, 4) != 0) {
      return ToolStatus::Fail(path + " is neither a pack archive nor an executable with one appended");
    }
    // The pack starts after the block header and the screen-saver data. The block's second word
    // holds exactly that distance from `built`.
    uint64_t base = static_cast<uint64_t>(built) + LoadLe32(program.data() + built + 4);
    if (!archive.source.Open(path, base)) return ToolStatus::Fail("cannot open " + path);
    have = std::min<uint64_t>(sizeof head, archive.source.Size());
    std::memset(head, 0, sizeof head);
    archive.source.ReadAt(0, head, have);
    status = ParsePackHeader(std::span<const uint8_t>(head, have), archive.header);
  }
  // The index bounds are checked against the source's size as seen from its base. Resizing the
  // index buffer below is only reached after that check passes.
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
  // ParseIndexEntry moves pos past each entry. Parsing stops with a message at the first entry
  // that would run past the index.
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
