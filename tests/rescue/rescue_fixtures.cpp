/*
 * Builds test items and stores: item fills only key, size, taken time and time flag of a default
 * Item, with_state returns a copy in another state, and store_with writes the items as pretty JSON
 * and loads a fresh Store from that file.
 */
#include "rescue_fixtures.hpp"

#include <gtest/gtest.h>

#include "media_fixtures.hpp"
#include "rescue/item_reader.hpp"

namespace rescue_fixtures {

rescue::Item item(std::string key, std::uint64_t size, std::uint64_t taken_ms, bool has_time) {
  rescue::Item i;
  i.media_key = std::move(key);
  i.size_bytes = size;
  i.taken_ms = taken_ms;
  i.taken_has_time = has_time;
  return i;
}

rescue::Item with_state(rescue::Item i, rescue::ItemState s) {
  i.state = s;
  return i;
}

std::shared_ptr<rescue::Store> store_with(const std::vector<rescue::Item>& items, const std::string& path) {
  auto store = std::make_shared<rescue::Store>();
  media_fixtures::write(path, rescue::items_pretty_json(items));
  store->set_path(path);
  store->load();
  return store;
}

std::vector<rescue::Item> on_disk(const std::string& path) {
  auto items = rescue::read_items(media_fixtures::read(path));
  // A parse failure fails the current test and yields an empty list.
  EXPECT_TRUE(items.has_value()) << path << ": " << items.error();
  return items.value_or(std::vector<rescue::Item>{});
}

}  // namespace rescue_fixtures
