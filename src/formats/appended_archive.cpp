#include "formats/appended_archive.h"

namespace korvas {

std::string AppendedMarkerMagic() {
  // The last byte is added at run time: a whole copy of the magic in this
  // program's data would be found besides the marker.
  std::string magic = "KORVAS\x01" "APPENDED";
  volatile char last = '\x02';
  magic.push_back(last);
  return magic;
}

int64_t FindAppendedMarker(std::string_view bytes) {
  const std::string magic = AppendedMarkerMagic();
  const size_t at = bytes.find(magic);
  if (at == std::string_view::npos || bytes.find(magic, at + 1) != std::string_view::npos) return -1;
  if (bytes.size() - at < kAppendedMarkerSize) return -1;
  return static_cast<int64_t>(at);
}

}  // namespace korvas
