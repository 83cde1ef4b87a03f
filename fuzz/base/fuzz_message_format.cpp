// An error text from a title's file is a printf format the engine does not
// trust: any bytes, with arguments of any type, must format without reading
// or writing outside what was passed.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/message_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses the argument types (two bits each), the rest is
  // the format.
  if (size == 0) return 0;
  const uint8_t types = data[0];
  const std::string_view format(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<korvas::ErrorArg> args;
  for (int k = 0; k < 4; ++k) {
    switch ((types >> (2 * k)) & 3) {
      case 0: args.emplace_back(static_cast<long long>(-1234567890123LL)); break;
      case 1: args.emplace_back(3.5e300); break;
      case 2: args.emplace_back(std::string_view("\x82\xa0text")); break;
      case 3: break;  // fewer arguments than the format wants
    }
  }
  korvas::FormatErrorText(format, args);
  return 0;
}
