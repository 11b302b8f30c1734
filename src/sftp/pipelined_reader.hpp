#pragma once
// The Reader of a file opened on a live link (see Reader in session.hpp for what it
// promises, and Owed in handles.hpp for how it shares the link with other commands).
#include <memory>

#include "sftp/handles.hpp"
#include "sftp/session.hpp"

namespace sftp {

// Takes over `file`, opened for reading on `link` with the link's lock held; `opened` is
// what the server said of it then (no request asks past its size).
[[nodiscard]] std::unique_ptr<Reader> open_pipelined(std::shared_ptr<Link> link, sftp_file file, Attrs opened);

}  // namespace sftp
