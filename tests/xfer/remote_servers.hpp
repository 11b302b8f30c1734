#pragma once
// The object-storage servers of the remote transfer suites, on loopback ports, with
// their data in a temporary folder, stopped by process id: s3rver (S3) and Apache's
// mod_dav (WebDAV).
#include <memory>
#include <string>

#include "../storage/servers.hpp"
#include "storage/client.hpp"
#include "support/temp_dir.hpp"

namespace xfer_test {

class S3Server {
 public:
  // Serves bucket "b" from `data`; the same folder and port can be served again after
  // stop().
  explicit S3Server(std::string data);
  void start();
  void stop();
  [[nodiscard]] bool up() const { return process_ != nullptr; }
  // A client whose root is `root` inside the bucket; 5 MiB parts.
  [[nodiscard]] storage::Shared client(const std::string& root = "") const;

 private:
  std::string data_;
  int port_ = 0;
  std::unique_ptr<storage_test::Process> process_;
};

class DavServer {
 public:
  // Serves a temporary folder of its own (the server's account must reach it).
  DavServer();
  [[nodiscard]] bool up() const { return process_ != nullptr; }
  [[nodiscard]] storage::Shared client(const std::string& root = "") const;
  // The served folder on disk.
  [[nodiscard]] std::string files() const { return dir_ + "/www/dav"; }
  [[nodiscard]] std::string error_log() const { return dir_ + "/error.log"; }

 private:
  testing_support::TempDir owned_;
  std::string dir_;
  int port_ = 0;
  std::unique_ptr<storage_test::Process> process_;
};

}  // namespace xfer_test
