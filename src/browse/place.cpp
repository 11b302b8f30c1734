/*
 * Classifies a path's text into a Place in the order photos, remote, archive split, leaving the
 * default kind otherwise, and checks that a local path is absolute.
 */
#include "browse/place.hpp"

#include <string>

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

base::Status absolute_local(std::string_view path) {
  // Only a leading '/' passes; an empty or relative path fails with the path in the message.
  if (path.starts_with('/')) return {};
  return base::fail(std::string(path) + ": not an absolute path");
}

}  // namespace browse
