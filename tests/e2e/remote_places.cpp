// The remote places of the browser suites: s3rver (S3), Apache's mod_dav (WebDAV) and
// OpenSSH (SFTP) on loopback, started through the same harnesses the core's suites use.
// Prints one JSON line with what a connection to each needs and where each keeps its
// files on disk, then serves until its standard input closes; the servers are stopped by
// process id when it ends.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "../xfer/remote_servers.hpp"
#include "servers/sshd.hpp"
#include "support/temp_dir.hpp"

namespace {

nlohmann::json owner(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {{"uid", -1}, {"gid", -1}};
  return {{"uid", st.st_uid}, {"gid", st.st_gid}};
}

}  // namespace

int main() {
  try {
    testing_support::TempDir scratch;
    xfer_test::S3Server s3(scratch / "s3data");
    xfer_test::DavServer dav;
    sshd_test::Sshd sshd;
    if (!s3.up() || !dav.up()) {
      std::cerr << "remote_places: " << (s3.up() ? "mod_dav" : "s3rver") << " did not start\n";
      return 1;
    }
    nlohmann::json out;
    out["s3"] = {{"endpoint", s3.endpoint()},
                 {"bucket", "b"},
                 {"key", "S3RVER"},
                 {"secret", "S3RVER"},
                 {"files", scratch / "s3data"}};
    out["dav"] = {{"endpoint", dav.endpoint()},
                  {"user", "alice"},
                  {"password", "open sesame"},
                  {"files", dav.files()},
                  {"owner", owner(dav.files())}};
    out["sftp"] = {{"host", "127.0.0.1"},          {"port", sshd.port()},
                   {"user", sshd_test::kTestUser}, {"password", sshd_test::kTestPassword},
                   {"files", sshd.login_dir()},    {"owner", owner(sshd.login_dir())}};
    std::cout << out.dump() << std::endl;
    // Serve until the test closes the pipe (or ends, which closes it too).
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
  } catch (const std::exception& ex) {
    std::cerr << "remote_places: " << ex.what() << '\n';
    return 1;
  }
}
