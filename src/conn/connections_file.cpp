#include "conn/connections_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace conn {
namespace {

Result<std::string> read_whole(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::fail(base::os_error_at(path, errno));
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::os_error_at(path, errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

Result<std::string> config_path(const ipc::App& app) {
  auto dir = app.config_dir();
  if (!dir) return base::fail(dir.error());
  return base::join_path(*dir, kConnectionsFile);
}

Result<std::vector<Connection>> load_all(const ipc::App& app) {
  auto path = config_path(app);
  if (!path) return base::fail(path.error());
  struct stat st{};
  if (::stat(path->c_str(), &st) != 0) return std::vector<Connection>{};
  auto text = read_whole(*path);
  if (!text) return base::fail(text.error());
  if (!base::is_valid_utf8(*text)) return base::fail(*path + ": stream did not contain valid UTF-8");
  auto records = read_connections(*text);
  if (!records) return base::fail(*path + ": " + records.error());
  return records;
}

base::Status save_all_public(const ipc::App& app, std::span<const Connection> records) {
  auto path = config_path(app);
  if (!path) return base::fail(path.error());
  return base::write_file_atomic(*path, write_connections(records), base::FileMode::secret);
}

Result<Connection> find(const ipc::App& app, std::string_view id) {
  auto records = load_all(app);
  if (!records) return base::fail(records.error());
  for (Connection& c : *records) {
    if (c.id == id) return std::move(c);
  }
  return base::fail("No connection named " + std::string(id));
}

}  // namespace conn
