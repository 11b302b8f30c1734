/*
 * Declares the Session that sends its requests over a Link held through a shared pointer, so every
 * holder of that link sees the same state. broken() reads the link's flag, which Link::error_text
 * sets once the SSH session or the SFTP channel is seen closed.
 */
#pragma once
// The Session over a live libssh link.
#include <memory>

#include "sftp/handles.hpp"
#include "sftp/session.hpp"

namespace sftp {

class LinkedSession final : public Session {
 public:
  explicit LinkedSession(std::shared_ptr<Link> link);

  Result<std::string> realpath(std::string_view path) override;
  Result<std::optional<Attrs>> stat(std::string_view path) override;
  Result<std::optional<Attrs>> lstat(std::string_view path) override;
  // Passes each entry to take as the listing arrives, so a caller such as folder_size can count
  // entries without keeping them.
  base::Status each_entry(std::string_view path, remote::ListingTally& tally,
                          const std::function<base::Status(Attrs&&)>& take) override;
  Result<std::unique_ptr<Reader>> open_read(std::string_view path) override;
  Result<std::unique_ptr<Writer>> open_write(std::string_view path, std::uint32_t mode) override;
  base::Status mkdir(std::string_view path, std::uint32_t mode) override;
  base::Status rmdir(std::string_view path) override;
  base::Status chmod(std::string_view path, std::uint32_t mode) override;
  base::Status remove(std::string_view path) override;
  Result<std::string> readlink(std::string_view path) override;
  base::Status symlink(std::string_view text, std::string_view link) override;
  base::Status rename(std::string_view from, std::string_view to) override;
  [[nodiscard]] bool posix_rename_offered() const override { return posix_rename_; }
  base::Status posix_rename(std::string_view from, std::string_view to) override;
  [[nodiscard]] bool broken() const override { return link_->broken; }
  std::string ciphers() override;

 private:
  Result<std::optional<Attrs>> stat_with(std::string_view path, bool follow);

  std::shared_ptr<Link> link_;
  // False until set; while it is false, SftpSink replaces a file by first moving the old one
  // aside.
  bool posix_rename_ = false;
  bool fsync_ = false;  // the server offers "fsync@openssh.com"
};

}  // namespace sftp
