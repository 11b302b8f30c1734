#pragma once
// Large buffers that are about to be filled: backing them with huge pages makes the
// first touch of each 2 MiB one fault instead of 512, and on a large listing those
// faults cost more than the work done in the memory.
#include <cstddef>
#include <cstdint>
#include <new>

namespace base {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Asks that the whole 2 MiB pages inside [p, p + n) be backed by huge pages when first
// touched. Only for memory the caller fills in full: a huge page is taken whole on its
// first touch. With `room_end`, [p, room_end) is the caller's own room, and the huge page
// that [p, p + n) ends in is asked for too when it lies inside that room and the filled
// part is at least half of it. A request the system declines changes nothing.
void prefer_huge_pages(void* p, std::size_t n, const void* room_end = nullptr);

// The huge pages prefer_huge_pages asks for, [first, last); empty when first == last.
// A `room_end` of 0 is none.
struct HugeSpan {
  std::uintptr_t first = 0;
  std::uintptr_t last = 0;
};
[[nodiscard]] HugeSpan huge_span(std::uintptr_t begin, std::size_t n, std::uintptr_t room_end);

// Room of `bytes` (at least a huge page) of its own mapping, starting on a huge page's
// boundary, its huge pages asked for as such (the last, partial one as prefer_huge_pages
// says); given back by release_huge_room with the same size.
// Throws std::bad_alloc when there is no room.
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
    if (bytes < kHugePage) return static_cast<T*>(::operator new (bytes, std::align_val_t{alignof(T)}));
    return static_cast<T*>(huge_room(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) {
      ::operator delete (p, std::align_val_t{alignof(T)});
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
