/*
 * Reads a run of bytes from a panel path, capping the length once and then dispatching to the
 * remote, archive or local reader.
 */
#include "browse/read_slice.hpp"

#include <algorithm>

#include "browse/archive_branch.hpp"
#include "browse/branch.hpp"
#include "browse/remote_branch.hpp"
#include "fs/read_slice.hpp"

namespace browse {

Result<base::RawBytes> read_slice(const conn::Context& ctx, std::shared_ptr<conn::Registry> reg, std::string path,
                                  std::uint64_t offset, std::uint64_t len) {
  // Capped before dispatch, so every branch receives the same bound; a len of 0 asks each for no
  // bytes.
  const std::uint64_t n = std::min(len, fs::kMaxSlice);
  const Branch branch = branch_of(path);
  if (branch.kind == Branch::Kind::remote) return read_slice_remote(ctx, *reg, path, offset, n);
  // Remote paths are exempt; archive and local paths must start with '/'.
  if (auto absolute = absolute_local(path); !absolute) return base::fail(absolute.error());
  if (branch.kind == Branch::Kind::archive) return read_slice_in_archive(branch.inside, offset, n);
  return fs::read_slice_local(path, offset, n);
}

}  // namespace browse
