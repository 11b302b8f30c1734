#include "browse/place.hpp"

#include "base/path_kinds.hpp"

namespace browse {

Place place_of(std::string_view path) {
  Place place;
  if (base::is_photos_path(path)) {
    place.kind = Place::Kind::photos;
  } else if (base::is_remote(path)) {
    place.kind = Place::Kind::remote;
  } else if (auto inside = archive::split_virtual(path)) {
    place.kind = Place::Kind::archive;
    place.inside = std::move(*inside);
  }
  return place;
}

}  // namespace browse
