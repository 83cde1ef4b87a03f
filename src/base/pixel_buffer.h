// The byte buffer images and layers keep their pixels in. It starts on a
// cache line, so that the rows of an image whose width is a multiple of 16
// pixels start on one too and the wide vector rows never split a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace korvas {

template <class T, size_t kAlign>
struct AlignedAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = AlignedAllocator<U, kAlign>;
  };

  AlignedAllocator() = default;
  template <class U>
  AlignedAllocator(const AlignedAllocator<U, kAlign>&) noexcept {}

  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{kAlign})); }
  void deallocate(T* p, size_t) noexcept { ::operator delete(p, std::align_val_t{kAlign}); }

  template <class U>
  bool operator==(const AlignedAllocator<U, kAlign>&) const noexcept {
    return true;
  }
};

inline constexpr size_t kPixelAlignment = 64;
using PixelBuffer = std::vector<uint8_t, AlignedAllocator<uint8_t, kPixelAlignment>>;

}  // namespace korvas
