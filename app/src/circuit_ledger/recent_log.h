// Turns an initiative's history into the Steward's log for a wake prompt: people's comments,
// check-ins and earlier wakes with what they saw and decided. Pure function; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "domain/event.h"

namespace calvorine_lib::circuit::wake {

// The most entries a wake prompt shows; older ones are dropped.
inline constexpr std::size_t kRecentLogEntries = 16;
// A comment is shown cut to this many characters.
inline constexpr std::size_t kCommentChars = 400;

// The log entries of `history` (events in ledger order), oldest first, at most
// kRecentLogEntries of them. Events of other kinds give no entry.
std::vector<std::string> recent_log(std::span<const calvorine_core::domain::Event> history);

}  // namespace calvorine_lib::circuit::wake
