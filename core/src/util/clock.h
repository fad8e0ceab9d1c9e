// The time source of the system in milliseconds since the Unix epoch, replaceable in tests.
// Any thread; a pinned time is held in an atomic.
#pragma once

#include <cstdint>
#include <optional>

namespace calvorine_core::util {

// Milliseconds since the epoch; 0 when the system clock reads before it.
std::int64_t now_ms();

// The same reading of the system clock, never pinned: for stamps whose callers' tests do not pin
// the clock and must not see a pinned one.
std::int64_t wall_ms();

// Pins the clock to `ms` (tests), or back to the system clock with nullopt.
void pin_clock(std::optional<std::int64_t> ms);

}  // namespace calvorine_core::util
