#include "fs/photos_branch.hpp"

#include <string>

namespace fs {

// The rescue store holds no items in this build (nothing can file them), so the
// virtual folder is refused plainly instead of shown as a folder that merely looks empty.
Result<Listing> list_photos_folder(rescue::Store&) { return base::fail(std::string(kPhotosUnavailable)); }

}  // namespace fs
