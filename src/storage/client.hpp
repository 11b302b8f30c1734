#pragma once
// The object-storage access layer: one client per connection, shared by every command
// that uses the connection. Paths are relative to the connection's root, never with a
// leading "/"; a folder path ends in "/", and the empty path is the root itself.
//
// Every call blocks on the network: callers run it on the blocking pool. A client is
// safe to use from several threads at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "remote/place.hpp"

namespace storage {

enum class Mode { file, folder, unknown };

// Seconds and nanoseconds since 1970-01-01T00:00:00Z; seconds may be negative.
struct Time {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

struct Metadata {
  Mode mode = Mode::unknown;
  std::optional<std::uint64_t> content_length;
  std::optional<Time> last_modified;
  std::string etag;  // the server's entity tag as sent, quotes included; empty when none
  // The date was less than a minute old by the answer's own clock: another version may
  // carry the same date, so alone it tells no versions apart.
  bool weak_date = false;
};

// The failure of a copy whose source changed while it was read.
using remote::changed_while_copied;

// One listed object. `path` is relative to the root (a folder's ends in "/"); `name` is
// its last segment (a folder's ends in "/"). A listing never holds the listed folder
// itself, nor a name that is empty, ".", "..", or holds "/" or NUL inside a segment.
struct Entry {
  std::string path;
  std::string name;
  Metadata meta;
};

// An object being written. Nothing is visible at the target path until close()
// succeeds; abort() (or dropping an unclosed writer) completes nothing and removes
// whatever the upload left behind.
class Writer {
 public:
  virtual ~Writer() = default;
  [[nodiscard]] virtual base::Status write(std::span<const char> bytes) = 0;
  [[nodiscard]] virtual base::Status close() = 0;
  [[nodiscard]] virtual base::Status abort() = 0;
};

// The first bytes of a file and the version they belong to, both from one answer.
struct Opening {
  Metadata meta;      // a file's: its whole length, and the tag or date that answer sent
  std::string bytes;  // bytes [0, bytes.size()) of that version
};

// A file's bytes as one request delivers them.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to `buffer.size()` bytes; 0 once the file ended complete.
  [[nodiscard]] virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

class Client {
 public:
  virtual ~Client() = default;

