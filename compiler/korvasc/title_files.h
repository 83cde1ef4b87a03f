// The pictures, sounds and movies a title names, looked for as the engine
// looks for them, so that `korvasc` can warn about a literal name that the
// title folder does not hold.
//
// The engine (storage/file_sources.h) turns a script-given name into its
// own form: '\' and '/' separate folders, "." and ".." are resolved, a
// leading ":", ":/" or "/" is dropped, ASCII letters are lower-cased. A
// picture or sound without one of its kind's extensions is tried with each
// extension of the title's `image_order` or `sound_order` in turn. The name
// is then a loose file under the title folder (each folder and the file in
// any ASCII case) or an entry of one of the pack archives (`*.qpf` in the
// title folder and its sub-folder `pac`). A movie is only ever a loose file,
// and an absolute movie name lies outside the title and is not looked for.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "program.h"

namespace korvasc {

// The extensions of the search orders of title.cfg, by code from 1.
inline constexpr std::string_view kImageOrderNames[] = {"png", "bmp", "jpg", "gif", "psb"};
inline constexpr std::string_view kSoundOrderNames[] = {"ogg", "wav"};

enum class ResourceKind : uint8_t { kPicture, kSound, kMovie };

// A literal name of a picture, sound or movie, where a script gives it.
struct ResourceName {
  int script = 0;
  int line = 0;
  size_t column = 0;
  ResourceKind kind = ResourceKind::kPicture;
  std::string name;  // UTF-8, as written
};

class TitleFiles {
 public:
  explicit TitleFiles(std::string folder);

  // Whether the engine would find the resource. When the name lacks its
  // kind's extension, `tried` receives the extensions the order tries.
  bool Find(std::string_view name, ResourceKind kind, const TitleConfig& config, std::vector<std::string>& tried);

 private:
  // One folder's entries: lower-cased Shift-JIS name -> disk names.
  struct Listing {
    std::map<std::string, std::vector<std::string>> byKey;
  };
  const Listing& ListingOf(const std::string& diskFolder);
  // `components` lower-cased Shift-JIS names under `diskFolder` (ends in '/').
  bool LooseFrom(const std::string& diskFolder, const std::vector<std::string>& components, size_t from);
  bool Exists(const std::vector<std::string>& components);
  void ReadPacks();

  std::string folder_;  // ends in '/'
  std::map<std::string, Listing> listings_;
  bool packsRead_ = false;
  std::set<std::string> packed_;  // entry names, lower-cased Shift-JIS
};

}  // namespace korvasc
