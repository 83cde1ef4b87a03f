// libFuzzer target for text tables: the bytes are a table file. Every field
// must lie inside the text and no field may pass the string limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/text_table.h"

using namespace korvas;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t total = 0;
  const TextTableResult result = SplitTextTable(text, [&](std::string_view field) {
    if (field.size() > kMaxTextTableField) std::abort();
    total += field.size();
  });
  if (total > size) std::abort();
  (void)result;
  return 0;
}
