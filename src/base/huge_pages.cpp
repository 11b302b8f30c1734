#include "base/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace base {

HugeSpan huge_span(std::uintptr_t begin, std::size_t n, std::uintptr_t room_end) {
  constexpr auto kHuge = static_cast<std::uintptr_t>(kHugePage);
  // Half a huge page: below that, clearing the whole huge page on its first touch costs
  // more than the ordinary faults of the part that is filled.
  constexpr std::uintptr_t kTailWorth = kHuge / 2;
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t last = (begin + n) & ~(kHuge - 1);
  if (room_end != 0 && last >= first && begin + n - last >= kTailWorth && room_end >= last + kHuge) last += kHuge;
  if (last <= first) return {};
  return {first, last};
}

void prefer_huge_pages(void* p, std::size_t n, const void* room_end) {
  const HugeSpan s = huge_span(reinterpret_cast<std::uintptr_t>(p), n, reinterpret_cast<std::uintptr_t>(room_end));
  if (s.first == s.last) return;
  // Advice only: where it is declined the pages are ordinary ones.
  (void)::madvise(reinterpret_cast<void*>(s.first), s.last - s.first, MADV_HUGEPAGE);
}

void* huge_room(std::size_t bytes) {
  const std::size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  // Mapped with a huge page of slack, then cut to the aligned part.
  void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~static_cast<std::uintptr_t>(kHugePage - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  if (const std::uintptr_t tail = start + size + kHugePage - (aligned + size); tail > 0) {
    ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  }
  void* p = reinterpret_cast<void*>(aligned);
  prefer_huge_pages(p, bytes, static_cast<char*>(p) + size);
  return p;
}

void release_huge_room(void* p, std::size_t bytes) noexcept {
  const std::size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  ::munmap(p, size);
}

}  // namespace base
