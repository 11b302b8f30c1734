#include "browse/read_slice.hpp"

#include <algorithm>

#include "browse/archive_branch.hpp"
#include "browse/place.hpp"
#include "browse/remote_branch.hpp"
#include "fs/read_slice.hpp"

namespace browse {

Result<base::RawBytes> read_slice(const conn::Context& ctx, std::shared_ptr<conn::Registry> reg, std::string path,
                                  std::uint64_t offset, std::uint64_t len) {
  const std::uint64_t n = std::min(len, fs::kMaxSlice);
  const Place place = place_of(path);
  if (place.kind == Place::Kind::remote) return read_slice_remote(ctx, *reg, path, offset, n);
  if (auto absolute = absolute_local(path); !absolute) return base::fail(absolute.error());
  if (place.kind == Place::Kind::archive) return read_slice_in_archive(place.inside, offset, n);
  return fs::read_slice_local(path, offset, n);
}

}  // namespace browse
