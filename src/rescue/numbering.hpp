#pragma once
// Capture-date texts and the numbers that tell apart the items sharing one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rescue/item.hpp"

namespace rescue {

// The latest instant a capture date may name: 9999-12-30 22:00:00 UTC.
inline constexpr std::uint64_t kLastTakenMs = 253402207200000ULL;

// "YYYY-MM-DD HH:MM:SS" (or "YYYY-MM-DD" when only the date is known) in local time;
// none for an unknown or out-of-range time.
[[nodiscard]] std::optional<std::string> date_name(std::uint64_t taken_ms, bool taken_has_time);

// Gives every item whose seq is 0 the number after the highest one in its date group.
// Numbers once given never change.
void assign_seqs(std::vector<Item>& items);

}  // namespace rescue
