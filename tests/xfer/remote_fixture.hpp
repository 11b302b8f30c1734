#pragma once
// Remote transfers through the real router: connections are live clients placed in the
// shared Registry under an id, so "ovk://<id>/…" reaches them exactly as a saved
// connection would once opened.
#include <filesystem>
#include <map>
#include <string>

#include "capture.hpp"
#include "conn/backend.hpp"
#include "conn/direct_backend.hpp"
#include "conn/registry.hpp"
#include "fake_storage.hpp"
#include "support/temp_dir.hpp"
#include "xfer/transfers.hpp"

namespace xfer_test {

class RemoteTransfers : public Transfers {
 protected:
  RemoteTransfers() {
    app.config = t / "config";
    std::filesystem::create_directories(*app.config);
    reg = app.state().get<conn::Registry>();
  }

  void attach(const std::string& id, storage::Shared client) {
    ASSERT_TRUE(client) << "no client for " << id;
    reg->store(id, conn::storage_backend(std::move(client)));
  }
  std::shared_ptr<FakeStorage> attach_fake(const std::string& id) {
    auto fake = std::make_shared<FakeStorage>();
    attach(id, fake);
    return fake;
  }

  // Raises the cancel flag of every transfer (safe from any thread).
  void cancel_all() {
    auto transfers = app.state().get<xfer::Transfers>();
    std::lock_guard lock(transfers->mutex);
    for (auto& [id, flag] : transfers->flags) flag->store(true);
  }

  // The error text of a command, or "" when it answered.
  std::string command_error(const std::string& name, const Json& args) {
    const auto r = call(name, args);
    return r.ok() ? std::string() : r.body;
  }

  testing_support::TempDir t;
  std::shared_ptr<conn::Registry> reg;
};

// Writes one object through the layer's writer, its folder made first.
inline void put_object(storage::Client& c, const std::string& path, const std::string& bytes) {
  if (const auto slash = path.rfind('/'); slash != std::string::npos) {
    auto made = c.make_folder(path.substr(0, slash + 1));
    ASSERT_TRUE(made) << made.error();
  }
  auto w = c.writer(path);
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE((*w)->write(bytes)) << path;
  auto s = (*w)->close();
  ASSERT_TRUE(s) << s.error();
}

// The object's bytes, or "<absent>" when it is not there.
inline std::string object_text(storage::Client& c, const std::string& path) {
  auto m = c.stat(path);
  if (!m || m->mode == storage::Mode::folder) return "<absent>";
  auto bytes = c.read(path, 0, m->content_length.value_or(0));
  return bytes ? *bytes : "<unreadable: " + bytes.error() + ">";
}

// Contents as compared in trees: short ones as they are, long ones by length and hash,
// so a failure message stays readable.
inline std::string digest(const std::string& bytes) {
  if (bytes.size() <= 64) return bytes;
  return "<" + std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes)) + ">";
}

// Every file below `root` on the local disk (relative path -> digest of its bytes).
inline std::map<std::string, std::string> local_tree(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out[std::filesystem::relative(e.path(), root).string()] = digest(testing_support::read_file(e.path()));
  return out;
}

// Bytes that are not all alike, so a copy that drops or repeats a chunk shows.
inline std::string pattern(std::size_t n, char seed = 'a') {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 4096) % 26);
  return s;
}

}  // namespace xfer_test
