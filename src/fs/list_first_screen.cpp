#include "fs/list_first_screen.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "fs/dir_reader.hpp"
#include "fs/list_local.hpp"
#include "fs/listing_columns.hpp"
#include "fs/local_entry.hpp"
#include "fs/stat_fields.hpp"

namespace fs {
namespace {

using Clock = std::chrono::steady_clock;

// The folder's names one after another, NUL-terminated, and which are folders.
struct Names {
  std::string arena;
  std::vector<std::uint32_t> starts;
  std::vector<bool> dirs;

  [[nodiscard]] const char* at(std::size_t i) const { return arena.data() + starts[i]; }
};

// A folder is what the entry's own status says (a link is never one): the kernel's
// record tells it, except where the file system leaves the kind unknown.
bool is_folder(int dir_fd, const char* name, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

Names read_names(int dir_fd) {
  Names n;
  DirReader reader;
  reader.reset(dir_fd);
  while (const auto name = reader.next()) {
    n.starts.push_back(static_cast<std::uint32_t>(n.arena.size()));
    n.arena.append(name->data(), name->size() + 1);
    n.dirs.push_back(is_folder(dir_fd, name->data(), reader.type()));
  }
  return n;
}

}  // namespace

Result<FirstScreen> list_first_screen_local(std::string_view path, const NameOrder& order, const FirstScreenAsk& ask,
                                            std::uint64_t min_count) {
  const auto start = Clock::now();
  auto real = canonical_local(path);
  if (!real) return std::unexpected(std::move(real).error());
  const base::UniqueFd dir(::open(real->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return base::fail(base::os_error_at(base::lossy_utf8(*real), errno));

  const Names names = read_names(dir.get());
  FirstScreen out;
  out.read = names.starts.size();
  if (out.read < min_count) return out;

  std::vector<NamedEntry> entries(names.starts.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t end = i + 1 < names.starts.size() ? names.starts[i + 1] : names.arena.size();
    entries[i] = {std::string_view(names.at(i), end - names.starts[i] - 1), names.dirs[i]};
  }
  const auto pick = pick_first_screen(order, ask, entries);
  if (!pick) return out;
  out.shown = pick->shown;

  Listing l;
  l.entries.reserve(pick->candidates.size());
  struct stat st {};
  for (const std::uint32_t i : pick->candidates) {
    // One that vanished or cannot be read is left out, as the full listing leaves it.
    if (::fstatat(dir.get(), names.at(i), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    l.entries.push_back(
        local_entry(entries[i].name, S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size), mtime_ms_of(st)));
  }
  l.path = std::move(*real);
  l.parent = base::parent_of(l.path);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  l.walk_ms = static_cast<base::u128>(ns < 0 ? 0 : ns) / 1'000'000;
  out.listing = std::move(l);
  return out;
}

void write_json(base::JsonWriter& w, const FirstScreen& f) {
  if (!f.listing) {
    w.begin_object();
    w.field("first", false);
    w.end_object();
    return;
  }
  write_columns(w, *f.listing, [&](base::JsonWriter& more) {
    more.field("first", true);
    more.field("read", f.read);
    more.field("shown", f.shown);
  });
}

}  // namespace fs