  // Metadata of a file or folder path ("" is the root).
  [[nodiscard]] virtual Result<Metadata> stat(std::string_view path) = 0;
  // The children of `folder` ("" or a path ending in "/"); with `recursive`, every object
  // at any depth below it. Folders come with a trailing "/" in path and name. Held to the
  // listing bounds (storage/listing_bounds.hpp): one that exceeds them fails.
  // The names and paths a listing keeps count against the bound on kept text as well.
  [[nodiscard]] virtual Result<std::vector<Entry>> list(std::string_view folder, bool recursive) = 0;
  // The same entries, each handed to `take` as it comes and kept nowhere (a folder's size
  // adds them up); a failure of `take` ends the listing and is answered as it is. The
  // default goes through list().
  [[nodiscard]] virtual base::Status each_entry(std::string_view folder, bool recursive,
                                                const std::function<base::Status(Entry&&)>& take) {
    auto listed = list(folder, recursive);
    if (!listed) return base::fail(listed.error());
    for (Entry& e : *listed)
      if (auto taken = take(std::move(e)); !taken) return taken;
    return {};
  }
  // A file's metadata from the headers a read's answer carries (an HTTP HEAD), where a
  // server may tell versions apart by other validators there than stat reports (a WebDAV
  // server whose PROPFIND gives no ETag where its GET gives one); none where stat is that
  // answer already. What a read opened is compared with this, never with another kind.
  [[nodiscard]] virtual std::optional<Result<Metadata>> head(std::string_view path) {
    static_cast<void>(path);
    return std::nullopt;
  }
  // Bytes [start, end) of a file in one request; an empty range sends nothing.
  [[nodiscard]] virtual Result<std::string> read(std::string_view path, std::uint64_t start, std::uint64_t end) = 0;
  // The same read, made on condition that the object is still the one `seen` (its stat)
  // describes: its strong ETag, else its Last-Modified. One that changed fails with
  // changed_while_copied(path). A back end whose protocol has no conditional read (and a
  // `seen` with neither) answers false here and reads plainly; its callers compare a
  // fresh stat once the last byte is in, as they do when the date alone served.
  [[nodiscard]] virtual bool reads_conditionally(const Metadata& seen) const {
    static_cast<void>(seen);
    return false;
  }
  [[nodiscard]] virtual Result<std::string> read_unchanged(std::string_view path, std::uint64_t start,
                                                           std::uint64_t end, const Metadata& seen) {
    static_cast<void>(seen);
    return read(path, start, end);
  }
  // Bytes [0, end) of a file together with the version the same answer describes (its
  // whole length, and an ETag or a Last-Modified the rest can be read on condition of),
  // where one request tells all of that: a copy then needs no stat first. None for any
  // other answer (a refusal, a failure, a server that ignored the range or sent no
  // validator, or broke off its answer, as one store does for an empty object) and where
  // the protocol has no such answer: the caller stats first, and the stat words the failure.
  [[nodiscard]] virtual std::optional<Opening> open_ranged(std::string_view path, std::uint64_t end) {
    static_cast<void>(path);
    static_cast<void>(end);
    return std::nullopt;
  }
  // The whole file in one request, where the protocol reads it that way far more cheaply
  // than by ranges (FTP: one RETR, not a transfer of its own per range); null where
  // ranged reads serve.
  [[nodiscard]] virtual Result<std::unique_ptr<ByteStream>> stream(std::string_view path) {
    static_cast<void>(path);
    return std::unique_ptr<ByteStream>();
  }
  [[nodiscard]] virtual Result<std::unique_ptr<Writer>> writer(std::string_view path) = 0;
  // A writer for a name that was seen free: where the protocol can promise it (WebDAV's
  // "Overwrite: F"), its close never replaces a file that took the name meanwhile, and
  // fails with "<path>: File already exists" instead. Elsewhere the plain writer.
  [[nodiscard]] virtual Result<std::unique_ptr<Writer>> fresh_writer(std::string_view path) { return writer(path); }
  // Whether fresh_writer keeps that promise, so a name a listing showed free needs no
  // stat of its own before it is written.
  [[nodiscard]] virtual bool refuses_taken_names() const { return false; }
  // Creates a folder (path with or without the trailing "/").
  [[nodiscard]] virtual base::Status make_folder(std::string_view path) = 0;
  // Deletes one file, or one empty folder (path ending in "/").
  [[nodiscard]] virtual base::Status remove(std::string_view path) = 0;
  // Deletes a folder and everything below it.
  [[nodiscard]] virtual base::Status remove_all(std::string_view folder) = 0;
  // How many entries are directly inside `folder` (a path ending in "/") right now,
  // counting those a listing leaves out (a WebDAV member whose properties the server
  // will not tell): what decides whether a folder is empty enough to delete.
  [[nodiscard]] virtual Result<std::size_t> count_members(std::string_view folder) {
    auto listed = list(folder, false);
    if (!listed) return base::fail(listed.error());
    return listed->size();
  }
  // Deletes one file only while it is the version tagged `etag` (as the server sent it),
  // where the protocol makes a delete conditional (WebDAV: If-Match): false, and the file
  // stays, when another version holds the name by then. Elsewhere, or without a tag, the
  // plain delete.
  [[nodiscard]] virtual Result<bool> remove_unchanged(std::string_view path, const std::string& etag) {
    static_cast<void>(etag);
    if (auto r = remove(path); !r) return base::fail(r.error());
    return true;
  }
  // Deletes the folder `folder` (ending in "/") only when it holds nothing: false, and it
  // stays, when it holds something. A WebDAV collection's delete takes whatever is in it
  // at that moment, so there it is conditional on the collection's tag as it was counted
  // empty, where the server tags collections. A folder that is gone fails as not found.
  [[nodiscard]] virtual Result<bool> remove_if_empty(std::string_view folder) {
    auto members = count_members(folder);
    if (!members) return base::fail(members.error());
    if (*members != 0) return false;
    if (auto r = remove(folder); !r) return base::fail(r.error());
    return true;
  }
};

using Shared = std::shared_ptr<Client>;

}  // namespace storage
