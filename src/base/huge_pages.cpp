#include "base/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace base {

void prefer_huge_pages(void* p, std::size_t n) {
  constexpr auto kHuge = static_cast<std::uintptr_t>(kHugePage);
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + n) & ~(kHuge - 1);
  if (last <= first) return;
  // Advice only: where it is declined the pages are ordinary ones.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace base
