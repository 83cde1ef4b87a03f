/*
 * Creates and opens named POSIX shared-memory blocks, mapped read-write. The caller's name passes
 * through HashedObjectName with the prefix "korvas-" under a leading '/', so a creator and an
 * opener that use the same name meet at one object. The creator's handle owns the object and
 * unlinks it on destruction; an opener's handle only unmaps. The descriptor is closed right after
 * mmap, since the mapping does not need it.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/object_names.h"

namespace korvas {
namespace {

class PosixSharedMemory final : public SharedMemory {
 public:
  PosixSharedMemory(std::string name, uint8_t* data, size_t size, bool owner)
      : name_(std::move(name)), data_(data), size_(size), owner_(owner) {}
  ~PosixSharedMemory() override {
    munmap(data_, size_);
    if (owner_) shm_unlink(name_.c_str());
  }
  uint8_t* data() override { return data_; }
  size_t size() const override { return size_; }

 private:
  std::string name_;
  uint8_t* data_;
  size_t size_;
  bool owner_;
};

std::string SharedMemoryName(std::string_view name) { return "/" + HashedObjectName("korvas-", name); }

}  // namespace

// Unlinks any leftover object of that name, then creates it exclusively. A failed resize or
// mapping unlinks it again, so a null result leaves no object behind.
std::unique_ptr<SharedMemory> CreateSharedMemory(std::string_view name, size_t size) {
  std::string shmName = SharedMemoryName(name);
  shm_unlink(shmName.c_str());
  int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    shm_unlink(shmName.c_str());
    return nullptr;
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (data == MAP_FAILED) {
    shm_unlink(shmName.c_str());
    return nullptr;
  }
  return std::make_unique<PosixSharedMemory>(shmName, static_cast<uint8_t*>(data), size, true);
}

// The size is read from the object itself, so an object not yet given a size (st_size 0) yields
// null.
std::unique_ptr<SharedMemory> OpenSharedMemory(std::string_view name) {
  std::string shmName = SharedMemoryName(name);
  int fd = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat st{};
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    return nullptr;
  }
  size_t size = static_cast<size_t>(st.st_size);
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (data == MAP_FAILED) return nullptr;
  return std::make_unique<PosixSharedMemory>(shmName, static_cast<uint8_t*>(data), size, false);
}

}  // namespace korvas
