/*
 * Gathers the platform name, a version and the architecture, then writes them as a JSON object
 * whose values are forced to valid UTF-8.
 */
#include "shell/os_facts.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <string_view>

#include "base/json_writer.hpp"
#include "base/utf8.hpp"

namespace shell {
namespace {

// Takes the first non-empty VERSION_ID from /etc/os-release, then from /usr/lib/os-release, where
// a missing file simply yields no lines; matching quotes are stripped, so VERSION_ID="22.04" gives
// 22.04.
std::string os_release_version() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      constexpr std::string_view kKey = "VERSION_ID=";
      if (!line.starts_with(kKey)) continue;
      std::string v = line.substr(kKey.size());
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
      }
      if (!v.empty()) return v;
    }
  }
  return {};
}

}  // namespace

OsFacts read_os_facts() {
  OsFacts f{"linux", os_release_version(), {}};
  struct utsname u {};
  if (::uname(&u) == 0) {
    f.arch = u.machine;
    // The kernel release is used only when neither file gave a version; a failed uname leaves arch
    // empty.
    if (f.version.empty()) f.version = u.release;
  }
  return f;
}

std::string os_facts_json(const OsFacts& facts) {
  base::JsonWriter w;
  w.begin_object();
  w.field("platform", base::lossy_utf8(facts.platform));
  w.field("version", base::lossy_utf8(facts.version));
  w.field("arch", base::lossy_utf8(facts.arch));
  w.end_object();
  return w.take();
}

}  // namespace shell
