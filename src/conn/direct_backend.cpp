/*
 * Wraps a storage client or SFTP session already made in a place of its protocol, returned as a
 * Backend.
 */
#include "conn/direct_backend.hpp"

#include <utility>

#include "sftp/sftp_place.hpp"
#include "storage/storage_place.hpp"

namespace conn {

Backend storage_backend(storage::Shared client) { return Backend{storage::make_place(std::move(client))}; }

Backend sftp_backend(std::string root, sftp::Shared session) {
  return Backend{sftp::make_place(std::move(root), std::move(session))};
}

}  // namespace conn
