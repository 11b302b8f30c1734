#pragma once
// Large buffers that are about to be filled: backing them with huge pages makes the
// first touch of each 2 MiB one fault instead of 512, and on a large listing those
// faults cost more than the work done in the memory.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace base {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Asks that the whole 2 MiB pages inside [p, p + n) be backed by huge pages when first
// touched. Only for memory the caller fills in full: a huge page is taken whole on its
// first touch. A request the system declines changes nothing.
void prefer_huge_pages(void* p, std::size_t n);

// An allocator for a container that is filled to its capacity (a reserve that the
// contents meet): a block of a huge page or more starts on a huge page's boundary, and
// the whole huge pages of its capacity are asked for as such; a smaller one is an
// ordinary allocation.
template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  [[nodiscard]] T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T) / 2) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
    // The rounded-up size only reserves address space; what is never touched costs nothing.
    void* p = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    if (p == nullptr) throw std::bad_alloc();
    prefer_huge_pages(p, bytes);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kHugePage) {
      ::operator delete(p, std::align_val_t{alignof(T)});
    } else {
      std::free(p);
    }
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace base
