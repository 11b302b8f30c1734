// ovk-rescue-bench [--existing] FILE COUNT
//
// For bench/rescue_store.sh: writes a rescue file of COUNT items at FILE (with
// --existing, takes the one there, written by an earlier run), loads it into a store, then
// times one approval (a change, so one whole-file write) and one photos:// listing, and
// prints "load_ms=<ms> approve_ms=<ms> list_ms=<ms> rows=<n>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "browse/photos_branch.hpp"
#include "rescue/item.hpp"
#include "rescue/store.hpp"

namespace {

std::vector<rescue::Item> library(std::size_t count) {
  std::vector<rescue::Item> items;
  items.reserve(count);
  const rescue::ItemState states[] = {rescue::ItemState::pending, rescue::ItemState::verified,
                                      rescue::ItemState::failed, rescue::ItemState::deleted};
  for (std::size_t i = 0; i < count; ++i) {
    rescue::Item it;
    it.media_key = "AF1Qip" + std::to_string(1000000000 + i * 7919);
    it.label = "IMG_" + std::to_string(i % 5000) + ".JPG";
    it.size_bytes = 500000 + (i * 104729) % 9000000;
    it.size_text = std::to_string(it.size_bytes / 1000000) + "." + std::to_string(it.size_bytes / 100000 % 10) + " MB";
    it.taken_ms = 1500000000000ULL + (i / 3) * 60000ULL;  // three to a minute: shared seconds
    it.taken_has_time = i % 4 != 0;
    it.state = states[i % 4];
    if (it.state != rescue::ItemState::pending) {
      it.local_path = "/home/u/Pictures/rescue/" + it.label;
      it.downloaded_bytes = it.size_bytes;
      it.verdict = it.state == rescue::ItemState::failed ? "truncated" : "ok";
      it.dest_dir = "/home/u/Pictures/rescue";
    }
    items.push_back(std::move(it));
  }
  return items;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bool existing = argc == 4 && std::string(argv[1]) == "--existing";
  if (argc != 3 && !existing) {
    std::fprintf(stderr, "usage: ovk-rescue-bench [--existing] FILE COUNT\n");
    return 64;
  }
  const std::string path = argv[existing ? 2 : 1];
  const auto count = static_cast<std::size_t>(std::strtoull(argv[existing ? 3 : 2], nullptr, 10));
  if (count < 2) {
    std::fprintf(stderr, "COUNT must be at least 2\n");
    return 64;
  }
  if (!existing) {
    if (auto written = base::write_file_atomic(path, rescue::items_pretty_json(library(count))); !written) {
      std::fprintf(stderr, "%s\n", written.error().text.c_str());
      return 1;
    }
  }
  rescue::Store store;
  store.set_path(path);
  auto start = std::chrono::steady_clock::now();
  store.load();
  const double load_ms = ms_since(start);
  const auto loaded = store.all();
  if (loaded.size() != count) {
    std::fprintf(stderr, "loaded %zu items, expected %zu\n", loaded.size(), count);
    return 1;
  }
  // A verified item, as the generated library makes every fourth from the second.
  const std::string key = loaded[1].media_key;

  start = std::chrono::steady_clock::now();
  const auto approved = store.set_approved({key}, true);
  const double approve_ms = ms_since(start);

  start = std::chrono::steady_clock::now();
  const auto listing = browse::list_photos(store);
  const double list_ms = ms_since(start);

  if (approved != 1) {
    std::fprintf(stderr, "approval changed %llu items\n", static_cast<unsigned long long>(approved));
    return 1;
  }
  std::printf("load_ms=%.1f approve_ms=%.1f list_ms=%.1f rows=%zu\n", load_ms, approve_ms, list_ms,
              listing.entries.size());
  return 0;
}
