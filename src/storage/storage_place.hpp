#pragma once
// An object-storage connection (S3-compatible storage, FTP over TLS, WebDAV) as a remote
// place: its client's calls, with the rules every use of them keeps. Ranged reads are
// conditional on the version first seen where the protocol allows it, else a fresh stat
// is compared once the last byte is in; an upload completes only when committed.
#include "remote/place.hpp"
#include "storage/client.hpp"

namespace storage {

[[nodiscard]] remote::Shared make_place(Shared client);

}  // namespace storage
