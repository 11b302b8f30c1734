#pragma once
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "conn/context.hpp"
#include "conn/registry.hpp"
#include "fs/listing.hpp"
#include "fs/listing_columns.hpp"
#include "rescue/store.hpp"

namespace browse {

// The command behind every panel: "photos://…" lists the rescue store, "ovk://…" a
// remote connection's folder, "x.zip!…" a folder inside an archive, anything else the
// local file system.
[[nodiscard]] Result<fs::Listing> list_dir(const conn::Context& ctx, std::shared_ptr<conn::Registry> reg,
                                           std::shared_ptr<rescue::Store> store, std::string path);

// The command itself: list_dir's listing in the object form, or laid out as columns
// when the caller asks for them (the page's transports do), with the first rows'
// candidates when those are asked for too and the listing has them (none for a folder
// inside an archive).
[[nodiscard]] Result<fs::ListingReply> list_dir_reply(const conn::Context& ctx, std::shared_ptr<conn::Registry> reg,
                                                      std::shared_ptr<rescue::Store> store, std::string path,
                                                      std::optional<bool> columns,
                                                      std::optional<fs::FirstRowsAsk> first_rows = std::nullopt);

}  // namespace browse
