#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/path_kinds.hpp"
#include "base/paths.hpp"
#include "base/unique_fd.hpp"
#include "fs/copy_engine.hpp"
#include "fs/folder_ops.hpp"
#include "fs/fs_ops.hpp"
#include "fs/landing_queue.hpp"
#include "fs/pending_file.hpp"

namespace fs {
namespace {

constexpr int kNameAttempts = 100;

// A plain function, not a ProgressFn object: nothing to build before main.
void quiet(Job&, const std::string&) {}

// A duplicate never lands in or on anything it did not make: a name another process
// took after it was seen free is passed over for the next free one. A folder's duplicate
// is made here, so the copy fills only that folder; anything else is copied with "skip"
// for a name found taken, and tried again under the next. `job` is a job of its own:
// nothing can cancel it, and its only decision is its own target's.
base::Status duplicate_now(const std::string& path, Job& job) {
  struct stat st {};
  const bool folder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string target = unique_name(path);
    if (folder) {
      // Made with the source's bits less the umask, as a copied folder is; its owner may
      // write in it until everything is in.
      const unsigned mode = copy_mode(st.st_mode);
      if (::mkdir(target.c_str(), static_cast<mode_t>(mode | 0700U)) != 0) {
        if (errno == EEXIST) continue;
        return base::fail(error_at(target, errno));
      }
      // The new folder's name is settled with its files, even when it stays empty.
      const std::string parent = base::parent_of(target).value_or(".");
      if (const base::UniqueFd at(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); at) {
        job.landing->touch(at.get());
      }
      if (auto copied = copy_node(path, target, job, quiet); !copied) return copied;
      if ((mode & 0700U) != 0700U && ::chmod(target.c_str(), static_cast<mode_t>(mode & ~current_umask())) != 0) {
        return base::fail(error_at(target, errno));
      }
      return {};
    }
    job.decisions.insert_or_assign(target, Decision::skip);
    const std::uint64_t skipped = job.skipped;
    if (auto copied = copy_node(path, target, job, quiet); !copied) return copied;
    if (job.skipped == skipped) return {};
  }
  return base::fail(error_at(path, EEXIST));
}

// What a duplicate wrote, its folders' names and bits included, is on the disk before it
// answers: its files wait in a queue of its own, finished here.
base::Status duplicate(const std::string& path, Job& job) {
  job.landing = std::make_shared<LandingQueue>();
  base::Status done = duplicate_now(path, job);
  base::Status landed = job.landing->finish();
  job.landing.reset();
  if (!done) return done;
  return landed;
}

}  // namespace

base::Status duplicate_paths(std::vector<std::string> paths) {
  if (auto local = base::refuse_remote(paths); !local) return local;
  for (const std::string& path : paths) {
    if (auto local = base::refuse_photos_or_relative(path, "items of the photo library cannot be duplicated here");
        !local) {
      return local;
    }
  }
  // An item passed over (a link loop) is reported once every duplicate is made.
  std::string passed_over;
  for (const std::string& path : paths) {
    Job job;
    if (auto copied = duplicate(path, job); !copied) return copied;
    if (passed_over.empty()) passed_over = std::move(job.passed_over);
  }
  if (!passed_over.empty()) return base::fail(passed_over);
  return {};
}

}  // namespace fs
