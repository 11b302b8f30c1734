#pragma once
// The answer of a ListObjectsV2 request, and the entries it gives a listing.
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "storage/client.hpp"

namespace storage {

struct ListedObject {
  std::string key;  // the full key, or the common prefix (ending in the delimiter)
  bool common_prefix = false;
  std::optional<std::uint64_t> size;
  std::optional<Time> last_modified;
};

struct ListPage {
  std::vector<ListedObject> objects;
  bool truncated = false;
  std::string next_token;
};

[[nodiscard]] Result<ListPage> parse_list_page(std::string_view xml);

// The entry an object gives a listing of `prefix` (root_len bytes of it are the root),
// or nothing: the folder's own marker, a key outside the prefix, and a name that is not
// valid are left out. One level: a common prefix is a child folder, a key a file.
// Recursive: a key ending in "/" is a folder marker, anything else a file.
[[nodiscard]] std::optional<Entry> listed_entry(const ListedObject& object, std::string_view prefix,
                                                std::size_t root_len, bool recursive);

// A path the service lists more than once (twice in a page, or again on a later page)
// is one entry: the first, where it first came.
void keep_first_of_each(std::vector<Entry>& entries);

}  // namespace storage
