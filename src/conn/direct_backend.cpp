#include "conn/direct_backend.hpp"

#include <utility>

#include "sftp/sftp_place.hpp"
#include "storage/storage_place.hpp"

namespace conn {

Backend storage_backend(storage::Shared client) { return Backend{storage::place_of(std::move(client))}; }

Backend sftp_backend(std::string root, sftp::Shared session) {
  return Backend{sftp::place_of(std::move(root), std::move(session))};
}

}  // namespace conn
