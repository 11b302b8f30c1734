#pragma once
// What the connections take from the program that runs them: where connections.json
// lives and the secret store. The command layer builds one per call.
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/secrets.hpp"

namespace conn {

struct Context {
  // The per-user configuration folder, created when missing; asked only when needed, so
  // a command that never reads the file never fails for want of it.
  std::function<Result<std::string>()> config_dir;
  // The secret store; null on a machine without one.
  std::shared_ptr<platform::Secrets> secrets;
};

}  // namespace conn
