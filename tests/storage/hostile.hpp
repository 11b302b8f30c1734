#pragma once
// tests/servers/hostile_http.py on a free loopback port, in one of its modes, stopped by
// process id when the object goes; it counts the requests it was sent.
#include <memory>
#include <string>
#include <vector>

#include "servers.hpp"
#include "support/temp_dir.hpp"

namespace storage_test {

class Hostile {
 public:
  Hostile(const testing_support::TempDir& dir, const std::string& mode)
      : name_(mode + "-" + std::to_string(++made_)), count_file_(dir / (name_ + ".count")) {
    const std::string port_file = dir / (name_ + ".port");
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/python3", source_dir() + "/tests/servers/hostile_http.py", "--mode", mode,
                                 "--port-file", port_file, "--count-file", count_file_},
        dir / (name_ + ".out"));
    port_ = wait_for_port_file(port_file, *process_);
  }
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Requests received so far.
  [[nodiscard]] std::size_t requests() const {
    const std::string text = read_text(count_file_);
    std::size_t n = 0;
    for (char c : text) n += c == '\n' ? 1 : 0;
    return n;
  }
  // Requests of one method ("GET", "DELETE") received so far.
  [[nodiscard]] std::size_t requests(const std::string& method) const {
    const std::string text = read_text(count_file_);
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\n', at);
      if (text.compare(at, method.size() + 1, method + " ") == 0) ++n;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return n;
  }

 private:
  static inline int made_ = 0;  // each server's files have names of their own
  std::string name_;
  std::string count_file_;
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

}  // namespace storage_test
