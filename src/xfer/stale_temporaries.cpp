#include "xfer/stale_temporaries.hpp"

#include <algorithm>

#include "xfer/stream_copy.hpp"

namespace xfer {
namespace {

constexpr std::size_t kCutNameBytes = 200;  // the SFTP form keeps this much of the name

bool hex_digits(std::string_view s, std::size_t count) {
  return s.size() == count &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool temporary_of(std::string_view entry, std::string_view name) {
  if (name.empty() || !entry.starts_with('.')) return false;
  entry.remove_prefix(1);
  const std::string_view cut = name.substr(0, std::min(name.size(), kCutNameBytes));
  constexpr std::string_view kSftp = ".ovk-part-";
  if (entry.size() == cut.size() + kSftp.size() + 12 && entry.starts_with(cut) &&
      entry.substr(cut.size()).starts_with(kSftp) && hex_digits(entry.substr(cut.size() + kSftp.size()), 12))
    return true;
  constexpr std::string_view kPart = ".part";
  return entry.size() == name.size() + 1 + 16 + kPart.size() && entry.starts_with(name) && entry[name.size()] == '.' &&
         hex_digits(entry.substr(name.size() + 1, 16), 16) && entry.ends_with(kPart);
}

void keep_stale_candidates(TransferCounters& counters, const std::string& key,
                           const std::vector<remote::Entry>& entries, std::int64_t now) {
  if (counters.stale_temporaries.contains(key)) return;
  // Hidden files that rest since before the bound; which name each belongs to is
  // decided per file when that name is written.
  std::vector<std::string> stale;
  for (const remote::Entry& e : entries)
    if (!e.folder && e.name.starts_with('.') && e.version.modified &&
        e.version.modified->first < now - kStaleTemporarySeconds)
      stale.push_back(e.name);
  counters.stale_temporaries.emplace(key, std::move(stale));
}

void remove_stale_temporaries(const Endpoint& dst, TransferCounters& counters, std::int64_t now) {
  const RemotePlace* r = dst.remote();
  if (!r) return;
  const std::string folder = parent(dst).path();
  const std::string key = r->id + "\n" + folder;
  if (!counters.stale_temporaries.contains(key)) {
    auto entries = r->place().list(folder);
    keep_stale_candidates(counters, key, entries ? *entries : std::vector<remote::Entry>{}, now);
  }
  const auto known = counters.stale_temporaries.find(key);
  const std::string name = raw_name(dst);
  std::vector<std::string>& stale = known->second;
  for (auto it = stale.begin(); it != stale.end();) {
    if (!temporary_of(*it, name)) {
      ++it;
      continue;
    }
    static_cast<void>(r->place().remove(child(parent(dst), *it).path()));
    it = stale.erase(it);
  }
}

}  // namespace xfer
