// Downloads files over FTP with explicit TLS through the storage client, the way a copy
// reads a remote source: the file opened through its place (a stat, then the file in one
// request) and read in the copy engine's buffer size, into a local file of the same name:
//   ovk-ftp-read <port> <local folder> <remote file>...
// Connects anonymously to 127.0.0.1:<port>; the server's certificate is checked against
// $SSL_CERT_FILE. Prints the files and bytes copied; exit status 1 on any failure.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fs/job.hpp"
#include "storage/settings.hpp"
#include "storage/storage_place.hpp"

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "ovk-ftp-read: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return fail("usage: ovk-ftp-read <port> <local folder> <remote file>...");
  storage::FtpSettings settings;
  settings.endpoint = std::string("ftps://127.0.0.1:") + argv[1];
  settings.user = "anonymous";
  settings.password = "bench";
  auto client = storage::build(settings);
  if (!client) return fail(client.error().text);
  const std::string folder = argv[2];
  std::uint64_t total = 0;
  const remote::Shared place = storage::make_place(*client);
  std::string buffer(fs::kBufferBytes, '\0');
  for (int i = 3; i < argc; ++i) {
    const std::string path = argv[i];
    auto source = place->open_read(path);
    if (!source) return fail(source.error().text);
    const std::string name = path.substr(path.rfind('/') + 1);
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    for (;;) {
      auto got = (*source)->read(buffer);
      if (!got) return fail(got.error().text);
      if (*got == 0) break;
      out.write(buffer.data(), static_cast<std::streamsize>(*got));
      total += *got;
    }
    out.close();
    if (!out) return fail(folder + "/" + name + ": could not be written");
  }
  std::printf("files %d bytes %llu\n", argc - 3, static_cast<unsigned long long>(total));
  return 0;
}
