// An allocator for the large buffers of a scan that a long-running host
// must get back once the scan is over: each block past kOwnMappingFrom
// bytes is a mapping of its own (AllocatePages), unmapped when freed,
// whatever thread frees it; smaller ones come from operator new.
#ifndef PAKPEEK_PLATFORM_PAGES_H_
#define PAKPEEK_PLATFORM_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "platform/scan_fs.h"

// Below this a mapping would cost more than it saves: malloc's own
// threshold starts here, before glibc raises it on the first free.
constexpr size_t kOwnMappingFrom = 128u << 10;

template <typename T>
struct PageAllocator {
  using value_type = T;
  PageAllocator() = default;
  template <typename U>
  PageAllocator(const PageAllocator<U>&) {}  // NOLINT: containers rebind it implicitly

  T* allocate(size_t count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = count * sizeof(T);
    if (bytes < kOwnMappingFrom) return static_cast<T*>(::operator new(bytes));
    void* memory = AllocatePages(bytes);
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, size_t count) {
    const size_t bytes = count * sizeof(T);
    if (bytes < kOwnMappingFrom) {
      ::operator delete(memory);
    } else {
      FreePages(memory, bytes);
    }
  }
  template <typename U>
  bool operator==(const PageAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const PageAllocator<U>&) const {
    return false;
  }
};

// A buffer of bytes that lives as long as a thread of a scan (a worker's
// chunks, windows and pieces): each of a MiB or so, one for each worker of
// every scan, they would stay in the workers' arenas after the scan.
using PageBytes = std::vector<uint8_t, PageAllocator<uint8_t>>;

#endif  // PAKPEEK_PLATFORM_PAGES_H_
