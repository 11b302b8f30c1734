#pragma once
// The local copy engine shared by transfers, archive extraction and duplicates.
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "xfer/job.hpp"

namespace xfer {

// The first free sibling "<stem> (<n>).<ext>" / "<stem> (<n>)", n = 2, 3, …; a name
// whose status can be read without following links (a dangling link included) is taken.
[[nodiscard]] std::string unique_name(const std::string& path);

// Deletes a file or a symbolic link at `path`; refuses a folder.
[[nodiscard]] base::Status remove_existing(const std::string& path);

// Copies one local item to exactly `dest`, honouring the job's decisions, counters,
// progress callback and cancel flag. Failure: "<path>: <cause>" or "cancelled".
[[nodiscard]] base::Status copy_node(const std::string& src, const std::string& dest, Job& job,
                                     const ProgressFn& progress);

// A new file written beside its destination and renamed over it only when complete, so
// an overwrite never destroys the old file before the new one is whole. The temporary
// sibling is created exclusively without following links; destruction without commit()
// removes it and leaves the destination as it was.
class ReplacingFile {
 public:
  [[nodiscard]] static Result<ReplacingFile> create(const std::string& dest, unsigned mode = 0666);
  ReplacingFile(ReplacingFile&&) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) noexcept;
  ~ReplacingFile();

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] const std::string& dest() const { return dest_; }
  // Flushes, closes and renames the temporary file over the destination.
  [[nodiscard]] base::Status commit();

 private:
  ReplacingFile(std::string dest, std::string tmp, base::UniqueFd fd);
  void discard();

  std::string dest_;
  std::string tmp_;
  base::UniqueFd fd_;
};

}  // namespace xfer
