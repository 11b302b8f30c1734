/*
 * Lists the folder a panel path names by sending it to the photos, remote, archive or local
 * branch. list_dir returns owned entries; list_dir_reply wraps a listing for the page, keeping an
 * archive's rows as a view that borrows names from the archive's directory, and attaches the
 * first-rows request only for other branches.
 */
#include "browse/list_dir.hpp"

#include "browse/archive_listing.hpp"
#include "browse/branch.hpp"
#include "browse/photos_branch.hpp"
#include "browse/remote_branch.hpp"
#include "fs/list_local.hpp"

namespace browse {

Result<fs::Listing> list_dir(const conn::Context& ctx, std::shared_ptr<conn::Registry> reg,
                             std::shared_ptr<rescue::Store> store, std::string path) {
  const Branch branch = branch_of(path);
  switch (branch.kind) {
    case Branch::Kind::photos:
      return list_photos(*store);
    case Branch::Kind::remote:
      return list_remote(ctx, *reg, path);
    case Branch::Kind::archive:
    case Branch::Kind::local:
      break;
  }
  // Photos and remote paths have returned already, so only archive and local paths must be
  // absolute.
  if (auto absolute = absolute_local(path); !absolute) return base::fail(absolute.error());
  if (branch.kind == Branch::Kind::archive) return list_archive(branch.inside.archive, branch.inside.inner);
  return fs::list_local(path);
}

Result<fs::ListingReply> list_dir_reply(const conn::Context& ctx, std::shared_ptr<conn::Registry> reg,
                                        std::shared_ptr<rescue::Store> store, std::string path,
                                        std::optional<bool> columns, std::optional<fs::FirstRowsAsk> first_rows) {
  // An archive's rows keep their names where its directory holds them.
  if (const Branch branch = branch_of(path); branch.kind == Branch::Kind::archive) {
    if (auto absolute = absolute_local(path); !absolute) return base::fail(absolute.error());
    auto view = list_archive_view(branch.inside.archive, branch.inside.inner);
    if (!view) return std::unexpected(std::move(view).error());
    // No first-rows candidates for an archive folder: `first_rows` is dropped here.
    return fs::ListingReply{std::move(*view), columns.value_or(false), std::nullopt};
  }
  auto listing = list_dir(ctx, std::move(reg), std::move(store), std::move(path));
  if (!listing) return std::unexpected(std::move(listing).error());
  return fs::ListingReply{std::move(*listing), columns.value_or(false), std::move(first_rows)};
}

}  // namespace browse
