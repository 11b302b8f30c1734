#pragma once
// One application that can open a file, as the Open With menu shows it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.hpp"

namespace desktop {

struct AppChoice {
  std::string name;
  std::string path;  // the application's .desktop file
  bool is_default = false;
  std::optional<std::string> version;             // desktop entries carry none: always null
  std::optional<std::vector<std::uint8_t>> icon;  // PNG bytes of a 32 × 32 icon
};

void write_json(base::JsonWriter& w, const AppChoice& c);

// The default application first, then by the names' full Unicode lower-case forms
// compared byte by byte; equal names keep their order.
void order_choices(std::vector<AppChoice>& choices);

}  // namespace desktop
