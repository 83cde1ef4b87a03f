/*
 * Names the link mappings and copies four-byte control fields between fences, because the other
 * side of the block is another process.
 */
#include "base/link_protocol.h"

#include <atomic>
#include <cstring>

namespace korvas {

std::string LinkMappingName(const char* base, std::string_view suffix) { return std::string(base) + std::string(suffix); }

int32_t LoadLinkField(const uint8_t* control, size_t offset) {
  int32_t value;
  std::atomic_thread_fence(std::memory_order_acquire);
  std::memcpy(&value, control + offset, 4);
  std::atomic_thread_fence(std::memory_order_acquire);
  return value;
}

// The release fence before the copy orders all earlier writes, such as a filled file block, ahead
// of the flag the other side polls.
void StoreLinkField(uint8_t* control, size_t offset, int32_t value) {
  std::atomic_thread_fence(std::memory_order_release);
  std::memcpy(control + offset, &value, 4);
  std::atomic_thread_fence(std::memory_order_release);
}

}  // namespace korvas
