/*
 * Implements the page's rescue commands by handing each one to the shared Store. Only the transfer
 * request does checks of its own before reaching the store.
 */
#include "rescue/commands.hpp"

#include <unordered_set>

#include "base/path_kinds.hpp"
#include "base/unicode.hpp"
#include "rescue/photo_rows.hpp"

namespace rescue {

Result<std::uint64_t> photos_request_transfer(std::shared_ptr<Store> store, std::vector<std::string> names,
                                              std::string dest_dir, bool delete_after) {
  // Surrounding white space is trimmed before any check, so " /home/a/Pics " is handled as
  // "/home/a/Pics", and an all-blank value counts as empty.
  const std::string dest(base::trim_white_space(dest_dir));
  if (dest.empty()) return base::fail(std::string(kPickDestination));
  if (base::is_photos_path(dest) || base::is_remote(dest)) return base::fail(std::string(kLocalFolderOnly));
  if (auto ok = base::refuse_photos_or_relative(dest, kLocalFolderOnly); !ok) return std::unexpected(ok.error());
  // Duplicate names collapse in the set. Every row whose name is in the set contributes its media
  // key, so two rows sharing one name both get queued.
  const std::unordered_set<std::string> wanted(names.begin(), names.end());
  std::vector<std::string> keys;
  for (const auto& row : photo_rows(*store)) {
    if (wanted.contains(row.name)) keys.push_back(row.item.media_key);
  }
  // When no row matched, the store is never asked.
  if (keys.empty()) return base::fail(std::string(kNothingSelected));
  return store->request(keys, dest, delete_after);
}

std::vector<Item> rescue_items(std::shared_ptr<Store> store) { return store->all(); }

Summary rescue_summary(std::shared_ptr<Store> store) { return store->summary(); }

std::optional<std::string> rescue_file_problem(std::shared_ptr<Store> store) { return store->file_problem(); }

std::uint64_t rescue_approve(std::shared_ptr<Store> store, std::vector<std::string> media_keys, bool approved) {
  return store->set_approved(media_keys, approved);
}

}  // namespace rescue
