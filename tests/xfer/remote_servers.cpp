/*
 * Starts real storage servers on loopback for tests and builds clients that reach them: s3rver
 * under node for S3; Apache, lighttpd or nginx for WebDAV, chosen by Kind; and vsftpd or pyftpdlib
 * for FTP over TLS. Each constructor prepares its own directory, launches a storage_test::Process
 * and waits for the port. If the port never opens, the process is dropped instead of being kept
 * half-started. Every client gets the same kBounds and is nullptr when storage::build rejects the
 * settings. An FTP server either shares a CA it is given or makes one and points SSL_CERT_FILE at
 * it for as long as the server lives.
 */
#include "remote_servers.hpp"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "storage/settings.hpp"
#include "support/temp_dir.hpp"

namespace xfer_test {
namespace {

// No case here waits on these bounds to end a transfer: a stopped server refuses or
// drops the link at once. They only have to hold on two loaded cores, where the first
// TLS login to a server just started again has taken longer than 5 s under the
// sanitizers.
constexpr storage::Bounds kBounds{30, 30};

}  // namespace

// The port is chosen before start() so that a later stop() and start() reuse it, and clients built
// earlier keep working.
S3Server::S3Server(std::string data) : data_(std::move(data)), port_(storage_test::free_port()) { start(); }

void S3Server::start() {
  std::filesystem::create_directories(data_);
  const std::string bin = storage_test::source_dir() + "/tests/servers/node_modules/s3rver/bin/s3rver.js";
  // s3rver's continuation tokens use a cipher that OpenSSL 3 keeps in its legacy provider.
  process_ = std::make_unique<storage_test::Process>(
      std::vector<std::string>{"/usr/bin/node", "--openssl-legacy-provider", bin, "-d", data_, "-a", "127.0.0.1", "-p",
                               std::to_string(port_), "--silent", "--configure-bucket", "b"},
      data_ + "/../s3rver.log");
  // A server whose port never opened leaves process_ empty.
  if (!storage_test::wait_for_port(port_, *process_)) process_.reset();
}

// data_ and port_ stay as they are, so a new start() serves the same objects on the same port.
void S3Server::stop() { process_.reset(); }

storage::Shared S3Server::client(const std::string& root) const {
  storage::S3Settings s;
  s.bucket = "b";
  s.endpoint = endpoint();
  s.access_key_id = "S3RVER";
  s.secret_access_key = "S3RVER";
  s.root = root;
  // 5 << 20 is 5,242,880 bytes.
  s.part_size = 5 << 20;
  s.bounds = kBounds;
  auto c = storage::build(s);
  return c ? *c : nullptr;
}

// Every file this server writes sits under its own temporary directory, which owned_ holds.
DavServer::DavServer(Kind kind) : dir_(owned_.path()), port_(storage_test::free_port()) {
  namespace fsys = std::filesystem;
  const std::string& d = dir_;
  fsys::create_directories(d + "/www/dav");
  fsys::create_directories(d + "/run");
  int status = 0;
  (void)testing_support::run_capture("htpasswd -b -c " + d + "/htpasswd alice 'open sesame' 2>&1", &status);
  // Without a password file no server is started, and process_ stays empty.
  if (status != 0) return;
  // Only /dav and the paths below it need a login and take writes; the rest of www is served
  // plain.
  if (kind == Kind::lighttpd) {
    std::string conf = "server.document-root = \"" + d + "/www\"\nserver.bind = \"127.0.0.1\"\n";
    conf += "server.port = " + std::to_string(port_) + "\n";
    conf += "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_webdav\")\n";
    conf += "server.errorlog = \"" + d + "/error.log\"\n";
    conf += "auth.backend = \"htpasswd\"\nauth.backend.htpasswd.userfile = \"" + d + "/htpasswd\"\n";
    conf +=
        "auth.require = (\"/dav\" => (\"method\" => \"basic\", \"realm\" => \"test\", \"require\" => "
        "\"valid-user\"))\n";
    conf +=
        "$HTTP[\"url\"] =~ \"^/dav($|/)\" {\n  webdav.activate = \"enable\"\n  webdav.is-readonly = \"disable\"\n}\n";
    testing_support::write_file(d + "/lighttpd.conf", conf);
    process_ = std::make_unique<storage_test::Process>(
        std::vector<std::string>{"/usr/sbin/lighttpd", "-D", "-f", d + "/lighttpd.conf"}, d + "/lighttpd.out");
    if (!storage_test::wait_for_port(port_, *process_)) process_.reset();
    return;
  }
  if (kind == Kind::nginx) {
    // One process without a master (stopped by its id), as the user that started it.
    std::string conf = "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\n";
    conf += "daemon off;\nmaster_process off;\npid " + d + "/run/nginx.pid;\nerror_log " + d + "/error.log warn;\n";
    // client_max_body_size 0 lifts nginx's limit on request bodies, so large uploads reach the
    // server.
    conf += "events { worker_connections 256; }\nhttp {\n  access_log off;\n  client_max_body_size 0;\n";
    // Each temp path is set under run so that nginx writes nothing outside this directory.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      conf += "  " + std::string(temp) + "_temp_path " + d + "/run/" + temp + ";\n";
    conf += "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    root " + d + "/www;\n";
    conf +=
        "    location /dav/ {\n      dav_methods PUT DELETE MKCOL COPY MOVE;\n      dav_ext_methods PROPFIND "
        "OPTIONS;\n";
    conf += "      auth_basic \"test\";\n      auth_basic_user_file " + d + "/htpasswd;\n    }\n  }\n}\n";
    testing_support::write_file(d + "/nginx.conf", conf);
    process_ = std::make_unique<storage_test::Process>(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
        d + "/nginx.out");
    if (!storage_test::wait_for_port(port_, *process_)) process_.reset();
    return;
  }
  // Apache is the default kind; it loads each module it needs by path, one LoadModule line each.
  const std::string mods = "/usr/lib/apache2/modules/";
  std::string conf;
  for (const char* m :
       {"mpm_event", "authz_core", "authn_core", "authn_file", "auth_basic", "authz_user", "dav", "dav_fs"})
    conf += "LoadModule " + std::string(m) + "_module " + mods + "mod_" + m + ".so\n";
  conf += "ServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port_) + "\n";
  // The pid file, runtime directory and mutex all go under run, so several Apache servers can run
  // side by side.
  conf += "PidFile " + d + "/run/httpd.pid\nDefaultRuntimeDir " + d + "/run\nMutex file:" + d + "/run default\n";
  conf += "ErrorLog " + d + "/error.log\nLogLevel warn\nDocumentRoot " + d + "/www\n";
  conf += "DAVLockDB " + d + "/run/davlock\n";
  if (::geteuid() == 0) {
    // Apache drops to an unprivileged account, which must own what it serves.
    conf += "User nobody\nGroup nogroup\n";
    struct passwd* pw = ::getpwnam("nobody");
    struct group* gr = ::getgrnam("nogroup");
    // Hands the whole tree, the password file and config included, plus the directory itself, to
    // that account; a failed chown is ignored.
    if (pw && gr) {
      for (const auto& p : fsys::recursive_directory_iterator(d))
        (void)::chown(p.path().c_str(), pw->pw_uid, gr->gr_gid);
      (void)::chown(d.c_str(), pw->pw_uid, gr->gr_gid);
    }
  }
  conf += "<Directory " + d + "/www/dav>\n  DAV On\n  AuthType Basic\n  AuthName \"test\"\n  AuthUserFile " + d +
          "/htpasswd\n  Require valid-user\n</Directory>\n";
  testing_support::write_file(d + "/httpd.conf", conf);
  process_ = std::make_unique<storage_test::Process>(
      std::vector<std::string>{"/usr/sbin/apache2", "-f", d + "/httpd.conf", "-DFOREGROUND"}, d + "/apache.out");
  if (!storage_test::wait_for_port(port_, *process_)) process_.reset();
}

storage::Shared DavServer::client(const std::string& root) const {
  storage::WebdavSettings s;
  s.endpoint = endpoint();
  s.user = "alice";
  s.password = "open sesame";
  s.root = root;
  s.bounds = kBounds;
  auto c = storage::build(s);
  return c ? *c : nullptr;
}

// When a CA is passed in, trust_ stays empty, and the caller's existing SSL_CERT_FILE setting must
// already trust that CA.
FtpTlsServer::FtpTlsServer(std::string dir, const storage_test::TestCa* ca, Kind kind) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
  if (ca) {
    ca_ = *ca;
  } else {
    ca_ = storage_test::make_test_ca(dir_, "ftp");
    trust_ = std::make_unique<storage_test::ScopedEnv>("SSL_CERT_FILE", ca_.ca_cert);
  }
  // The server records its own port, credentials and path prefix, and client() reads them from
  // there.
  server_ = kind == Kind::vsftpd ? storage_test::start_vsftpd(dir_, "vsftpd", &ca_)
                                 : storage_test::start_pyftpdlib(dir_, "pyftpdlib", ca_);
}

