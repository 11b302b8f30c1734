#include "fs/list_dir.hpp"

#include "fs/list_local.hpp"
#include "base/path_kinds.hpp"
#include "fs/photos_branch.hpp"
#include "fs/remote_branch.hpp"

namespace fs {

Result<Listing> list_dir(ipc::App& app, std::shared_ptr<conn::Registry> reg, std::shared_ptr<rescue::Store> store,
                         std::string path) {
  if (base::is_photos_path(path)) return list_photos(*store);
  if (base::is_remote(path)) return list_remote(app, *reg, path);
  return list_local(path);
}

Result<ListingReply> list_dir_reply(ipc::App& app, std::shared_ptr<conn::Registry> reg,
                                    std::shared_ptr<rescue::Store> store, std::string path,
                                    std::optional<bool> columns) {
  auto listing = list_dir(app, std::move(reg), std::move(store), std::move(path));
  if (!listing) return std::unexpected(std::move(listing).error());
  return ListingReply{std::move(*listing), columns.value_or(false)};
}

}  // namespace fs
