#include "browse/remote_branch.hpp"

#include <chrono>
#include <limits>
#include <span>
#include <string>

#include "base/runtime.hpp"
#include "conn/build_backend.hpp"
#include "conn/remote_path.hpp"
#include "sftp/sftp_paths.hpp"

namespace browse {
namespace {

// The folder path inside the connection: the rest, with a trailing "/" unless it is
// empty (the root) or has one.
std::string folder_of(const std::string& rest) {
  if (rest.empty() || rest.ends_with('/')) return rest;
  return rest + "/";
}

std::uint64_t mtime_ms_of(const std::optional<storage::Time>& t) {
  if (!t || t->seconds < 0) return 0;
  return static_cast<std::uint64_t>(t->seconds) * 1000 + t->nanoseconds / 1'000'000;
}

const conn::SftpBackend* sftp_of(const conn::Backend& b) { return std::get_if<conn::SftpBackend>(&b.access); }
storage::Client& client_of(const conn::Backend& b) { return *std::get<conn::StorageBackend>(b.access).client; }

// One row of an SFTP listing; a link, a socket or a device is never a folder.
fs::Entry sftp_row(const sftp::Attrs& a) {
  fs::Entry row;
  row.name = a.name;
  row.is_dir = a.is_dir();
  row.ext = row.is_dir ? std::string() : fs::extension_of(row.name);
  row.size = row.is_dir ? 0 : a.size.value_or(0);
  row.mtime_ms = row.is_dir || !a.mtime ? 0 : static_cast<std::uint64_t>(*a.mtime) * 1000;
  row.hidden = fs::is_hidden_name(row.name);
  return row;
}

// Bytes [offset, offset + n) of the file at request path p, fewer at its end.
Result<base::RawBytes> read_sftp(sftp::Session& session, const std::string& p, std::uint64_t offset,
                                std::uint64_t n) {
  auto reader = session.open_read(p);
  if (!reader) return base::fail(sftp::failure_at(session, p, reader.error()));
  if (auto moved = (*reader)->seek(offset); !moved) return base::fail(moved.error());
  base::RawBytes out;
  if (n == 0) return out;
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - offset;
  (*reader)->limit(offset + std::min(n, room));
  out.data.resize(static_cast<std::size_t>(n));
  std::size_t filled = 0;
  while (filled < out.data.size()) {
    auto got = (*reader)->read(std::span<char>(out.data.data() + filled, out.data.size() - filled));
    if (!got) return base::fail(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  out.data.resize(filled);
  return out;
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
    if (const auto* s = sftp_of(*backend)) {
      // The folder's request path names it without the trailing "/".
      const std::string p = sftp::abs(s->root, parts->rest.substr(0, parts->rest.find_last_not_of('/') + 1));
      auto entries = s->session->list(p);
      if (!entries) return base::fail(sftp::failure_at(*s->session, p, entries.error()));
      out.entries.reserve(entries->size());
      for (const sftp::Attrs& a : *entries) out.entries.push_back(sftp_row(a));
      return out;
    }
    auto listed = client_of(*backend).list(folder, false);
    if (!listed) return base::fail(listed.error());
    out.entries.reserve(listed->size());
    for (const storage::Entry& e : *listed) {
      if (e.path == folder) continue;  // the folder's own entry
      std::string_view name = e.name;
      while (name.ends_with('/')) name.remove_suffix(1);
      if (name.empty()) continue;
      fs::Entry row;
      row.name = std::string(name);
      row.is_dir = e.meta.mode == storage::Mode::folder || e.path.ends_with('/');
      row.ext = row.is_dir ? std::string() : fs::extension_of(row.name);
      row.size = row.is_dir ? 0 : e.meta.content_length.value_or(0);
      row.mtime_ms = row.is_dir ? 0 : mtime_ms_of(e.meta.last_modified);
      row.hidden = fs::is_hidden_name(row.name);
      out.entries.push_back(std::move(row));
    }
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
  const std::string folder = folder_of(parts->rest);
  return base::Runtime::global().run_blocking([&]() -> Result<fs::DirSize> {
    auto backend = conn::backend(ctx, reg, parts->id);
    if (!backend) return base::fail(backend.error());
    fs::DirSize size;
    if (const auto* s = sftp_of(*backend)) {
      // One level: the folder's own files, subfolders not entered.
      auto entries = s->session->list(sftp::abs(s->root, parts->rest));
      if (!entries) return base::fail(entries.error());
      for (const sftp::Attrs& a : *entries) {
        if (a.is_dir()) continue;
        ++size.files;
        size.bytes += a.size.value_or(0);
      }
      return size;
    }
    auto listed = client_of(*backend).list(folder, true);
    if (!listed) return base::fail(listed.error());
    for (const storage::Entry& e : *listed) {
      if (e.meta.mode == storage::Mode::folder || e.path.ends_with('/')) continue;
      ++size.files;
      size.bytes += e.meta.content_length.value_or(0);
    }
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
    if (const auto* s = sftp_of(*backend)) return read_sftp(*s->session, sftp::abs(s->root, parts->rest), offset, n);
    storage::Client& client = client_of(*backend);
    auto meta = client.stat(parts->rest);
    if (!meta) return base::fail(meta.error());
    const std::uint64_t size = meta->content_length.value_or(0);
    if (offset >= size || n == 0) return base::RawBytes{};
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - offset;
    const std::uint64_t end = std::min(size, offset + std::min(n, room));
    auto bytes = client.read(parts->rest, offset, end);
    if (!bytes) return base::fail(bytes.error());
    return base::RawBytes{std::move(*bytes)};
  });
}

}  // namespace browse
