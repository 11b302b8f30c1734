#pragma once
// One place a remote transfer, its plan or a remote command works on: a path on the
// local disk, or a path inside a saved connection together with that connection's live
// remote place (remote/place.hpp), whatever its protocol. Endpoints are short-lived
// values made from the page's path texts; copying one shares the connection's one client.
//
// Every operation that touches a disk or a server blocks: callers run on the blocking
// pool.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "conn/backend.hpp"
#include "conn/registry.hpp"
#include "remote/place.hpp"
#include "xfer/context.hpp"

namespace xfer {

struct LocalPlace {
  std::string path;  // exactly as given: raw bytes, no normalisation
};

struct RemotePlace {
  std::string id;  // the connection's id, which tells two connections apart
  conn::Backend backend;
  // The place's own path (remote::Place::path_of). Object storage: relative to its root,
  // never with a leading "/" ("" is the root). SFTP: the request path made from the start
  // folder.
  std::string path;

  [[nodiscard]] remote::Place& place() const { return *backend.place; }
};

struct Endpoint {
  std::variant<LocalPlace, RemotePlace> place;

  [[nodiscard]] bool is_local() const { return std::holds_alternative<LocalPlace>(place); }
  [[nodiscard]] const LocalPlace* local() const { return std::get_if<LocalPlace>(&place); }
  [[nodiscard]] const RemotePlace* remote() const { return std::get_if<RemotePlace>(&place); }
  // The path of either kind: local bytes, or the path inside the connection.
  [[nodiscard]] const std::string& path() const {
    return std::visit([](const auto& p) -> const std::string& { return p.path; }, place);
  }
};

// Lambdas for std::visit over the kinds of place.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

[[nodiscard]] inline Endpoint local_endpoint(std::string path) { return Endpoint{LocalPlace{std::move(path)}}; }

// A path text as an Endpoint. "ovk://…" opens (or reuses) the connection's Backend;
// anything else is a local path, nothing checked. Failure: "Malformed remote path", or
// the connection's own message unchanged.
[[nodiscard]] Result<Endpoint> resolve(const Context& ctx, conn::Registry& reg, std::string_view text);

// The place `name` below `e` (`name` may hold "/" to reach deeper); same connection.
[[nodiscard]] Endpoint child(const Endpoint& e, std::string_view name);
// The last component as text ("" when there is none: "/", "", a path ending in "..",
// an object-storage root).
[[nodiscard]] std::string name(const Endpoint& e);
// The last component's raw bytes (local names that are not UTF-8 stay as they are).
[[nodiscard]] std::string raw_name(const Endpoint& e);
// The path as shown and as used for decision keys: a local path as text, or the path
// inside the connection without "ovk://" and without the id.
[[nodiscard]] std::string display(const Endpoint& e);
// The folder holding `e`: a local path's parent ("" when none); a remote path cut
// before its last "/" ("" when none is left).
[[nodiscard]] Endpoint parent(const Endpoint& e);

// Both name the same item: the same connection and the same path, repeated and trailing
// "/" and "." components aside; local paths also by device and inode.
[[nodiscard]] bool same_item(const Endpoint& a, const Endpoint& b);
// `inner` lies strictly below `outer` on the same connection (local: resolved paths).
[[nodiscard]] bool lies_below(const Endpoint& outer, const Endpoint& inner);

// What is at an endpoint: a file with its size, nothing, or an answer that could not be
// had. Only the place's own "not found" counts as absent; every other failure is an
// error, so no caller mistakes an unreachable file for a free name.
using FileProbe = Result<std::optional<std::uint64_t>>;

// The size of the file at `e`; absent for nothing there and for a folder (and, locally,
// for anything but a regular file). Failure: "<path>: <cause>".
[[nodiscard]] FileProbe stat_file(const Endpoint& e);
// One state of a file, local or remote: its size and what else the place tells apart
// versions by (an ETag, a modification time).
using FileVersion = remote::Version;

// A local file's version: size and modification time, and its device, inode and change
// time, so a file that took the name meanwhile is another version.
[[nodiscard]] FileVersion local_version(const struct stat& s);

// The version of the file at `e` as a read of it tells versions (what a copy's
// Copied::version is compared with); none when no file is there (a folder, nothing).
// Failure: "<path>: <cause>".
[[nodiscard]] Result<std::optional<FileVersion>> file_version(const Endpoint& e);

// A folder is at `e`, links followed (a link to a folder counts); false when nothing is
// there. What an item is, for what is done with it, is kind_of's answer.
[[nodiscard]] Result<bool> is_dir(const Endpoint& e);

// What is at `e` itself, a final link not followed (locally lstat, over SFTP LSTAT). A
// place without links or special files tells only a folder from a file, and answers a
// file also where nothing is.
using Kind = remote::Kind;
[[nodiscard]] Result<Kind> kind_of(const Endpoint& e);

// The place keeps links as links (the local disk, SFTP); elsewhere a link to a folder
// cannot be carried.
[[nodiscard]] bool holds_links(const Endpoint& e);
// The text of the link at `e`, as it was written.
[[nodiscard]] Result<std::string> read_link(const Endpoint& e);
// A new link at `e` holding `text`. Without `replace` a taken name fails; with it a file
// or a link there is replaced in one step, a folder never.
[[nodiscard]] base::Status make_link(const Endpoint& e, const std::string& text, bool replace);

// Files in walk order (relative paths, components joined by "/"; local names keep their
// raw bytes), each with its kind (a regular file, a link, a special file), every folder
// below the walked one and the folders' access bits.
using WalkEntry = remote::WalkEntry;
using Walk = remote::Walk;

// Everything beneath the folder `e` that is not a folder: folders from a stack, the last
// found first, files in listing order; links are reported as links and never
// descended. A name from a server that could leave the folder fails the walk with
// "<name>: unsafe name from server".
[[nodiscard]] Result<Walk> walk(const Endpoint& e);
// The folder at `e` with every missing folder above it; an existing folder is fine.
[[nodiscard]] base::Status mkdir(const Endpoint& e);
// The folder at `e` for something to be written into it, made when missing with every
// missing folder above it, and never entered through a link: a link at `e` fails with
// "<path>: refusing to write through a link" (the folders above are the user's). A folder
// it makes gets the access bits `bits` (mode & 0777, never setuid, setgid or sticky)
// less the umask, the owner's read, write and search kept so that it can be filled;
// none: a new folder's default. An existing folder keeps its own.
[[nodiscard]] base::Status enter_folder(const Endpoint& e, std::optional<unsigned> bits);
// Gives the folder at `e` (never through a link) the access bits `mode`, where its place
// keeps them; elsewhere nothing changes. A folder entered to be filled gets its final
// bits this way once its contents are in.
[[nodiscard]] base::Status set_folder_mode(const Endpoint& e, unsigned mode);
[[nodiscard]] base::Status delete_file(const Endpoint& e);
// The folder and everything in it.
[[nodiscard]] base::Status delete_dir(const Endpoint& e);
// Removes the folder only when it is empty; a folder that still holds something, or is
// gone already, is left without a failure.
[[nodiscard]] base::Status remove_if_empty(const Endpoint& e);

}  // namespace xfer
