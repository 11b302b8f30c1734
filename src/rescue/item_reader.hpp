#pragma once
// The strict reader of items, on the program's strict JSON reader: a key given twice, a
// value of the wrong type, a negative number, a number too large for its field or an
// unknown state makes the whole document unreadable, with the position of the fault
// ("duplicate field `label` at line 3 column 12").
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/strict_json.hpp"
#include "rescue/item.hpp"

namespace rescue {

// The rescue file: a JSON array of items, read one item at a time.
[[nodiscard]] Result<std::vector<Item>> read_items(std::string_view text);

// An inventory body: an object whose `items` member is an array of items.
[[nodiscard]] Result<std::vector<Item>> read_inventory(std::string_view text);
[[nodiscard]] Result<std::vector<Item>> read_inventory(const base::strict_json::Value& body);

}  // namespace rescue
