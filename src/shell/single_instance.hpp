#pragma once
// One window per user configuration: a second launch asks the running one to raise its
// window and ends. The instance holds an flock on a lock file and listens on a Unix socket
// beside it, both in $XDG_RUNTIME_DIR (else in the configuration folder), named after the
// configuration folder, so programs started with other configuration folders (tests run
// side by side) never meet. No session bus is needed.
#include <chrono>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace shell {

// This process is the instance: it keeps the lock while it runs and answers raise
// requests on `listener` (non-blocking; -1 when the socket could not be made).
struct FirstInstance {
  base::UniqueFd lock;
  base::UniqueFd listener;
};
// Another process is the instance and has raised its window.
struct RaisedOther {};

struct InstancePlaces {
  std::string lock;
  std::string socket;
};
// Where the instance of `config_dir` keeps its lock and its socket.
[[nodiscard]] InstancePlaces instance_places(const std::string& config_dir);

// Becomes the instance, or asks the running one to raise its window. Waits up to
// `patience` for an instance that is still starting to answer. Failure:
// "<lock>: <os error>", "<socket>: the running instance does not answer".
[[nodiscard]] Result<std::variant<FirstInstance, RaisedOther>> claim_instance(
    const std::string& config_dir, std::chrono::milliseconds patience = std::chrono::milliseconds(15000));

// The instance's side of one raise request: accepts a waiting connection from this user,
// calls `raise` and confirms. Answers false when nothing was waiting.
bool answer_raise_request(int listener, void (*raise)(void*), void* data);

}  // namespace shell
