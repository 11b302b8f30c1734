#pragma once
// The shell's own operations that the page calls (opener, process, menus, resources,
// the version query), by name. They run on the main thread; each answers once.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "ipc/reply.hpp"

namespace shell {

// A channel the page created and passed inside an argument object: messages reach the
// page's handler in the order sent; after `end` the channel is closed.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual void send(std::uint64_t channel, std::string payload_json) = 0;
  virtual void end(std::uint64_t channel) = 0;
};

struct OpCall {
  const nlohmann::json& args;
  ChannelSink& channels;
};

using ShellOp = std::function<void(const OpCall&, ipc::ReplyFn)>;

class ShellOps {
 public:
  void add(std::string name, ShellOp op) { ops_.insert_or_assign(std::move(name), std::move(op)); }
  [[nodiscard]] const ShellOp* find(const std::string& name) const {
    const auto it = ops_.find(name);
    return it == ops_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, ShellOp> ops_;
};

// The id of a channel passed as an argument: the page writes it as {"__channel": id}.
[[nodiscard]] std::optional<std::uint64_t> channel_id(const nlohmann::json& value);

// A required string argument, or the decoding error in the router's words.
[[nodiscard]] Result<std::string> string_arg(const nlohmann::json& args, const std::string& op, const char* key);

}  // namespace shell
