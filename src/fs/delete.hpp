#pragma once
// Removing local items: to the Trash, or for good with a report of what could not go.
// Defined in delete_to_trash.cpp (delete_to_trash) and delete.cpp (the rest).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "platform/trash.hpp"

namespace fs {

struct DeleteFailure {
  std::string path;    // UTF-8, invalid bytes replaced
  std::string reason;  // "<description> (os error <n>)"
  bool placeholder = false;
};

struct DeleteReport {
  static constexpr std::size_t kListed = 20;  // failures kept; later ones are only counted

  std::uint64_t removed = 0;
  std::uint64_t failed = 0;
  std::uint64_t placeholders = 0;
  std::vector<DeleteFailure> failures;

  void fail(const std::string& path, std::string reason, bool placeholder);
};

void write_json(base::JsonWriter& w, const DeleteFailure& f);
void write_json(base::JsonWriter& w, const DeleteReport& r);

// Removes one item with everything below it and adds the outcome to `report`. Items that
// are already gone count neither way; a link is removed, never what it points to. The
// walk holds each folder open and works relative to it without following links, so a
// link swapped in during the walk is removed as a link, never descended into.
void delete_tree(const std::string& path, DeleteReport& report);

// delete_tree over `paths` in order, into one report.
[[nodiscard]] DeleteReport delete_paths(const std::vector<std::string>& paths);

// Both commands refuse, before anything is touched, a path that is not a plain local one
// and one that names the root or ends in "." or ".." (base::refuse_folder_delete).

// Command: the paths removed for good, on the blocking pool.
[[nodiscard]] Result<DeleteReport> delete_permanent(std::vector<std::string> paths);

// Command: the paths moved to the Trash one by one; the first item that cannot go stops
// the command with "<path>: <cause>" (the items before it are in the Trash).
[[nodiscard]] base::Status delete_to_trash(std::shared_ptr<platform::Trash> trash, std::vector<std::string> paths);

}  // namespace fs
