#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "base/host_name.hpp"
#include "base/os_error.hpp"
#include "sftp/handles.hpp"
#include "sftp/session.hpp"
#include "sftp/session_impl.hpp"
#include "sftp/sftp_paths.hpp"
#include "sftp/verifier.hpp"

namespace sftp {
namespace {

// The order in which host keys are asked for; the server's first common one is checked.
constexpr const char* kHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

// Never prompts: a key that needs a passphrase nobody gave fails instead.
int refuse_prompt(const char*, char*, std::size_t, int, int, void*) { return -1; }

std::string client_text(ssh_session s) {
  const char* text = ssh_get_error(s);
  return text != nullptr ? std::string(text) : std::string();
}

// Why a private key file could not be read: the OS's word when the file cannot be
// opened, else that its contents are not a key we can decrypt.
std::string key_read_failure(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::os_error_at(path, errno);
  if (S_ISDIR(st.st_mode)) return base::os_error_at(path, EISDIR);
  if (FILE* f = std::fopen(path.c_str(), "rb"); f == nullptr) {
    return base::os_error_at(path, errno);
  } else {
    std::fclose(f);
  }
  return path + ": not a private key, or a wrong passphrase";
}

bool set(ssh_session s, ssh_options_e option, const void* value) { return ssh_options_set(s, option, value) == 0; }

}  // namespace

Result<Shared> connect(Target t) {
  init_once();
  const std::uint16_t port = t.port == 0 ? 22 : t.port;
  const std::string where = t.host + ":" + std::to_string(port);
  // A host with "user@", an option-like leading "-" or anything that is not a name or
  // address would change what is connected to, or what the suggested ssh command does.
  if (!base::valid_host(t.host)) return base::fail(t.host + ": not a valid host name");

  auto link = std::make_shared<Link>();
  link->ssh.reset(ssh_new());
  ssh_session s = link->ssh.get();
  if (s == nullptr) return base::fail(where + ": out of memory");

  const unsigned int port_value = port;
  const long timeout = kTimeoutSeconds;
  link->where = where;
  const int no = 0;
  const int yes = 1;
  // No configuration file, no known_hosts of libssh's own: host keys are asked for in our
  // order and judged by the Verifier alone.
  // libssh's own folder (default identities, its known_hosts) is never used; naming one
  // keeps it from needing a home directory at all.
  if (!set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) || !set(s, SSH_OPTIONS_SSH_DIR, "/nonexistent") ||
      !set(s, SSH_OPTIONS_HOST, t.host.c_str()) || !set(s, SSH_OPTIONS_PORT, &port_value) ||
      !set(s, SSH_OPTIONS_TIMEOUT, &timeout) ||
      // SFTP is request and answer: without TCP_NODELAY each small request can wait for
      // the peer's delayed acknowledgement.
      !set(s, SSH_OPTIONS_NODELAY, &yes) || !set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") ||
      !set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") || !set(s, SSH_OPTIONS_HOSTKEYS, kHostKeys) ||
      (!t.user.empty() && !set(s, SSH_OPTIONS_USER, t.user.c_str())))
    return base::fail(where + ": " + client_text(s));
  if (t.user.empty()) {
    // libssh would otherwise log in as the local account's name.
    if (!set(s, SSH_OPTIONS_USER, "")) return base::fail(where + ": " + client_text(s));
  }

  if (ssh_connect(s) != SSH_OK) return base::fail(where + ": " + client_text(s));
  // libssh bounds the steps up to the channel itself; starting SFTP waits for the
  // server's version without a bound of its own, so the watchdog covers every step.
  Deadline bound(*link);
  const auto failed = [&] { return base::fail(link->timed_out ? link->timeout_text() : client_text(s)); };

  // The host key, before anything secret leaves.
  {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(s, &raw) != SSH_OK) return base::fail(host_key_rejection(t.host, port));
    SshKeyPtr key(raw);
    // The protocol blob, by way of its base64 form (libssh 0.10 exports no blob call).
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK || b64 == nullptr)
      return base::fail(host_key_rejection(t.host, port));
    KeyBlob server;
    const bool decoded = decode_base64(b64, server.blob);
    ssh_string_free_char(b64);
    if (!decoded) return base::fail(host_key_rejection(t.host, port));
    server.type = blob_type(server.blob);
    const Verifier verifier(t.host, port, t.trust_new_host, t.own_known_hosts);
    if (auto trusted = verifier.check_host_key(server); !trusted) return base::fail(trusted.error());
  }

  // Exactly one method: the key when a key path is set, else the password (even empty).
  int auth = SSH_AUTH_ERROR;
  if (!t.key_path.empty()) {
    const std::string path = expand_tilde(t.key_path);
    ssh_key raw = nullptr;
    const char* passphrase = t.secret.empty() ? nullptr : t.secret.c_str();
    if (ssh_pki_import_privkey_file(path.c_str(), passphrase, refuse_prompt, nullptr, &raw) != SSH_OK || raw == nullptr)
      return base::fail(key_read_failure(path));
    SshKeyPtr key(raw);
    // RSA keys sign with rsa-sha2-512/256 as the server's server-sig-algs allow.
    bound.renew();
    auth = ssh_userauth_publickey(s, nullptr, key.get());
    if (auth == SSH_AUTH_DENIED || auth == SSH_AUTH_PARTIAL)
      return base::fail("Key authentication failed. Check the key path and passphrase.");
  } else {
    bound.renew();
    auth = ssh_userauth_password(s, nullptr, t.secret.c_str());
    if (auth == SSH_AUTH_DENIED || auth == SSH_AUTH_PARTIAL)
      return base::fail("Authentication failed. Check the username and password.");
  }
  if (auth != SSH_AUTH_SUCCESS) return failed();

  bound.renew();
  link->channel.reset(ssh_channel_new(s));
  if (!link->channel || ssh_channel_open_session(link->channel.get()) != SSH_OK) {
    auto text = failed();
    link->channel.reset();
    return text;
  }
  bound.renew();
  if (ssh_channel_request_subsystem(link->channel.get(), "sftp") != SSH_OK) return failed();
  link->sftp.reset(sftp_new_channel(s, link->channel.get()));
  if (!link->sftp) return failed();
  // The SFTP client owns its channel from here on and frees it with itself.
  static_cast<void>(link->channel.release());
  bound.renew();
  if (sftp_init(link->sftp.get()) != SSH_OK) return failed();
  return std::shared_ptr<Session>(std::make_shared<LinkedSession>(std::move(link)));
}

}  // namespace sftp