FtpTlsServer::~FtpTlsServer() { stop(); }

storage::Shared FtpTlsServer::client(const std::string& root) const {
  storage::FtpSettings s;
  s.endpoint = "ftps://127.0.0.1:" + std::to_string(server_->port);
  s.user = server_->user;
  s.password = server_->password;
  // prefix comes first, so root is taken from the top of what this login may reach.
  s.root = server_->prefix + root;
  s.bounds = kBounds;
  auto c = storage::build(s);
  return c ? *c : nullptr;
}

std::string FtpTlsServer::log() const {
  const bool vsftpd = server_->kind == storage_test::FtpServer::Kind::vsftpd;
  // Joins the launcher's captured output with the server's own log.
  return storage_test::read_text(dir_ + (vsftpd ? "/vsftpd.out" : "/pyftpdlib.out")) +
         storage_test::read_text(server_->log);
}

void FtpTlsServer::stop() {
  // Does nothing when the server was never started or is already stopped.
  if (!server_ || !server_->process) return;
  // The sessions are the listener's children and outlive it: they go first, by id.
  for (const pid_t p : storage_test::descendants(server_->process->pid())) ::kill(p, SIGKILL);
  server_->process.reset();
}

void FtpTlsServer::start() {
  // Starts vsftpd again from the config kept in dir_ and on the port recorded before, so clients
  // built earlier reach it again.
  server_->process = std::make_unique<storage_test::Process>(
      std::vector<std::string>{"/usr/sbin/vsftpd", dir_ + "/vsftpd.conf"}, dir_ + "/vsftpd.out");
  if (!storage_test::wait_for_port(server_->port, *server_->process)) server_->process.reset();
}

}  // namespace xfer_test
