#include "base/temp_sibling.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>

#include "base/paths.hpp"

namespace base {
namespace {

constexpr std::size_t kMaxNameBytes = 200;  // leaves room for the affixes within NAME_MAX
constexpr std::string_view kMark = ".ovk-part-";
constexpr std::size_t kSuffixDigits = 12;
// The form earlier versions wrote on object storage, FTP and WebDAV.
constexpr std::string_view kEarlierEnd = ".part";
constexpr std::size_t kEarlierDigits = 16;

bool hex_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The part of `name` a temporary keeps: all of it, or its first kMaxNameBytes bytes less
// those of a character cut in two (a character is at most 4 bytes long).
std::string_view kept_part(std::string_view name) {
  if (name.size() <= kMaxNameBytes) return name;
  std::size_t end = kMaxNameBytes;
  while (end > kMaxNameBytes - 3 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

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
  for (int shift = 4 * static_cast<int>(kSuffixDigits - 1); shift >= 0; shift -= 4) out += kHex[(z >> shift) & 15];
  return out;
}

}  // namespace

std::string temp_name_for(std::string_view name) {
  std::string out = ".";
  out += kept_part(name);
  out += kMark;
  out += random_suffix();
  return out;
}

std::string temp_sibling_name(const std::string& dest) {
  const std::string folder = base::parent_of(dest).value_or("");
  return base::join_path(folder, temp_name_for(base::file_name_of(dest).value_or("file")));
}

bool is_temp_name_for(std::string_view entry, std::string_view name) {
  if (name.empty() || !entry.starts_with('.')) return false;
  entry.remove_prefix(1);
  // The kept part of a long name was cut at 200 bytes before cuts kept characters whole,
  // so any cut from 197 to 200 bytes is the program's.
  const std::size_t affixes = kMark.size() + kSuffixDigits;
  if (entry.size() > affixes) {
    const std::string_view kept = entry.substr(0, entry.size() - affixes);
    const std::string_view rest = entry.substr(kept.size());
    const bool whole = kept.size() == name.size();
    const bool cut = name.size() > kMaxNameBytes && kept.size() + 3 >= kMaxNameBytes && kept.size() <= kMaxNameBytes;
    if ((whole || cut) && name.starts_with(kept) && rest.starts_with(kMark) && hex_digits(rest.substr(kMark.size())))
      return true;
  }
  return entry.size() == name.size() + 1 + kEarlierDigits + kEarlierEnd.size() && entry.starts_with(name) &&
         entry[name.size()] == '.' && hex_digits(entry.substr(name.size() + 1, kEarlierDigits)) &&
         entry.ends_with(kEarlierEnd);
}

}  // namespace base
