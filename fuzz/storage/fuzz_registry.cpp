// libFuzzer target: the reader of Wine registry files. The first line of
// the input is the key, the second the value name, the rest the file; the
// reader must answer, never read past the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "storage/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t first = input.find('\n');
  if (first == std::string_view::npos) return 0;
  const size_t second = input.find('\n', first + 1);
  if (second == std::string_view::npos) return 0;
  (void)korvas::FindRegistryValue(input.substr(second + 1), input.substr(0, first),
                                  input.substr(first + 1, second - first - 1));
  return 0;
}
