// The one way agent programs and their descendants are stopped as a group: terminate, a fixed
// grace of two seconds, then kill. No shared state; any thread (the stop blocks its caller).
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "process/spawn.h"

namespace calvorine_machine::process {

inline constexpr std::chrono::seconds kGroupGrace{2};

// Sends one signal ("-TERM" or "-KILL") to the group; group ids of 1 or less, and other words,
// are refused.
calvorine_core::process::Result<void> signal_group(std::string_view word, std::uint32_t group);

// Terminate to the group, two seconds, then kill, whatever the first signal did. Reports nothing.
void kill_group(std::uint32_t group);

}  // namespace calvorine_machine::process
