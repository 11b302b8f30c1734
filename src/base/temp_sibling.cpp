#include "base/temp_sibling.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "base/paths.hpp"

namespace base {
namespace {

constexpr std::size_t kMaxNameBytes = 200;  // leaves room for the affixes within NAME_MAX

// One draw from the system per process, then a mixing step per name: the names stay
// unguessable from outside and distinct inside the process without a system call for
// every file.
std::uint64_t process_seed() {
  std::uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
    // getrandom cannot fail for so few bytes once the pool is up; fall back to the clock.
    seed = static_cast<std::uint64_t>(::clock()) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  return seed;
}

std::string random_suffix() {
  static const std::uint64_t seed = process_seed();
  static std::atomic<std::uint64_t> counter{0};
  // splitmix64 of seed + n; the rare name already taken is retried by the caller.
  std::uint64_t z = seed + 0x9e3779b97f4a7c15ULL * (counter.fetch_add(1, std::memory_order_relaxed) + 1);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int shift = 44; shift >= 0; shift -= 4) out += kHex[(z >> shift) & 15];
  return out;
}

}  // namespace

std::string temp_sibling_name(const std::string& dest) {
  const std::string folder = base::parent_of(dest).value_or("");
  std::string name = base::file_name_of(dest).value_or("file");
  if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
  return base::join_path(folder, "." + name + ".ovk-part-" + random_suffix());
}

}  // namespace base
