#include "platform/posix/object_names.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace korvas {
namespace {

// 64-bit FNV-1a: names only need to be told apart, not kept secret.
uint64_t NameHash(std::string_view name) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// $XDG_RUNTIME_DIR when it is set and writable: the user's own folder.
const char* UserRuntimeFolder() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  return dir && *dir && access(dir, W_OK) == 0 ? dir : nullptr;
}

}  // namespace

std::string RuntimeFolder() {
  if (const char* own = UserRuntimeFolder()) return own;
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

std::string RuntimeObjectPath(std::string_view name, std::string_view suffix, unsigned userId) {
  const std::string prefix = UserRuntimeFolder() ? "korvas-" : "korvas-" + std::to_string(userId) + "-";
  return RuntimeFolder() + "/" + HashedObjectName(prefix, name) + std::string(suffix);
}

std::string HashedObjectName(std::string_view prefix, std::string_view name) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(NameHash(name)));
  return std::string(prefix) + buf;
}

}  // namespace korvas
