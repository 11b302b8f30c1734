/*
 * Builds and inspects transfer endpoints, each either a local path or a path on a saved remote
 * connection. resolve turns user text into one and looks up the connection's backend through the
 * registry. child and parent derive neighbouring endpoints that keep the same connection id and
 * backend. The name helpers render paths as UTF-8, replacing what cannot be decoded. same_item and
 * lies_below compare two endpoints; a local endpoint is never the same as, or nested in, a remote
 * one, and neither are endpoints on two different connections.
 */
#include "xfer/endpoint.hpp"

#include <sys/stat.h>

#include "base/path_kinds.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "conn/build_backend.hpp"
#include "conn/remote_path.hpp"
#include "fs/fs_ops.hpp"
#include "xfer/landing.hpp"

namespace xfer {
namespace {

// "/a/b//" gives "/a/b", and "/" gives an empty view.
std::string_view without_trailing_slashes(std::string_view p) {
  while (p.ends_with('/')) p.remove_suffix(1);
  return p;
}

// The last component after trailing slashes are removed: "docs/a/" gives "a".
std::string remote_name(std::string_view path) {
  const std::string_view t = without_trailing_slashes(path);
  const auto slash = t.rfind('/');
  return std::string(slash == std::string_view::npos ? t : t.substr(slash + 1));
}

// Compares the entries themselves first, then what they point to, so a link and its target count
// as the same file. A path that cannot be read on both sides gives false.
bool same_inode(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
    return true;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

Result<Endpoint> resolve(const Context& ctx, conn::Registry& reg, std::string_view text) {
  // Text that is not remote becomes a local path without further checks.
  if (!base::is_remote(text)) return local_endpoint(std::string(text));
  const auto parts = conn::split(text);
  if (!parts) return base::fail("Malformed remote path");
  auto backend = conn::backend(ctx.conn, reg, parts->id);
  if (!backend) return base::fail(backend.error());
  // The backend's place maps the text after the connection id to its own path form.
  std::string path = backend->place->path_of(parts->rest);
  return Endpoint{RemotePlace{parts->id, std::move(*backend), std::move(path)}};
}

Endpoint child(const Endpoint& e, std::string_view name) {
  return std::visit(Overloaded{[&](const LocalPlace& l) { return local_endpoint(base::join_path(l.path, name)); },
                               [&](const RemotePlace& r) {
                                 // Trailing slashes are dropped before joining, so "dir/" and
                                 // "dir" both give "dir/x"; an empty path gives just the name.
                                 const std::string_view t = without_trailing_slashes(r.path);
                                 std::string path =
                                     t.empty() ? std::string(name) : std::string(t) + "/" + std::string(name);
                                 return Endpoint{RemotePlace{r.id, r.backend, std::move(path)}};
                               }},
                    e.place);
}

std::string raw_name(const Endpoint& e) {
  if (e.is_local()) return base::file_name_of(e.path()).value_or("");
  return remote_name(e.path());
}

std::string name(const Endpoint& e) { return base::lossy_utf8(raw_name(e)); }

std::string display(const Endpoint& e) { return base::lossy_utf8(e.path()); }

Endpoint parent(const Endpoint& e) {
  // A local path without a parent becomes an empty local path.
  return std::visit(Overloaded{[](const LocalPlace& l) { return local_endpoint(base::parent_of(l.path).value_or("")); },
                               [](const RemotePlace& r) {
                                 const std::string_view t = without_trailing_slashes(r.path);
                                 const auto slash = t.rfind('/');
                                 // "a/b/" gives "a"; a path with no slash, such as "a", gives an
                                 // empty path.
                                 std::string path =
                                     slash == std::string_view::npos ? std::string() : std::string(t.substr(0, slash));
                                 return Endpoint{RemotePlace{r.id, r.backend, std::move(path)}};
                               }},
                    e.place);
}

namespace {

// The connection id of a remote endpoint; none for a local one.
const std::string* connection_of(const Endpoint& e) {
  return std::visit(Overloaded{[](const LocalPlace&) -> const std::string* { return nullptr; },
                               [](const RemotePlace& r) -> const std::string* { return &r.id; }},
                    e.place);
}

}  // namespace

bool same_item(const Endpoint& a, const Endpoint& b) {
  // Two local paths match by equal text or by the same device and inode, so two spellings of one
  // file are caught.
  if (a.is_local() && b.is_local()) return same_path_text(a.path(), b.path()) || same_inode(a.path(), b.path());
  const std::string* ia = connection_of(a);
  const std::string* ib = connection_of(b);
  // A local endpoint and a remote one are never the same item.
  if (!ia || !ib) return false;
  // Remote paths on one connection are compared as text only.
  return *ia == *ib && same_path_text(a.path(), b.path());
}

bool lies_below(const Endpoint& outer, const Endpoint& inner) {
  // A local path never lies below itself, even when it is reached through another spelling.
  if (outer.is_local() && inner.is_local())
    return fs::lands_inside(outer.path(), inner.path()) && !same_item(outer, inner);
  const std::string* io = connection_of(outer);
  const std::string* ii = connection_of(inner);
  if (!io || !ii || *io != *ii) return false;
  const std::string& po = outer.path();
  const std::string& pi = inner.path();
  // An absolute and a relative remote path are never nested.
  if (po.starts_with('/') != pi.starts_with('/')) return false;
  const auto co = path_components(po);
  const auto ci = path_components(pi);
  // inner needs strictly more components and must start with all of outer's: "a/b" lies below "a",
  // but "ab/c" does not and "a" is not below itself.
  return ci.size() > co.size() && std::equal(co.begin(), co.end(), ci.begin());
}

}  // namespace xfer
