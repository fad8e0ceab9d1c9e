// The polled status of a task's pull requests: gh's answer read as a status, and the refresh that
// records what changed as "pr_status_changed" events. The refresh blocks on the forge; call it
// without holding the state's lock, from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "state/common.h"
#include "domain/commit_records.h"
#include "json/value.h"
#include "tracker_records/ledger_ops.h"

namespace calvorine_lib::tracker::service {

// One pull request as the forge answered a poll.
struct PrPoll {
  calvorine_core::domain::PrState state = calvorine_core::domain::PrState::Open;
  std::optional<std::string> review;
  std::optional<std::string> checks;
  bool operator==(const PrPoll&) const = default;
};

// "failure", "pending" or "success" for gh's "statusCheckRollup"; none when it holds no checks.
std::optional<std::string> fold_checks(const calvorine_core::json::Value* rollup);
// gh's answer of `pr view --json state,reviewDecision,statusCheckRollup`.
PrPoll pr_poll_from_gh(const calvorine_core::json::Value& answer);

// Asks the tracker for a pull request by number: none when the tracker knows no pull requests.
using PrFetch = std::function<commands::CmdResult<std::optional<PrPoll>>(std::int64_t number)>;

// Polls the task's pull requests of the swept connection's repository that have no status yet or
// are open, and appends one "pr_status_changed" per pull request whose state, review or checks
// differ from the stored status, all with one time, by the system. A failed request appends none.
// True when anything was appended.
commands::CmdResult<bool> refresh_pull_requests(commands::AppState& state, const std::string& project_id,
                                                const commands::Task& task, const TrackerRef& tracker,
                                                const PrFetch& fetch);

// The fetch of a GitHub connection: gh, started for the first request that needs it.
PrFetch github_fetch(const std::string& repo);

}  // namespace calvorine_lib::tracker::service
