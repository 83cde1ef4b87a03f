/*
 * Turns script names into disk paths. FileCommandName lower-cases a name and changes "/" into "\".
 * DiskPathIn changes "\" back into "/", converts the text to UTF-8 and passes it to Resolve, which
 * walks it one component at a time. For each component, EntryNamed looks for an existing entry
 * whatever its case. Once one component is missing from the disk, every later component is kept as
 * written and no folder is listed.
 */
#include "storage/disk_paths.h"

#include <algorithm>
#include <vector>

#include "base/sjis.h"
#include "base/text_codec.h"
#include "core/engine.h"
#include "platform/files.h"

namespace korvas {
namespace {

std::string AsciiLowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// The entry of `folder` named `component` in whatever case; the component
// itself when the folder holds no such entry.
std::string EntryNamed(const std::string& folder, const std::string& component) {
  // An entry that exists exactly as spelled is taken without listing the folder.
  if (InspectPath(folder + component).kind != PathKind::kMissing) return component;
  std::vector<std::string> names;
  if (!ListFolder(folder.empty() ? "/" : folder, names)) return component;
  std::sort(names.begin(), names.end());
  const std::string key = AsciiLowerCopy(component);
  for (const std::string& name : names) {
    // Names are sorted first, so when "Save" and "SAVE" both match, the first in byte order wins;
    // the raw disk name and its Shift-JIS form are both compared.
    if (AsciiLowerCopy(name) == key || AsciiLowerCopy(DiskNameToSjis(name)) == AsciiLowerCopy(Utf8ToSjis(component))) {
      return name;
    }
  }
  return component;
}

// Resolves `relative` ("/" separated, UTF-8) under `root` (ends in "/").
std::string Resolve(std::string root, std::string_view relative) {
  std::string path = std::move(root);
  bool missing = false;
  size_t i = 0;
  // With "<=" an empty or trailing final component is still visited, so for "a/" the path keeps
  // its trailing "/", and "a//b" skips the empty middle part.
  while (i <= relative.size()) {
    size_t end = relative.find('/', i);
    if (end == std::string_view::npos) end = relative.size();
    const std::string component(relative.substr(i, end - i));
    const bool last = end >= relative.size();
    if (!component.empty()) {
      // "." and ".." are appended literally, not resolved.
      const std::string name = missing || component == "." || component == ".." ? component : EntryNamed(path, component);
      path += name;
      missing = missing || InspectPath(path).kind == PathKind::kMissing;
      if (!last) path += '/';
    } else if (last && !relative.empty() && path.back() != '/') {
      path += '/';
    }
    if (last) break;
    i = end + 1;
  }
  return path;
}

}  // namespace

std::string FileCommandName(std::string_view name) {
  std::string out(name);
  SjisLowerAscii(out);
  SjisReplaceByte(out, '/', '\\');
  return out;
}

std::string DiskPathIn(const std::string& folder, std::string_view sjisName) {
  std::string name(sjisName);
  SjisReplaceByte(name, '\\', '/');
  std::string utf8 = SjisToUtf8(name);
  // A leading separator makes the name absolute, so "\home\x" resolves from "/".
  if (!utf8.empty() && utf8.front() == '/') return Resolve("/", std::string_view(utf8).substr(1));
  return Resolve(folder, utf8);
}

std::string DiskPathOf(Engine& engine, std::string_view sjisName) { return DiskPathIn(engine.process.gameFolder, sjisName); }

}  // namespace korvas
