#include "fs/remote_branch.hpp"

#include <string>

namespace fs {

// This build carries no connection back ends: no connection can be saved or opened, so
// every remote path is refused with the same plain message rather than a made-up answer.

Result<Listing> list_remote(ipc::App&, conn::Registry&, std::string_view) {
  return base::fail(std::string(kRemoteUnavailable));
}

Result<DirSize> dir_size_remote(ipc::App&, conn::Registry&, std::string_view) {
  return base::fail(std::string(kRemoteUnavailable));
}

Result<ipc::RawBytes> read_slice_remote(ipc::App&, conn::Registry&, std::string_view, std::uint64_t,
                                        std::uint64_t) {
  return base::fail(std::string(kRemoteUnavailable));
}

}  // namespace fs
