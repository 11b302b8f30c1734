#pragma once
// A Trash for unit tests: items are renamed into a holding folder (so they leave their
// place as with the real Trash), every request is recorded, and one chosen path can be
// made to fail.
#include <cstdio>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "platform/trash.hpp"

namespace testing_support {

class FakeTrash final : public platform::Trash {
 public:
  explicit FakeTrash(std::string holding) : holding_(std::move(holding)) {}

  base::Status move_to_trash(const std::string& path) override {
    requests.push_back(path);
    if (path == refuse_path) return base::fail(refuse_reason);
    const std::string to =
        base::join_path(holding_, std::to_string(requests.size()) + "-" + base::file_name_of(path).value_or("x"));
    if (std::rename(path.c_str(), to.c_str()) != 0) return base::fail("rename failed");
    return {};
  }

  std::vector<std::string> requests;
  std::string refuse_path;
  std::string refuse_reason = "the Trash is full";

 private:
  std::string holding_;
};

}  // namespace testing_support
