#include "browse/list_dir.hpp"

#include "browse/archive_listing.hpp"
#include "browse/photos_branch.hpp"
#include "browse/place.hpp"
#include "browse/remote_branch.hpp"
#include "fs/list_local.hpp"

namespace browse {

Result<fs::Listing> list_dir(const conn::Context& ctx, std::shared_ptr<conn::Registry> reg,
                             std::shared_ptr<rescue::Store> store, std::string path) {
  const Place place = place_of(path);
  switch (place.kind) {
    case Place::Kind::photos:
      return list_photos(*store);
    case Place::Kind::remote:
      return list_remote(ctx, *reg, path);
    case Place::Kind::archive:
    case Place::Kind::local:
      break;
  }
  if (auto absolute = absolute_local(path); !absolute) return base::fail(absolute.error());
  if (place.kind == Place::Kind::archive) return list_archive(place.inside.archive, place.inside.inner);
  return fs::list_local(path);
}

Result<fs::ListingReply> list_dir_reply(const conn::Context& ctx, std::shared_ptr<conn::Registry> reg,
                                        std::shared_ptr<rescue::Store> store, std::string path,
                                        std::optional<bool> columns) {
  // An archive's rows keep their names where its directory holds them.
  if (const Place place = place_of(path); place.kind == Place::Kind::archive) {
    if (auto absolute = absolute_local(path); !absolute) return base::fail(absolute.error());
    auto view = list_archive_view(place.inside.archive, place.inside.inner);
    if (!view) return std::unexpected(std::move(view).error());
    return fs::ListingReply{std::move(*view), columns.value_or(false)};
  }
  auto listing = list_dir(ctx, std::move(reg), std::move(store), std::move(path));
  if (!listing) return std::unexpected(std::move(listing).error());
  return fs::ListingReply{std::move(*listing), columns.value_or(false)};
}

}  // namespace browse
