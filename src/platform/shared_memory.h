// Memory shared with another process and found by name (the compiler
// link). Plain functions rather than `Platform` members: the script compiler
// opens the engine's memory without any window system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace korvas {

class SharedMemory {
 public:
  virtual ~SharedMemory() = default;
  virtual uint8_t* data() = 0;
  virtual size_t size() const = 0;
};

// Creates (replacing a stale one) memory of `size` bytes under `name`;
// removed again when the creator lets go of it. Null on failure.
std::unique_ptr<SharedMemory> CreateSharedMemory(std::string_view name, size_t size);
// Maps memory another process created under `name`; null when there is none.
std::unique_ptr<SharedMemory> OpenSharedMemory(std::string_view name);

}  // namespace korvas
