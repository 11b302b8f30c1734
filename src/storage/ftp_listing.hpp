#pragma once
// Folder listings of FTP servers: MLSD's machine-readable facts, and the Unix `ls -l`
// form of LIST for servers without MLSD.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/client.hpp"

namespace storage {

struct FtpItem {
  std::string name;
  Metadata meta;
};

// The children an MLSD answer names; the folder itself ("cdir"), its parent ("pdir")
// and names that are not valid are left out.
[[nodiscard]] std::vector<FtpItem> parse_mlsd(std::string_view text);

// The children a Unix-style LIST answer names; `now` (seconds since 1970) places dates
// that carry a time of day instead of a year in the last twelve months.
[[nodiscard]] std::vector<FtpItem> parse_unix_list(std::string_view text, std::int64_t now);

}  // namespace storage
