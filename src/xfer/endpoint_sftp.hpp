#pragma once
// The endpoint operations over an SFTP session. Messages name the request path first,
// then the SFTP client's text.
#include <string>

#include "sftp/session.hpp"
#include "xfer/endpoint.hpp"
#include "xfer/stream_ends.hpp"
#include "xfer/stream_copy.hpp"

namespace xfer::sftp_place {

[[nodiscard]] FileProbe stat_file(sftp::Session& s, const std::string& path);
[[nodiscard]] Result<bool> is_dir(sftp::Session& s, const std::string& path);
[[nodiscard]] Result<std::optional<FileVersion>> file_version(sftp::Session& s, const std::string& path);
// Size and modification time, as SFTP reports them.
[[nodiscard]] FileVersion sftp_version(const sftp::Attrs& a);
[[nodiscard]] Result<Walk> walk(sftp::Session& s, const std::string& path);
// MKDIR for every level, whatever the replies; then the final path must be a folder,
// else the last MKDIR's failure is the answer.
[[nodiscard]] base::Status mkdir(sftp::Session& s, const std::string& path);
[[nodiscard]] base::Status delete_file(sftp::Session& s, const std::string& path);
[[nodiscard]] base::Status delete_dir(sftp::Session& s, const std::string& path);
[[nodiscard]] base::Status remove_if_empty(sftp::Session& s, const std::string& path);

// Reads the file to its size at opening; at the end a fresh stat must show the same
// size and modification time, else "<path>: changed while it was copied".
[[nodiscard]] Result<std::unique_ptr<SourceReader>> open_source(const sftp::Shared& s, const std::string& path);
// Written under a hidden temporary name in the destination's folder (its folders made
// first, each once per transfer) and renamed over the destination when complete.
// `replaces`: the destination was just seen to hold a file, so the rename that the
// server would refuse is not tried first. The file is created with the permission bits
// of `mode` less the umask.
[[nodiscard]] Result<std::unique_ptr<DestWriter>> open_dest(const RemotePlace& place, const sftp::Shared& s,
                                                            TransferCounters& counters, bool replaces, unsigned mode);

// A name from a server's listing that stays inside the listed folder.
[[nodiscard]] bool safe_name(std::string_view name);

}  // namespace xfer::sftp_place
