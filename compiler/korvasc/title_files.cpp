/*
 * Decides whether the engine would find a picture, sound or movie that a script names. Find splits
 * the name into folder components and, for a picture or sound lacking its kind's extension,
 * appends each extension of the title's search order in turn. Exists lower-cases the components
 * into Shift-JIS keys and tries a loose file through LooseFrom before the pack index names. Folder
 * listings are cached per disk folder, and packs are read at most once, so later lookups see the
 * disk as first read.
 */
#include "title_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/file_types.h"
#include "base/sjis.h"
#include "base/text_codec.h"
#include "formats/pack_format.h"

namespace korvasc {

namespace fs = std::filesystem;

namespace {

// The extensions that name a picture or a sound as it is, as the engine's
// file search knows them.
constexpr std::string_view kPictureExtensions[] = {".bmp", ".png", ".jpg", ".gif", ".psb"};
constexpr std::string_view kSoundExtensions[] = {".wav", ".ogg"};

template <size_t N>
bool EndsWithAny(std::string_view name, const std::string_view (&extensions)[N]) {
  return std::any_of(std::begin(extensions), std::end(extensions),
                     [&](std::string_view e) { return korvas::SjisEndsWithNoCase(name, e); });
}

// The engine's form of a name, as its folder components (UTF-8, in the
// case written). Empty when nothing is named.
std::vector<std::string> Components(std::string_view name) {
  // Backslashes become '/' first, so a leading ":\" or "\" is stripped just like its '/' form.
  std::string work(name);
  std::replace(work.begin(), work.end(), '\\', '/');
  if (work.starts_with(":/")) {
    work.erase(0, 2);
  } else if (work.starts_with(':') || work.starts_with('/')) {
    work.erase(0, 1);
  }
  std::vector<std::string> out;
  size_t i = 0;
  // The bound includes size so the text after the last '/' is taken; empty components are skipped.
  // Example: "\pic\..\bg\.\sky" gives "pic/../bg/./sky", then pic, popped by "..", then bg and
  // sky.
  while (i <= work.size()) {
    size_t end = work.find('/', i);
    if (end == std::string::npos) end = work.size();
    std::string component = work.substr(i, end - i);
    if (component == "..") {
      // A ".." at the top is dropped rather than leaving the title folder.
      if (!out.empty()) out.pop_back();
    } else if (!component.empty() && component != ".") {
      out.push_back(std::move(component));
    }
    i = end + 1;
  }
  return out;
}

// Shift-JIS with ASCII letters lower-cased, the form of the listing keys and pack entry names.
std::string Key(std::string_view utf8) { return korvas::SjisLowerAsciiCopy(korvas::Utf8ToSjis(utf8)); }

}  // namespace

TitleFiles::TitleFiles(std::string folder) : folder_(std::move(folder)) {
  if (folder_.empty() || folder_.back() != '/') folder_ += '/';
}

const TitleFiles::Listing& TitleFiles::ListingOf(const std::string& diskFolder) {
  // try_emplace inserts only the first time; an unreadable folder stays cached with whatever was
  // read.
  auto [it, fresh] = listings_.try_emplace(diskFolder);
  if (!fresh) return it->second;
  std::error_code ec;
  for (fs::directory_iterator d(diskFolder, ec), end; !ec && d != end; d.increment(ec)) {
    const std::string name = d->path().filename().string();
    // Names differing only in ASCII case share a key, so a key keeps every disk name and LooseFrom
    // tries each.
    it->second.byKey[korvas::SjisLowerAsciiCopy(korvas::DiskNameToSjis(name))].push_back(name);
  }
  return it->second;
}

bool TitleFiles::LooseFrom(const std::string& diskFolder, const std::vector<std::string>& components, size_t from) {
  const Listing& listing = ListingOf(diskFolder);
  auto it = listing.byKey.find(components[from]);
  if (it == listing.byKey.end()) return false;
  const bool last = from + 1 == components.size();
  for (const std::string& name : it->second) {
    std::error_code ec;
    const fs::path path = fs::path(diskFolder) / name;
    // The last component must be a regular file; an earlier one must be a folder in which the rest
    // matches, recursing with a '/'-terminated path.
    if (last ? fs::is_regular_file(path, ec) : fs::is_directory(path, ec) && LooseFrom(path.string() + "/", components, from + 1)) {
      return true;
    }
  }
  return false;
}

void TitleFiles::ReadPacks() {
  packsRead_ = true;
  std::vector<fs::path> archives;
  std::error_code ec;
  for (fs::directory_iterator d(folder_, ec), end; !ec && d != end; d.increment(ec)) {
    const std::string name = korvas::DiskNameToSjis(d->path().filename().string());
    // Archives are taken from the title folder and from a sub-folder named "pac" in any case; only
    // ".qpf" names are opened below.
    if (d->is_directory(ec) && korvas::SjisEqualsNoCase(name, "pac")) {
      std::error_code inner;
      for (fs::directory_iterator p(d->path(), inner), pend; !inner && p != pend; p.increment(inner)) {
        archives.push_back(p->path());
      }
    } else {
      archives.push_back(d->path());
    }
  }
  for (const fs::path& path : archives) {
    if (!korvas::SjisEndsWithNoCase(korvas::DiskNameToSjis(path.filename().string()), ".qpf")) continue;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> head(korvas::kPackHeaderSize);
    if (!in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()))) continue;
    korvas::PackHeader header;
    if (korvas::ParsePackHeader(head, header) != korvas::HeaderStatus::kOk) continue;
    const uint64_t size = fs::file_size(path, ec);
    if (ec || korvas::CheckIndexBounds(header, size) != korvas::HeaderStatus::kOk) continue;
    std::vector<uint8_t> index(header.indexSize);
    if (!in.read(reinterpret_cast<char*>(index.data()), static_cast<std::streamsize>(index.size()))) continue;
    size_t pos = 0;
    korvas::IndexEntryView entry;
    // Stops at the header's entry count or at the first entry that does not parse, keeping the
    // names before it.
    for (uint32_t k = 0; k < header.entryCount && korvas::ParseIndexEntry(index, pos, entry); ++k) {
      packed_.insert(korvas::SjisLowerAsciiCopy(entry.Name()));
    }
  }
}

