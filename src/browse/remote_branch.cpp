#include "browse/remote_branch.hpp"

#include <chrono>
#include <string>

#include "base/runtime.hpp"
#include "conn/build_backend.hpp"
#include "conn/remote_path.hpp"

namespace browse {
namespace {

// The folder path inside the connection: the rest, with a trailing "/" unless it is
// empty (the root) or has one.
std::string folder_of(const std::string& rest) {
  if (rest.empty() || rest.ends_with('/')) return rest;
  return rest + "/";
}

std::uint64_t mtime_ms_of(const std::optional<std::pair<std::int64_t, std::uint32_t>>& t) {
  if (!t || t->first < 0) return 0;
  return static_cast<std::uint64_t>(t->first) * 1000 + t->second / 1'000'000;
}

// One row of a listing; a link, a socket or a device is never a folder.
fs::Entry entry_of(const remote::Entry& e) {
  fs::Entry row;
  row.name = e.name;
  row.is_dir = e.folder;
  row.ext = row.is_dir ? std::string() : fs::extension_of(row.name);
  row.size = row.is_dir ? 0 : e.version.size.value_or(0);
  row.mtime_ms = row.is_dir ? 0 : mtime_ms_of(e.version.modified);
  row.hidden = fs::is_hidden_name(row.name);
  return row;
}

}  // namespace

// Connecting, reading the connection file and its secret, and every request to the
// server block: all of it runs on the blocking pool, never on a task thread.

Result<fs::Listing> list_remote(const conn::Context& ctx, conn::Registry& reg, std::string_view path) {
  const auto started = std::chrono::steady_clock::now();
  const auto parts = conn::split(path);
  if (!parts) return base::fail("Malformed remote path");
  const std::string folder = folder_of(parts->rest);
  auto listing = base::Runtime::global().run_blocking([&]() -> Result<fs::Listing> {
    auto backend = conn::backend(ctx, reg, parts->id);
    if (!backend) return base::fail(backend.error());
    fs::Listing out;
    out.path = conn::join(parts->id, folder);
    out.parent = conn::parent(out.path);
    remote::Place& place = *backend->place;
    auto listed = place.list(place.path_of(folder));
    if (!listed) return base::fail(listed.error());
    out.entries.reserve(listed->size());
    for (const remote::Entry& e : *listed) out.entries.push_back(entry_of(e));
    return out;
  });
  if (!listing) return listing;
  listing->walk_ms = static_cast<base::u128>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return listing;
}

Result<fs::DirSize> dir_size_remote(const conn::Context& ctx, conn::Registry& reg, std::string_view path) {
  const auto parts = conn::split(path);
  if (!parts) return base::fail("Malformed remote path");
  return base::Runtime::global().run_blocking([&]() -> Result<fs::DirSize> {
    auto backend = conn::backend(ctx, reg, parts->id);
    if (!backend) return base::fail(backend.error());
    remote::Place& place = *backend->place;
    auto measured = place.folder_size(place.path_of(parts->rest));
    if (!measured) return base::fail(measured.error());
    fs::DirSize size;
    size.files = measured->files;
    size.bytes = measured->bytes;
    return size;
  });
}

Result<base::RawBytes> read_slice_remote(const conn::Context& ctx, conn::Registry& reg, std::string_view path,
                                         std::uint64_t offset, std::uint64_t n) {
  const auto parts = conn::split(path);
  if (!parts) return base::fail("Malformed remote path");
  return base::Runtime::global().run_blocking([&]() -> Result<base::RawBytes> {
    auto backend = conn::backend(ctx, reg, parts->id);
    if (!backend) return base::fail(backend.error());
    remote::Place& place = *backend->place;
    auto bytes = place.read(place.path_of(parts->rest), offset, n);
    if (!bytes) return base::fail(bytes.error());
    return base::RawBytes{std::move(*bytes)};
  });
}

}  // namespace browse
