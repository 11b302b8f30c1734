#pragma once
#include <memory>
#include <string>

#include "ipc/app.hpp"
#include "rescue/store.hpp"

namespace app {

inline constexpr const char* kRescueFileName = "photos-rescue.json";

enum class RescueOpen {
  at_start,  // the window starting: requests the last run left are dropped
  beside,    // a tool beside the window: the file as it is, never rewritten by the load
};

// Points the shared rescue store at photos-rescue.json in the config dir and loads it.
// Answers the store, or null when the config dir cannot be resolved (then nothing is
// set: the store lives in memory only).
std::shared_ptr<rescue::Store> open_rescue_store(ipc::App& app, RescueOpen how);

// The photo rescue's steps at launch, begun before any command is handled and run off
// the calling thread: the store's file is read (requests the last run left are
// dropped), the start-up task is spawned, and the listener starts when its preference
// says so. Answers once the load holds the store, so no command comes before it. Without
// a config dir nothing happens: the store lives in memory only and no listener starts.
void start_rescue(ipc::App& app);

}  // namespace app
