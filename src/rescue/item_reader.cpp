#include "rescue/item_reader.hpp"

#include <string>

namespace base::strict_json {

// A state by its stored name; null (no state yet) is read by the optional around it.
template <>
struct Read<rescue::ItemState> {
  static Result<rescue::ItemState> from(const Value& v) {
    if (v.kind != Value::Kind::string) return fail(invalid_type(v, "enum ItemState"));
    const auto name = v.scalar.get<std::string>();
    if (const auto s = rescue::state_from_name(name)) return *s;
    return fail(located(
        "unknown variant `" + name + "`, expected one of `pending`, `queued`, `verified`, `failed`, `deleted`", v.end));
  }
};

}  // namespace base::strict_json

namespace rescue {
namespace {

namespace sj = base::strict_json;

constexpr sj::Field<Item> kItemFields[] = {
    sj::field<&Item::media_key>("media_key", sj::Need::required),
    sj::field<&Item::label>("label"),
    sj::field<&Item::size_text>("size_text"),
    sj::field<&Item::size_bytes>("size_bytes"),
    sj::field<&Item::taken_ms>("taken_ms"),
    sj::field<&Item::taken_has_time>("taken_has_time"),
    sj::field<&Item::state>("state"),
    sj::field<&Item::local_path>("local_path"),
    sj::field<&Item::downloaded_bytes>("downloaded_bytes"),
    sj::field<&Item::verdict>("verdict"),
    sj::field<&Item::detail>("detail"),
    sj::field<&Item::approved>("approved"),
    sj::field<&Item::dest_dir>("dest_dir"),
    sj::field<&Item::delete_after>("delete_after"),
    sj::field<&Item::attempts>("attempts"),
    sj::field<&Item::file_error>("file_error"),
    sj::field<&Item::seq>("seq"),
};

// An item is an object: the array form the record reader also takes is no item's.
Result<Item> read_item(const sj::Value& v) {
  if (!v.is_object()) return base::fail(sj::invalid_type(v, "struct Item"));
  return sj::read_record<Item>(v, std::span<const sj::Field<Item>>(kItemFields), "Item");
}

}  // namespace

Result<std::vector<Item>> read_items(std::string_view text) {
  std::vector<Item> items;
  // Room for every item at once, counted by its required key: a large library is not
  // moved again as the list grows. (A label that holds the key's text only adds room.)
  std::size_t keys = 0;
  for (auto at = text.find("\"media_key\""); at != std::string_view::npos; at = text.find("\"media_key\"", at + 11))
    ++keys;
  items.reserve(keys);
  auto ok = sj::parse_array(text, [&](sj::Value&& v) -> base::Status {
    auto item = read_item(v);
    if (!item) return base::fail(item.error());
    items.push_back(std::move(*item));
    return {};
  });
  if (!ok) return base::fail(ok.error());
  return items;
}

Result<std::vector<Item>> read_inventory(const sj::Value& body) {
  if (!body.is_object()) return base::fail(sj::invalid_type(body, "struct Inventory"));
  const sj::Value* list = body.find("items");
  if (list == nullptr) return base::fail(sj::located("missing field `items`", body.end));
  if (!list->is_array()) return base::fail(sj::invalid_type(*list, "a sequence"));
  std::vector<Item> items;
  items.reserve(list->items.size());
  for (const sj::Value& v : list->items) {
    auto item = read_item(v);
    if (!item) return base::fail(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

Result<std::vector<Item>> read_inventory(std::string_view text) {
  auto body = sj::parse(text);
  if (!body) return base::fail(body.error());
  return read_inventory(*body);
}

}  // namespace rescue
