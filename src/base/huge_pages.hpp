#pragma once
// Large buffers that are about to be filled: backing them with huge pages makes the
// first touch of each 2 MiB one fault instead of 512, and on a large listing those
// faults cost more than the work done in the memory.
#include <cstddef>
#include <new>

namespace base {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Asks that the whole 2 MiB pages inside [p, p + n) be backed by huge pages when first
// touched. Only for memory the caller fills in full: a huge page is taken whole on its
// first touch. A request the system declines changes nothing.
void prefer_huge_pages(void* p, std::size_t n);

// Room of `bytes` (at least a huge page) of its own mapping, starting on a huge page's
// boundary, its whole huge pages asked for as such; given back by release_huge_room
// with the same size. Throws std::bad_alloc when there is no room.
[[nodiscard]] void* huge_room(std::size_t bytes);
void release_huge_room(void* p, std::size_t bytes) noexcept;

// An allocator for a container that is filled to its capacity (a reserve that the
// contents meet): a block of a huge page or more is room of its own (huge_room), so that
// the advice ends with it; a smaller one is an ordinary allocation.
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
    return static_cast<T*>(huge_room(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) {
      ::operator delete(p, std::align_val_t{alignof(T)});
    } else {
      release_huge_room(p, bytes);
    }
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace base
