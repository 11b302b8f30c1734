#pragma once
// What the page learns of the operating system, placed into it before it loads.
#include <string>

namespace shell {

struct OsFacts {
  std::string platform;  // "linux"
  std::string version;   // the distribution's VERSION_ID, else the kernel release
  std::string arch;      // the processor architecture as uname names it ("x86_64", "aarch64")
};

[[nodiscard]] OsFacts read_os_facts();

// {"platform":…,"version":…,"arch":…}
[[nodiscard]] std::string os_facts_json(const OsFacts& facts);

}  // namespace shell
