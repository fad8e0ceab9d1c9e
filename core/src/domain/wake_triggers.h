// The reasons to wake an initiative's Steward, one sentence each, from its record and its history,
// and the reading of a failed command's output as a sign that the command itself is broken. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/event.h"
#include "domain/initiative_records.h"
#include "domain/payloads/initiative_definition.h"

namespace calvorine_core::domain {

// The line of a failed command's output that shows why it failed (trimmed, letters as written)
// and the plain cause.
struct BrokenSign {
  std::string line;
  std::string cause;
  bool operator==(const BrokenSign&) const = default;
};

// Output messages first (a program, module or script not found, …), then run summaries
// ("exit 127 in …", "could not be run"); none when nothing is recognised.
std::optional<BrokenSign> broken_command_sign(std::string_view evidence);

// The sentence for a failing verdict that is still in force, on a criterion of the initiative,
// whose evidence says the criterion itself may be wrong, and for which no correction waits.
std::optional<std::string> broken_criterion_trigger(
    const Initiative& initiative,
    const payload::InitiativeCriterionVerdict& verdict);

// The summary of the objective criteria as last run: how many pass, which fail, which never ran.
std::string criteria_run_trigger(const Initiative& initiative);

// The reasons to wake the Steward, distinct, in order: one per event after the last wake start
// that its own actor did not append, then the all-landed and criteria sentences. `history` is the
// initiative's events in ledger order; `landed` and `members` are the caller's member counts.
std::vector<std::string> wake_triggers(const Initiative& initiative,
                                       std::span<const Event> history, std::uint32_t landed,
                                       std::uint32_t members);

// The criteria a proposed "criterion" change leaves: `from` replaced by `to` or removed (the first
// equal one), `to` alone appended; none when `from` names no criterion of the list.
std::optional<std::vector<SuccessCriterion>> criteria_with_change(const std::vector<SuccessCriterion>& criteria,
                                                                 const std::optional<SuccessCriterion>& from,
                                                                 const std::optional<SuccessCriterion>& to);

}  // namespace calvorine_core::domain
