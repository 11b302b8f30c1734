#pragma once
// Namespace-aware XML reading over expat for server answers. A document with a DOCTYPE
// is refused outright, so no entity is ever declared, expanded or fetched.
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace storage {

struct XmlName {
  std::string_view ns;     // namespace URI, empty when none
  std::string_view local;  // local name
};

struct XmlHandler {
  std::function<void(XmlName)> start;
  // Called with the element's own text (character data directly inside it).
  std::function<void(XmlName, std::string_view text)> end;
};

[[nodiscard]] base::Status parse_xml(std::string_view document, const XmlHandler& handler);

}  // namespace storage
