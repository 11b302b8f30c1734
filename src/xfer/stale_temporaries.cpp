#include "xfer/stale_temporaries.hpp"

#include "base/temp_sibling.hpp"
#include "xfer/stream_copy.hpp"

namespace xfer {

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
  const std::string key = folder_key(*r, folder);
  if (!counters.stale_temporaries.contains(key)) {
    auto entries = r->place().list(folder);
    keep_stale_candidates(counters, key, entries ? *entries : std::vector<remote::Entry>{}, now);
  }
  const auto known = counters.stale_temporaries.find(key);
  const std::string name = raw_name(dst);
  std::vector<std::string>& stale = known->second;
  for (auto it = stale.begin(); it != stale.end();) {
    if (!base::is_temp_name_for(*it, name)) {
      ++it;
      continue;
    }
    // Only a regular file is ours to sweep: a link or a folder named like a temporary
    // is someone's own, and stays. It is looked at right before the remove.
    const std::string path = child(parent(dst), *it).path();
    if (auto kind = r->place().kind_of(path); kind && *kind == remote::Kind::file)
      static_cast<void>(r->place().remove(path));
    it = stale.erase(it);
  }
}

}  // namespace xfer
