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

struct SourceFile {
  std::string diskPath;
  std::string name;  // entry name
};

}  // namespace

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

ToolStatus WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, unsigned mode) {
  std::string error;
  if (!WriteFileReplacing(path, bytes, mode, &error)) return ToolStatus::Fail(error);
  return {};
}

ToolStatus CreatePackArchive(const std::string& out, const std::string& folder, const PackBuildOptions& options) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return ToolStatus::Fail(folder + " is not a folder");
  std::vector<SourceFile> files;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::follow_directory_symlink, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string relative = fs::relative(it->path(), folder, ec).generic_string();
    files.push_back({it->path().string(), PackEntryName(relative)});
  }
  if (ec) return ToolStatus::Fail("cannot list " + folder + ": " + ec.message());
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

  size_t indexSize = 0;
  for (const SourceFile& f : files) indexSize += kEntryFixedSize + f.name.size();
  if (indexSize > UINT32_MAX) return ToolStatus::Fail("the index would pass 4 GiB");

  ReplacementFile file;
  if (!file.Create(out)) return ToolStatus::Fail(file.Error());
  std::vector<uint8_t> placeholder(kPackHeaderSize + indexSize, 0);
  if (!file.Write(placeholder)) return ToolStatus::Fail(file.Error());

  std::vector<uint8_t> index;
  index.reserve(indexSize);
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
    entry.dataHash = MurmurHash2(stored->data(), stored->size());
    std::vector<uint8_t> repair = MakeRepairBlock(*stored, options.repair);
    if (!file.Write(*stored) || !file.Write(repair)) return ToolStatus::Fail(file.Error());
    position += stored->size() + repair.size();
    AppendIndexEntry(index, entry);
    if (options.progress) options.progress(i + 1, files.size(), SjisToUtf8(source.name));
  }
  auto header = MakePackHeader(static_cast<uint32_t>(files.size()), static_cast<uint32_t>(indexSize));
  if (!file.WriteAt(0, header) || !file.WriteAt(kPackHeaderSize, index) || !file.Commit(0644)) {
    return ToolStatus::Fail(file.Error());
  }
  return {};
}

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
  StoreLe32(program.data() + marker + 16, static_cast<uint32_t>(program.size()));
  uint8_t block[kAppendedBlockHeader] = {};
  std::memcpy(block, kAppendedMagic, 4);
  StoreLe32(block + 4, static_cast<uint32_t>(kAppendedBlockHeader + saver.size()));
  StoreLe32(block + 8, static_cast<uint32_t>(saver.size()));

  const PathInfo info = InspectPath(engine);
  const unsigned mode = info.kind == PathKind::kFile ? info.mode : 0755;
  ReplacementFile file;
  if (!file.Create(out) || !file.Write(program) || !file.Write(block) || !file.Write(saver) || !file.Write(pack) ||
      !file.Commit(mode)) {
    return ToolStatus::Fail(file.Error());
  }
  return {};
}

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

ToolStatus OpenArchive(const std::string& path, OpenedArchive& archive) {
  if (!archive.source.Open(path)) return ToolStatus::Fail("cannot open " + path);
  uint8_t head[16] = {};
  size_t have = std::min<uint64_t>(sizeof head, archive.source.Size());
  archive.source.ReadAt(0, head, have);
  HeaderStatus status = ParsePackHeader(std::span<const uint8_t>(head, have), archive.header);
  if (status == HeaderStatus::kNotPack) {
    // Perhaps an executable with an archive appended.
    std::vector<uint8_t> program;
    if (ToolStatus s = ReadInput(path, program); !s.ok) return s;
    int64_t marker = FindAppendedMarker(std::string_view(reinterpret_cast<const char*>(program.data()), program.size()));
    uint32_t built = marker < 0 ? 0 : LoadLe32(program.data() + marker + 16);
    if (marker < 0 || built == kMarkerNotStamped || static_cast<uint64_t>(built) + kAppendedBlockHeader > program.size() ||
        std::memcmp(program.data() + built, kAppendedMagic, 4) != 0) {
      return ToolStatus::Fail(path + " is neither a pack archive nor an executable with one appended");
    }
    uint64_t base = static_cast<uint64_t>(built) + LoadLe32(program.data() + built + 4);
    if (!archive.source.Open(path, base)) return ToolStatus::Fail("cannot open " + path);
    have = std::min<uint64_t>(sizeof head, archive.source.Size());
    std::memset(head, 0, sizeof head);
    archive.source.ReadAt(0, head, have);
    status = ParsePackHeader(std::span<const uint8_t>(head, have), archive.header);
  }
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
