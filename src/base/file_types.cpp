#include "base/file_types.h"

#include "base/sjis.h"

namespace korvas {
namespace {

// Extensions by type code, in the order the type of a name is decided.
struct ExtensionType {
  std::string_view extension;
  FileType type;
};
constexpr ExtensionType kExtensionTypes[] = {
    {".bmp", FileType::kBmp}, {".png", FileType::kPng}, {".jpg", FileType::kJpg},
    {".gif", FileType::kGif}, {".psd", FileType::kPsd}, {".qcg", FileType::kQcg},
    {".psb", FileType::kPsb}, {".wav", FileType::kWav}, {".ogg", FileType::kOgg},
};

}  // namespace

uint8_t FileTypeOf(std::string_view name) {
  for (const ExtensionType& e : kExtensionTypes) {
    if (SjisEndsWithNoCase(name, e.extension)) return static_cast<uint8_t>(e.type);
  }
  return static_cast<uint8_t>(FileType::kOther);
}

}  // namespace korvas
