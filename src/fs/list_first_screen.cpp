#include "fs/list_first_screen.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>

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

// A folder is what the entry's own status says (a link is never one): the kernel's
// record tells it, except where the file system leaves the kind unknown.
bool is_folder(int dir_fd, const char* name, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<FirstScreen> list_first_screen_local(std::string_view path, const NameOrder& order, const FirstScreenAsk& ask,
                                            std::uint64_t min_count, std::uint64_t min_status_ms) {
  const auto start = Clock::now();
  auto real = canonical_local(path);
  if (!real) return std::unexpected(std::move(real).error());
  const base::UniqueFd dir(::open(real->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return base::fail(base::os_error_at(base::lossy_utf8(*real), errno));

  // The names pass through the picker as they are read: only its candidates are kept.
  FirstScreenPicker picker(order, ask);
  FirstScreen out;
  {
    DirReader reader;
    reader.reset(dir.get());
    while (const auto name = reader.next()) {
      ++out.read;
      if (!picker.add(*name, is_folder(dir.get(), name->data(), reader.type()), is_hidden_name(*name)))
        return FirstScreen{};
    }
  }
  if (out.read < min_count) return FirstScreen{};
  out.shown = picker.shown();

  Listing l;
  const auto candidates = picker.take();
  l.entries.reserve(candidates.size());
  struct stat st {};
  const auto stats_start = Clock::now();
  for (const auto& c : candidates) {
    // One that vanished or cannot be read is left out, as the full listing leaves it.
    if (::fstatat(dir.get(), c.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    l.entries.push_back(
        local_entry(c.name, S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size), mtime_ms_of(st)));
  }
  if (min_status_ms > 0 && !candidates.empty()) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - stats_start).count();
    const double per_entry_ns = static_cast<double>(ns < 0 ? 0 : ns) / static_cast<double>(candidates.size());
    if (per_entry_ns * static_cast<double>(out.read) < static_cast<double>(min_status_ms) * 1e6) return FirstScreen{};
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
