#include "zip_input.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "archive/compressed_source.hpp"
#include "archive/decoder.hpp"
#include "archive/zip_archive.hpp"
#include "base/unique_fd.hpp"

namespace fuzzing {
namespace {

constexpr std::size_t kMaxOutput = 8u << 20;  // per entry: enough to reach every code path

base::UniqueFd memory_file(const std::uint8_t* data, std::size_t size) {
  base::UniqueFd fd(::memfd_create("zip-input", MFD_CLOEXEC));
  for (std::size_t done = 0; fd && done < size;) {
    const ssize_t n = ::write(fd.get(), data + done, size - done);
    if (n <= 0) return {};
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

template <class Reader>
void drain(Reader& reader) {
  std::vector<std::uint8_t> buf(64 * 1024);
  std::size_t total = 0;
  while (total < kMaxOutput) {
    const auto n = reader.read(buf);
    if (!n || *n == 0) return;
    total += *n;
  }
}

void container(int fd) {
  auto zip = archive::ZipArchive::open("/proc/self/fd/" + std::to_string(fd));
  if (!zip) return;
  (void)zip->check_all_entries();
  for (std::size_t i = 0; i < zip->size() && i < 32; ++i) {
    (void)zip->find(zip->record(i).name);
    auto reader = zip->open_entry(i);
    if (reader) drain(*reader);
  }
}

void raw_stream(const std::uint8_t* data, std::size_t size, int fd) {
  if (size < 3) return;
  constexpr std::array<std::uint16_t, 8> kMethods = {0, 8, 9, 12, 14, 93, 95, 98};
  archive::CentralRecord r;
  r.method = kMethods[data[0] % kMethods.size()];
  r.size = (std::uint64_t{data[1]} << 8 | data[2]) * 97;
  r.compressed_size = size - 3;
  archive::CompressedSource source(fd, 3, size - 3);
  auto decoder = archive::make_decoder(r, source);
  if (decoder) drain(**decoder);
  // The Deflate64 decoder in plain-deflate mode too.
  archive::CompressedSource again(fd, 3, size - 3);
  auto inflater = archive::make_deflate64_decoder(again, false);
  drain(*inflater);
}

}  // namespace

void zip_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const base::UniqueFd fd = memory_file(data + 1, size - 1);
  if (!fd) return;
  if (data[0] % 2 == 0) {
    container(fd.get());
  } else {
    raw_stream(data + 1, size - 1, fd.get());
  }
}

}  // namespace fuzzing