bool TitleFiles::Exists(const std::vector<std::string>& components) {
  if (components.empty()) return false;
  std::vector<std::string> keys;
  for (const std::string& c : components) keys.push_back(Key(c));
  if (LooseFrom(folder_, keys, 0)) return true;
  if (!packsRead_) ReadPacks();
  std::string packName;
  // Pack names keep '\' between folders, so keys {"bg", "sky.png"} are looked up as "bg\sky.png".
  for (const std::string& k : keys) packName += (packName.empty() ? "" : "\\") + k;
  return packed_.count(packName) > 0;
}

bool TitleFiles::Find(std::string_view name, ResourceKind kind, const TitleConfig& config,
                      std::vector<std::string>& tried) {
  tried.clear();
  std::vector<std::string> components = Components(name);
  if (components.empty()) return true;  // nothing named: a picture's empty name is a one-pixel layer
  switch (kind) {
    case ResourceKind::kMovie: {
      // Checked on the raw name, since Components has already dropped the leading separator.
      if (name.starts_with('/') || name.starts_with('\\')) return true;  // outside the title
      std::vector<std::string> keys;
      for (const std::string& c : components) keys.push_back(Key(c));
      return LooseFrom(folder_, keys, 0);
    }
    case ResourceKind::kPicture:
    case ResourceKind::kSound: {
      const std::string sjis = korvas::Utf8ToSjis(components.back());
      const bool picture = kind == ResourceKind::kPicture;
      const auto type = static_cast<korvas::FileType>(korvas::FileTypeOf(sjis));
      // A sound named with an extension of another recognized file type is looked up as written,
      // without the search order.
      const bool otherKind = !picture && type != korvas::FileType::kOther && type != korvas::FileType::kWav &&
                             type != korvas::FileType::kOgg;
      if (otherKind || (picture ? EndsWithAny(sjis, kPictureExtensions) : EndsWithAny(sjis, kSoundExtensions))) {
        return Exists(components);
      }
      const uint8_t* order = picture ? config.imageOrder : config.soundOrder;
      const size_t count = picture ? std::size(config.imageOrder) : std::size(config.soundOrder);
      const size_t known = picture ? std::size(kImageOrderNames) : std::size(kSoundOrderNames);
      const std::string last = components.back();
      for (size_t k = 0; k < count; ++k) {
        // Codes are 1-based indexes into the extension names; 0 marks an unused slot and larger
        // codes are skipped. Example: image_order "jpg png" stores 3, 1, so "bg/sky" tries
        // "bg/sky.jpg" then "bg/sky.png".
        if (order[k] == 0 || order[k] > known) continue;
        const std::string extension =
            "." + std::string(picture ? kImageOrderNames[order[k] - 1] : kSoundOrderNames[order[k] - 1]);
        tried.push_back(extension);
        // Rebuilt from the saved name each time so extensions do not pile up.
        components.back() = last + extension;
        if (Exists(components)) return true;
      }
      return false;
    }
  }
  return false;
}

}  // namespace korvasc
