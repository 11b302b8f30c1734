#pragma once
// An object store in memory for the cases no real server produces on demand: names a
// hostile server sends, objects without a length, a stat or a read that fails, and
// hooks that act at a chosen moment of a transfer. Folders exist through the objects
// below them or a marker; not-found answers read as the real clients' do, of kind
// not_found.
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "storage/client.hpp"

namespace xfer_test {

class FakeStorage final : public storage::Client, public std::enable_shared_from_this<FakeStorage> {
 public:
  std::map<std::string, std::string> objects;           // file path -> bytes
  std::set<std::string> markers;                        // folder paths ending in "/"
  std::vector<storage::Entry> extra_listed;             // added to every recursive listing
  std::set<std::string> stat_denied;                    // stat answers "access denied"
  bool lengthless = false;                              // stat reports no content length
  std::map<std::string, std::uint64_t> claimed_length;  // stat reports this length instead
  std::uint64_t fail_reads_from = UINT64_MAX;           // a read starting here or later fails
  std::function<void(const std::string& path, std::uint64_t start)> on_read;
  std::function<void(const std::string& path)> on_close;
  int stats = 0;

  void put(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    objects[path] = std::move(bytes);
  }
  [[nodiscard]] std::map<std::string, std::string> snapshot() {
    std::lock_guard lock(mutex_);
    return objects;
  }

  // An entity tag from the bytes, as object stores give one: a changed object answers
  // another.
  static std::string tag_of(const std::string& bytes) {
    return "\"" + std::to_string(std::hash<std::string>{}(bytes)) + "\"";
  }

  Result<storage::Metadata> stat(std::string_view path) override {
    std::lock_guard lock(mutex_);
    ++stats;
    const std::string p(path);
    if (stat_denied.contains(p)) return base::fail(p + ": access denied (HTTP 403)");
    if (p.empty()) return storage::Metadata{storage::Mode::folder, {}, {}, {}, false};
    if (!p.ends_with('/')) {
      if (auto it = objects.find(p); it != objects.end()) {
        storage::Metadata m{storage::Mode::file, {}, {}, tag_of(it->second), false};
        if (!lengthless) m.content_length = it->second.size();
        if (auto claimed = claimed_length.find(p); claimed != claimed_length.end()) m.content_length = claimed->second;
        return m;
      }
    }
    std::string folder = p.ends_with('/') ? p : p + "/";
    if (markers.contains(folder)) return storage::Metadata{storage::Mode::folder, {}, {}, {}, false};
    for (const auto& [k, v] : objects)
      if (k.starts_with(folder)) return storage::Metadata{storage::Mode::folder, {}, {}, {}, false};
    return base::fail(base::ErrorKind::not_found, p + ": not found");
  }

  Result<std::vector<storage::Entry>> list(std::string_view folder, bool recursive) override {
    std::lock_guard lock(mutex_);
    // A folder given without its "/" is its folder form, as the real clients take it.
    const std::string f = folder.empty() || folder.ends_with('/') ? std::string(folder) : std::string(folder) + "/";
    std::vector<storage::Entry> out;
    std::set<std::string> subfolders;
    for (const auto& [k, v] : objects) {
      if (!k.starts_with(f)) continue;
      const std::string rest = k.substr(f.size());
      const auto slash = rest.find('/');
      if (!recursive && slash != std::string::npos) {
        subfolders.insert(rest.substr(0, slash + 1));
        continue;
      }
      storage::Metadata m{storage::Mode::file, {}, {}, tag_of(v), false};
      if (!lengthless) m.content_length = v.size();
      out.push_back({k, rest.substr(rest.rfind('/') == std::string::npos ? 0 : rest.rfind('/') + 1), m});
    }
    for (const std::string& s : subfolders) out.push_back({f + s, s, {storage::Mode::folder, {}, {}, {}}});
    if (recursive) out.insert(out.end(), extra_listed.begin(), extra_listed.end());
    return out;
  }

  Result<std::string> read(std::string_view path, std::uint64_t start, std::uint64_t end) override {
    if (on_read) on_read(std::string(path), start);
    std::lock_guard lock(mutex_);
    if (start >= fail_reads_from) return base::fail(std::string(path) + ": the connection was reset");
    auto it = objects.find(std::string(path));
    if (it == objects.end())
      return base::fail(base::ErrorKind::not_found, std::string(path) + ": not found (HTTP 404)");
    if (start >= it->second.size()) return std::string();
    return it->second.substr(start, end - start);
  }

  Result<std::unique_ptr<storage::Writer>> writer(std::string_view path) override {
    return std::unique_ptr<storage::Writer>(new Writer(shared_from_this(), std::string(path)));
  }

  base::Status make_folder(std::string_view path) override {
    std::lock_guard lock(mutex_);
    std::string f(path);
    if (!f.empty() && !f.ends_with('/')) f += "/";
    if (!f.empty()) markers.insert(f);
    return {};
  }

  base::Status remove(std::string_view path) override {
    std::lock_guard lock(mutex_);
    const std::string p(path);
    if (objects.erase(p) || markers.erase(p)) return {};
    return base::fail(base::ErrorKind::not_found, p + ": not found");
  }

  base::Status remove_all(std::string_view folder) override {
    std::lock_guard lock(mutex_);
    const std::string f(folder);
    std::erase_if(objects, [&](const auto& kv) { return kv.first.starts_with(f); });
    std::erase_if(markers, [&](const std::string& m) { return m.starts_with(f); });
    return {};
  }

 private:
  class Writer final : public storage::Writer {
   public:
    Writer(std::shared_ptr<FakeStorage> owner, std::string path) : owner_(std::move(owner)), path_(std::move(path)) {}
    base::Status write(std::span<const char> bytes) override {
      data_.append(bytes.data(), bytes.size());
      return {};
    }
    base::Status close() override {
      owner_->put(path_, data_);
      if (owner_->on_close) owner_->on_close(path_);
      return {};
    }
    base::Status abort() override { return {}; }

   private:
    std::shared_ptr<FakeStorage> owner_;
    std::string path_;
    std::string data_;
  };

  std::mutex mutex_;
};

}  // namespace xfer_test
