#pragma once
// Items and stores for the rescue tests.
#include <memory>
#include <string>
#include <vector>

#include "rescue/item.hpp"
#include "rescue/store.hpp"

namespace rescue_fixtures {

rescue::Item item(std::string key, std::uint64_t size = 0, std::uint64_t taken_ms = 0, bool has_time = true);
rescue::Item with_state(rescue::Item i, rescue::ItemState s);

// A store loaded from a rescue file at `path` that holds `items` (so queued items come
// back pending, as after any load).
std::shared_ptr<rescue::Store> store_with(const std::vector<rescue::Item>& items, const std::string& path);

// The items of a rescue file on disk, by the strict reader.
std::vector<rescue::Item> on_disk(const std::string& path);

}  // namespace rescue_fixtures
