#include "zip_input.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/compressed_source.hpp"
#include "archive/decoder.hpp"
#include "archive/zip_archive.hpp"
#include "base/unique_fd.hpp"
#include "support/le_bytes.hpp"

namespace fuzzing {
namespace {

// Per entry: past the Deflate64 window several times over, and through a whole bzip2
// block, which is decoded as soon as its first byte is asked for.
constexpr std::size_t kMaxOutput = 256u << 10;
constexpr std::size_t kMaxEntries = 32;
constexpr std::uint64_t kMaxSparse = (std::uint64_t{1} << 41);
constexpr std::array<std::uint16_t, 8> kMethods = {0, 8, 9, 12, 14, 93, 95, 98};

// One memory file for every input: made once, emptied and refilled each time.
int input_file() {
  static const base::UniqueFd fd(::memfd_create("zip-input", MFD_CLOEXEC));
  return fd.get();
}

bool fill(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t at, std::uint64_t file_size) {
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(file_size)) != 0) return false;
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(at + done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A pipe with no writer, named like an archive: the reader must refuse it, never wait.
const std::string& fifo_path() {
  static const std::string path = [] {
    char dir[] = "/tmp/zip-fuzz-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    const std::string p = std::string(dir) + "/x.zip";
    if (::mkfifo(p.c_str(), 0600) != 0) std::abort();
    static std::string made[2] = {p, dir};
    std::atexit([] {
      ::unlink(made[0].c_str());
      ::rmdir(made[1].c_str());
    });
    return p;
  }();
  return path;
}

std::vector<std::uint8_t>& scratch() {
  static std::vector<std::uint8_t> buf(64 * 1024);
  return buf;
}

template <class Reader>
void drain(Reader& reader) {
  auto& buf = scratch();
  std::size_t total = 0;
  while (total < kMaxOutput) {
    const auto n = reader.read(buf);
    if (!n || *n == 0) return;
    total += *n;
  }
}

// A PPMd stream's first two bytes give its model's order and memory (1 to 256 MiB);
// libarchive allocates that memory whole, and under the sanitizers every allocation of
// it costs a pass over its shadow. The model's size decides nothing in our code, so the
// input's memory field is held to 1-16 MiB in the file before the entry is opened:
// every other bit still reaches the decoder.
void small_ppmd_model(int fd, std::uint64_t data_offset) {
  std::uint8_t params[2];
  if (::pread(fd, params, 2, static_cast<off_t>(data_offset)) != 2) return;
  params[1] &= 0xF0;  // the memory field is bits 4-11 of the little-endian value
  (void)::pwrite(fd, params, 2, static_cast<off_t>(data_offset));
}

void container(const std::string& path, int fd = -1) {
  auto zip = archive::ZipArchive::open(path);
  if (!zip) return;
  (void)zip->check_all_entries();
  for (std::size_t i = 0; i < zip->size() && i < kMaxEntries; ++i) {
    (void)zip->find(zip->record(i).name);
    if (fd >= 0 && zip->record(i).method == archive::kPpmd) {
      if (const auto data = zip->check_entry(i)) small_ppmd_model(fd, *data);
    }
    auto reader = zip->open_entry(i);
    if (reader) drain(*reader);
  }
}

void raw_stream(const std::uint8_t* data, std::size_t size, int fd) {
  if (size < 3) return;
  archive::CentralRecord r;
  r.method = kMethods[data[0] % kMethods.size()];
  r.size = (std::uint64_t{data[1]} << 8 | data[2]) * 97;
  r.compressed_size = size - 3;
  if (r.method == archive::kPpmd) small_ppmd_model(fd, 3);
  archive::CompressedSource source(fd, 3, size - 3);
  auto decoder = archive::make_decoder(r, source);
  if (decoder) drain(**decoder);
  // The Deflate64 decoder in plain-deflate mode too.
  archive::CompressedSource again(fd, 3, size - 3);
  auto inflater = archive::make_deflate64_decoder(again, false);
  drain(*inflater);
}

// Reads the description; past its end every value is 0.
class Description {
 public:
  Description(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  std::uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{u8()} << (8 * i);
    return v;
  }
  std::string bytes(std::size_t n) {
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_));
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  // A value a writer would give (`honest`) or one of the numbers that break arithmetic
  // on untrusted fields: one form byte, then eight bytes of parameter.
  std::uint64_t value(std::uint64_t honest, std::uint64_t file_size) {
    const std::uint8_t form = u8();
    const std::uint64_t raw = u64();
    const std::uint64_t small = raw & 0xFF;
    switch (form % 8) {
      case 0:
        return honest;
      case 1:
        return raw;
      case 2:
        return 0xFFFFFFFFu - 8 + (raw & 0xF);
      case 3:
        return (std::uint64_t{1} << 40) + small;
      case 4:
        return ~std::uint64_t{0} - small;
      case 5:
        return (std::uint64_t{1} << 63) - small;
      case 6:
        return honest + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(raw)));
      default:
        return file_size - small;
    }
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

using testing_support::put16;
using testing_support::put32;
using testing_support::put64;
struct Built {
  std::string bytes;
  std::uint64_t file_size = 0;  // the archive's bytes are its last ones
};

// The description: a flags byte (bit 0: present the archive as a pipe, bit 1: write a
// Zip64 end record), the file's size, an entry count, per entry its method, name, stored
// data and three directory values (size, compressed size, local-header offset) plus a
// byte saying whether its local header is written, then the end record's three values
// (entry count, directory size and offset). Every value goes through
// Description::value, so it can be honest or hostile; a value that does not fit 32 bits
// is written through the Zip64 field.
Built built_archive(Description& d, bool& as_pipe) {
  const std::uint8_t flags = d.u8();
  as_pipe = flags & 1;
  const bool zip64_end = flags & 2;
  const std::uint64_t wanted_size = d.u64() % kMaxSparse;
  const unsigned entries = d.u8() % 9;
  struct Entry {
    std::uint16_t method;
    std::string name, data;
    std::uint64_t size, csize, offset;
    bool local;
  };
  std::vector<Entry> list;
  std::string body;
  for (unsigned i = 0; i < entries; ++i) {
    Entry e;
    e.method = kMethods[d.u8() % kMethods.size()];
    e.name = d.bytes(d.u8() % 16);
    e.data = d.bytes(d.u16() % 4096);
    e.local = !(d.u8() & 1);
    list.push_back(std::move(e));
  }
  // Honest offsets are known only once the file's size is: the archive ends the file.
  std::uint64_t local_len = 0;
  for (const Entry& e : list) local_len += e.local ? 30 + e.name.size() + e.data.size() : 0;
  const std::uint64_t estimate = local_len + list.size() * (46 + 16 + 28) + 56 + 20 + 22;
  const std::uint64_t file_size = std::max(wanted_size, estimate);
  std::uint64_t at = file_size - estimate;
  const std::uint64_t base = at;
  for (Entry& e : list) {
    e.size = d.value(e.data.size(), file_size);
    e.csize = d.value(e.data.size(), file_size);
    e.offset = d.value(at, file_size);
    if (!e.local) continue;
    put32(body, 0x04034b50);
    put16(body, 20);
    put16(body, 0);
    put16(body, e.method);
    put32(body, 0x00210000);
    put32(body, 0);
    put32(body, std::min<std::uint64_t>(e.csize, 0xFFFFFFFF));
    put32(body, std::min<std::uint64_t>(e.size, 0xFFFFFFFF));
    put16(body, e.name.size());
    put16(body, 0);
    body += e.name;
    body += e.data;
    at += 30 + e.name.size() + e.data.size();
  }
  const std::uint64_t cd_offset = base + body.size();
  std::string central;
  for (const Entry& e : list) {
    const bool big_size = e.size >= 0xFFFFFFFF, big_csize = e.csize >= 0xFFFFFFFF, big_offset = e.offset >= 0xFFFFFFFF;
    std::string z64;
    if (big_size || big_csize || big_offset) {
      put16(z64, 1);
      put16(z64, 8 * (big_size + big_csize + big_offset));
      if (big_size) put64(z64, e.size);
      if (big_csize) put64(z64, e.csize);
      if (big_offset) put64(z64, e.offset);
    }
    put32(central, 0x02014b50);
    put16(central, 0x031E);
    put16(central, 45);
    put16(central, 0);
    put16(central, e.method);
    put32(central, 0x00210000);
    put32(central, 0);
    put32(central, big_csize ? 0xFFFFFFFF : e.csize);
    put32(central, big_size ? 0xFFFFFFFF : e.size);
    put16(central, e.name.size());
    put16(central, z64.size());
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, big_offset ? 0xFFFFFFFF : e.offset);
    central += e.name;
    central += z64;
  }
  body += central;
  const std::uint64_t count = d.value(list.size(), file_size);
  const std::uint64_t cd_size = d.value(central.size(), file_size);
  const std::uint64_t cd_at = d.value(cd_offset, file_size);
  if (zip64_end) {
    const std::uint64_t end64 = base + body.size();
    put32(body, 0x06064b50);
    put64(body, 44);
    put16(body, 45);
    put16(body, 45);
    put32(body, 0);
    put32(body, 0);
    put64(body, count);
    put64(body, count);
    put64(body, cd_size);
    put64(body, cd_at);
    put32(body, 0x07064b50);
    put32(body, 0);
    put64(body, end64);
    put32(body, 1);
  }
  put32(body, 0x06054b50);
  put32(body, 0);
  put16(body, zip64_end ? 0xFFFF : std::min<std::uint64_t>(count, 0xFFFF));
  put16(body, zip64_end ? 0xFFFF : std::min<std::uint64_t>(count, 0xFFFF));
  put32(body, zip64_end ? 0xFFFFFFFF : std::min<std::uint64_t>(cd_size, 0xFFFFFFFF));
  put32(body, zip64_end ? 0xFFFFFFFF : std::min<std::uint64_t>(cd_at, 0xFFFFFFFF));
  put16(body, 0);
  // The estimate allowed for the largest Zip64 fields; the real bytes end the file.
  return Built{std::move(body), base + body.size() <= file_size ? base + body.size() : file_size};
}

}  // namespace

void zip_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const int fd = input_file();
  if (fd < 0) return;
  if (data[0] == 2) {
    Description d(data + 1, size - 1);
    bool as_pipe = false;
    const Built b = built_archive(d, as_pipe);
    if (as_pipe) return container(fifo_path());
    const std::uint64_t at = b.file_size - b.bytes.size();
    if (!fill(fd, reinterpret_cast<const std::uint8_t*>(b.bytes.data()), b.bytes.size(), at, b.file_size)) return;
    return container(fd_path(fd), fd);
  }
  if (!fill(fd, data + 1, size - 1, 0, size - 1)) return;
  if (data[0] % 2 == 0) {
    container(fd_path(fd), fd);
  } else {
    raw_stream(data + 1, size - 1, fd);
  }
}

}  // namespace fuzzing
