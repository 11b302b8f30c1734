#pragma once
// The object-storage servers of the remote transfer suites, on loopback ports, with
// their data in a temporary folder, stopped by process id: s3rver (S3), Apache's
// mod_dav, lighttpd's mod_webdav and nginx (WebDAV) and vsftpd with explicit TLS (FTP).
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
  [[nodiscard]] std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string data_;
  int port_ = 0;
  std::unique_ptr<storage_test::Process> process_;
};

class DavServer {
 public:
  enum class Kind { apache, lighttpd, nginx };
  // Serves a temporary folder of its own (the server's account must reach it): Apache's
  // mod_dav, lighttpd's mod_webdav, or nginx's dav and dav-ext modules (an ETag on GET,
  // none in PROPFIND).
  explicit DavServer(Kind kind = Kind::apache);
  [[nodiscard]] bool up() const { return process_ != nullptr; }
  [[nodiscard]] storage::Shared client(const std::string& root = "") const;
  // The served folder on disk.
  [[nodiscard]] std::string files() const { return dir_ + "/www/dav"; }
  // The collection the client's endpoint names; user "alice", password "open sesame".
  [[nodiscard]] std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/dav"; }
  [[nodiscard]] std::string error_log() const { return dir_ + "/error.log"; }

 private:
  testing_support::TempDir owned_;
  std::string dir_;
  int port_ = 0;
  std::unique_ptr<storage_test::Process> process_;
};

// vsftpd requiring explicit TLS on both channels, anonymous sessions only (see
// storage_test::start_vsftpd). Without `ca` it makes a test CA of its own, which the
// process trusts through SSL_CERT_FILE while the object lives; with one (another
// server's) its certificate is signed by that CA instead.
class FtpTlsServer {
 public:
  // vsftpd (LIST listings, anonymous and chrooted) or pyftpdlib (MLSD, a named login):
  // two servers that answer the same commands differently.
  enum class Kind { vsftpd, pyftpdlib };
  explicit FtpTlsServer(std::string dir, const storage_test::TestCa* ca = nullptr, Kind kind = Kind::vsftpd);
  [[nodiscard]] const storage_test::TestCa& ca() const { return ca_; }
  ~FtpTlsServer();
  [[nodiscard]] bool up() const { return server_ && server_->process != nullptr && server_->port != 0; }
  // A client whose root is `root` inside the folder sessions may write in.
  [[nodiscard]] storage::Shared client(const std::string& root = "") const;
  // That folder on disk; what lies there is what the server holds, dot files included
  // (the server's listings leave those out).
  [[nodiscard]] std::string files() const { return server_->root; }
  [[nodiscard]] std::string log() const;
  // Ends the listener and every session process it forked, as a machine going down
  // would; start() serves the same folder on the same port again (vsftpd only).
  void stop();
  void start();

 private:
  std::string dir_;
  storage_test::TestCa ca_;
  std::unique_ptr<storage_test::ScopedEnv> trust_;
  std::unique_ptr<storage_test::FtpServer> server_;
};

}  // namespace xfer_test
