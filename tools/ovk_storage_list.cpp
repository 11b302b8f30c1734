// Lists one folder of an S3-compatible bucket through the storage layer and prints one
// line per entry, for bench/storage_list.sh.
//   ovk-storage-list ENDPOINT BUCKET FOLDER   (access key from OVK_S3_KEY / OVK_S3_SECRET)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "storage/settings.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ovk-storage-list ENDPOINT BUCKET FOLDER\n");
    return 2;
  }
  storage::S3Settings s;
  s.endpoint = argv[1];
  s.bucket = argv[2];
  if (const char* k = std::getenv("OVK_S3_KEY")) s.access_key_id = k;
  if (const char* k = std::getenv("OVK_S3_SECRET")) s.secret_access_key = k;
  auto client = storage::build(s);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().text.c_str());
    return 1;
  }
  auto entries = (*client)->list(argv[3], false);
  if (!entries) {
    std::fprintf(stderr, "%s\n", entries.error().text.c_str());
    return 1;
  }
  std::string out;
  for (const auto& e : *entries) {
    out += std::to_string(e.meta.content_length.value_or(0));
    out += ' ';
    out += e.name;
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
