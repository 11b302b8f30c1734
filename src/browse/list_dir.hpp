#pragma once
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "conn/registry.hpp"
#include "fs/listing.hpp"
#include "fs/listing_columns.hpp"
#include "ipc/app.hpp"
#include "rescue/store.hpp"

namespace fs {

// The command behind every panel: "photos://…" lists the rescue store, "ovk://…" a
// remote connection's folder, anything else the local file system (archives included).
[[nodiscard]] Result<Listing> list_dir(ipc::App& app, std::shared_ptr<conn::Registry> reg,
                                       std::shared_ptr<rescue::Store> store, std::string path);

// The command itself: list_dir's listing in the object form, or laid out as columns
// when the caller asks for them (the page's transports do).
[[nodiscard]] Result<ListingReply> list_dir_reply(ipc::App& app, std::shared_ptr<conn::Registry> reg,
                                                  std::shared_ptr<rescue::Store> store, std::string path,
                                                  std::optional<bool> columns);

}  // namespace fs
