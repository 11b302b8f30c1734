#pragma once
// One remote place: the files of a saved connection, whichever protocol reaches them
// (object storage: S3-compatible storage, FTP over TLS, WebDAV; SFTP). Listings, folder
// sizes, slices for the viewer, transfers and the remote make-folder and delete commands
// all work through this interface; each protocol keeps its own safety rules inside its
// implementation (storage/storage_place.hpp, sftp/sftp_place.hpp).
//
// Paths are the place's own, as path_of makes them: object storage's are relative to
// the connection's root and never start with "/" ("" is the root); SFTP's are the
// request paths made from the connection's start folder. Every call blocks on the
// network: callers run it on the blocking pool. A place is safe to use from several
// threads at once.
//
// A failure is one message, worded as the protocol's layer words it: object storage's
// name the object as the layer does; SFTP's are "<request path>: <the server's or the
// client's text>", or, for a broken link, "<host>:<port>: <text>".
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace remote {

// One state of a file: its size and what else the place tells versions apart by (an
// entity tag, a modification time). A file that was replaced or written to since answers
// a different version; fields the place does not report stay empty on both sides.
struct Version {
  std::optional<std::uint64_t> size;
  std::string etag;  // a weak tag without its "W/": it turns strong once the file rests
  std::optional<std::pair<std::int64_t, std::uint32_t>> modified;  // seconds, nanoseconds since 1970
  // What else tells this file from another one put in its place with the same size and
  // time, where the place reports more: a local file's device, inode and change time; an
  // SFTP file's owner, group and permission bits (the protocol names no inode).
  std::vector<std::uint64_t> identity;
  bool operator==(const Version&) const = default;
};

// One file or folder as the place reports it.
struct Entry {
  std::string name;  // in a listing: never empty, ".", ".." nor holding "/"; empty for stat
  bool folder = false;
  Version version;
};

// What a path names itself, a final link not followed: a link is a link, whatever it
// names; a pipe, a socket or a device is special.
enum class Kind { none, file, folder, link, special };

struct WalkEntry {
  std::string rel;  // components joined by "/"
  std::uint64_t size = 0;
  Kind kind = Kind::file;  // file, link (never descended) or special
};

// Everything beneath a folder that is not a folder, and every folder below it (relative
// paths), with the access bits (mode & 07777) of the walked folder ("") and of the
// folders below it where the place reports them.
struct Walk {
  std::vector<WalkEntry> files;
  std::vector<std::string> folders;
  std::map<std::string, unsigned> modes;
};

struct FolderSize {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Reads one file from start to end. The end is answered only once the bytes read are
// exactly the file as it was opened: a source that changes meanwhile, or sends fewer or
// more bytes than its size then, fails instead ("<path>: changed while it was copied",
// or what it was found to hold).
class Source {
 public:
  virtual ~Source() = default;
  // Up to `buffer.size()` bytes; 0 at the end.
  [[nodiscard]] virtual Result<std::size_t> read(std::span<char> buffer) = 0;
  // The version that was opened, which every byte read belongs to.
  [[nodiscard]] virtual const Version& version() const = 0;
  // The file's st_mode where its kind of place has one (a local or an SFTP file).
  [[nodiscard]] virtual std::optional<unsigned> mode() const { return std::nullopt; }
};

// A file being written. Nothing is visible under its name before commit() succeeds.
class Sink {
 public:
  virtual ~Sink() = default;
  [[nodiscard]] virtual base::Status write(std::span<const char> bytes) = 0;
  [[nodiscard]] virtual base::Status commit() = 0;
  // Drops what was written (a temporary, an unfinished upload); the destination stays
  // as it was. Failures are not reported: the copy's own failure is.
  virtual void abort() = 0;
};

struct WriteOptions {
  // The destination was seen to hold a file, which the new one replaces: a place that
  // cannot rename over one moves it aside at once. Otherwise the name was seen free: a
  // place that refuses_taken_names() gives the file the name only while it still is.
  bool replaces = false;
  // The permission bits a new file is made with, where the place has them (SFTP).
  unsigned mode = 0644;
  // The file is on the server's disk before it takes its name, where the place can ask
  // for that (an SFTP server offering "fsync@openssh.com"): a move deletes its source
  // once the commit succeeds. A completed object-storage upload is stored already.
  bool durable = false;
  // A folder the transfer entered above the file (never a link then), or empty: right
  // before the file takes its name, where the place has links, that folder and each one
  // below it down to the file's are looked at again, and one that is no longer a folder
  // fails the commit with "<path>: moved while it was worked on", so nothing lands
  // through a link swapped in meanwhile.
  std::string entered;
};

class Place {
 public:
  virtual ~Place() = default;

  // The place's path for `rest`, the text after "ovk://<id>/".
  [[nodiscard]] virtual std::string path_of(std::string_view rest) const = 0;

  // What is at `path` (links followed); none when the place answers "not found", and
  // only then: every other failure is an error, so no caller mistakes an unreachable
  // file for a free name.
  [[nodiscard]] virtual Result<std::optional<Entry>> stat(std::string_view path) = 0;
  // The version of the file at `path` as the answers to reads tell it: what a Source's
  // version() is compared with (a server may report other validators in a listing than
  // in a read's answer). None when no file is there. Elsewhere stat's.
  [[nodiscard]] virtual Result<std::optional<Version>> read_version(std::string_view path) {
    auto at = stat(path);
    if (!at) return base::fail(at.error());
    if (!*at || (*at)->folder) return std::optional<Version>();
    return std::optional<Version>((*at)->version);
  }
  // A folder is at `path` (links followed); false when nothing is there.
  [[nodiscard]] virtual Result<bool> is_folder(std::string_view path) = 0;
  // What is at `path` itself, a final link not followed. A place without links or special
  // files tells only a folder from a file (`file` also when nothing is there).
  [[nodiscard]] virtual Result<Kind> kind_of(std::string_view path) {
    auto folder = is_folder(path);
    if (!folder) return base::fail(folder.error());
    return *folder ? Kind::folder : Kind::file;
  }
  // The entries directly inside the folder, in the place's order.
  [[nodiscard]] virtual Result<std::vector<Entry>> list(std::string_view folder) = 0;
  // Every file beneath the folder, held to the listing bounds (remote/listing_bounds.hpp).
  // A name that could leave the folder fails the walk with "<name>: unsafe name from
  // server".
  [[nodiscard]] virtual Result<Walk> walk(std::string_view folder) = 0;
  // What a folder's size is shown as: object storage counts every object below the
  // folder (one listing); SFTP only the folder's own files (a deep walk would cost a
  // request per folder). Failures carry the layer's text alone.
  [[nodiscard]] virtual Result<FolderSize> folder_size(std::string_view folder) = 0;

  // Bytes [offset, offset + n) of a file, fewer at its end.
  [[nodiscard]] virtual Result<std::string> read(std::string_view path, std::uint64_t offset, std::uint64_t n) = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<Source>> open_read(std::string_view path) = 0;
  // A file written under a temporary name (or an upload that completes only when
  // committed) that replaces `path` once committed. The folder holding it must exist.
  [[nodiscard]] virtual Result<std::unique_ptr<Sink>> open_write(std::string_view path,
                                                                 const WriteOptions& options) = 0;

  // The folder with every missing folder above it; an existing folder is fine.
  [[nodiscard]] virtual base::Status make_folder(std::string_view path) = 0;
  // The folder at `path`, whose parent exists, made when missing (with the access bits
  // `mode` where the place has them, less what its server takes), and never entered
  // through a link: a link there fails with "<path>: refusing to write through a link".
  [[nodiscard]] virtual base::Status enter_folder(std::string_view path, std::optional<unsigned> mode) {
    static_cast<void>(mode);
    return make_folder(path);
  }

  // Gives the folder at `path` the access bits `mode` where the place keeps them (SFTP);
  // a link there is never followed ("<path>: refusing to write through a link").
  // Elsewhere nothing changes.
  [[nodiscard]] virtual base::Status set_folder_mode(std::string_view path, unsigned mode) {
    static_cast<void>(path);
    static_cast<void>(mode);
    return {};
  }

  // Places that hold links (SFTP) carry a link as a link: its text, and a new link at
  // `path` with `text`. Without `replace` a taken name fails; with it, a file or link
  // there is replaced in one step (a folder never is). Elsewhere both fail.
  [[nodiscard]] virtual bool holds_links() const { return false; }
  [[nodiscard]] virtual Result<std::string> read_link(std::string_view path) {
    return base::fail(std::string(path) + ": links are not kept here");
  }
  [[nodiscard]] virtual base::Status make_link(std::string_view path, std::string_view text, bool replace) {
    static_cast<void>(text);
    static_cast<void>(replace);
    return base::fail(std::string(path) + ": links are not kept here");
  }
  // One file.
  [[nodiscard]] virtual base::Status remove(std::string_view path) = 0;
  // One file, only while it is the version `copied` where the place can make its delete
  // conditional (WebDAV's on the entity tag): false, and the file stays, when another one
  // holds the name by then. Elsewhere the plain remove.
  [[nodiscard]] virtual Result<bool> remove_unchanged(std::string_view path, const Version& copied) {
    static_cast<void>(copied);
    if (auto r = remove(path); !r) return base::fail(r.error());
    return true;
  }
  // The folder and everything in it, and nothing outside it: a folder below it that is
  // exchanged for a link or another folder meanwhile stops the delete with
  // "<path>: moved while it was worked on" where the place can tell.
  [[nodiscard]] virtual base::Status remove_tree(std::string_view folder) = 0;
  // The folder, only when it is empty; one that still holds something, or is gone
  // already, stays without a failure.
  [[nodiscard]] virtual base::Status remove_if_empty(std::string_view folder) = 0;

  // A write whose name was seen free (WriteOptions::replaces false) never replaces a file
  // that took the name meanwhile: its commit fails with "<path>: File already exists"
  // and the destination keeps that file. Places that cannot promise it answer false.
  [[nodiscard]] virtual bool refuses_taken_names() const { return false; }

  // The place can carry no more requests (its link timed out or closed): whoever caches
  // it should connect anew.
  [[nodiscard]] virtual bool broken() const { return false; }
};

using Shared = std::shared_ptr<Place>;

// The failure of a write refused because a link is where a folder was to be entered.
[[nodiscard]] inline std::string through_link(std::string_view path) {
  return std::string(path) + ": refusing to write through a link";
}

// The failure of a step refused because a folder it works in, or one above it up to the
// chosen item, is no longer the folder that was entered (a link or another object now).
[[nodiscard]] inline std::string moved_while_worked_on(std::string_view path) {
  return std::string(path) + ": moved while it was worked on";
}

// The failure of a copy whose source changed while it was read.
[[nodiscard]] inline std::string changed_while_copied(std::string_view path) {
  return std::string(path) + ": changed while it was copied";
}

}  // namespace remote
