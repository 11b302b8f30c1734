#pragma once
// The kernel's mount table in /proc/self/mountinfo form: one line per mount,
// "<id> <parent> <dev> <root> <mount point> <options> [<tags>…] - <type> <source> <…>",
// blanks, tabs, newlines and backslashes inside a field written as octal escapes.
#include <string>
#include <string_view>
#include <vector>

namespace mounts {

struct KernelMount {
  std::string mount_point;
  std::string type;
  std::string source;
};

// A field with its "\ooo" escapes decoded ("\040" is a blank).
[[nodiscard]] std::string decode_octal(std::string_view field);

// Every well-formed line in table order; malformed lines are skipped.
[[nodiscard]] std::vector<KernelMount> parse_mountinfo(std::string_view table);

// Whether a file-system type is a network share the kernel mounted (SMB or NFS).
[[nodiscard]] bool is_network_share(std::string_view type);

}  // namespace mounts
