#pragma once
// Share mounts for unit tests: mounted shares, a kernel table and the next mount's
// outcome are set by the test; every request is recorded.
#include <mutex>
#include <string>
#include <vector>

#include "platform/mounts.hpp"

namespace testing_support {

class FakeMounts final : public platform::Mounts {
 public:
  struct Call {
    std::string location;
    platform::Login login;
    std::chrono::milliseconds limit{};
  };

  std::vector<std::string> supported_schemes() override {
    const std::lock_guard lock(mutex_);
    return schemes;
  }
  // Returns the path of the first entry whose location matches exactly, or an empty string when
  // none does.
  std::string mounted_path(const std::string& location) override {
    const std::lock_guard lock(mutex_);
    for (const auto& s : by_location) {
      if (s.location == location) return s.path;
    }
    return {};
  }
  std::vector<platform::MountedShare> mounted_shares() override {
    const std::lock_guard lock(mutex_);
    return shares;
  }
  std::string kernel_mount_table() override {
    const std::lock_guard lock(mutex_);
    return kernel_table;
  }
  // Records the location, login and limit of each request, and returns the same preset outcome
  // every time until the test changes it.
  std::expected<std::string, platform::MountFailure> mount(const std::string& location, const platform::Login& login,
                                                           std::chrono::milliseconds limit) override {
    const std::lock_guard lock(mutex_);
    calls.push_back({location, login, limit});
    return outcome;
  }

  std::vector<std::string> schemes{"file", "smb", "nfs", "sftp"};
  std::vector<platform::MountedShare> by_location;  // answers of mounted_path
  std::vector<platform::MountedShare> shares;
  std::string kernel_table;
  // By default every mount succeeds with a gvfs-style path; a test stores an unexpected
  // MountFailure here to make mount fail.
  std::expected<std::string, platform::MountFailure> outcome = std::string("/run/user/0/gvfs/share");
  std::vector<Call> calls;

 private:
  std::mutex mutex_;
};

}  // namespace testing_support
