// The review agents busy with one task (its open Review sessions, its review run, its headless AI
// review): reading which are active, and stopping them all. `read` runs on any thread (two short
// ledger runs under the application state's lock); `stop_review_agents` blocks (process ends,
// worktree removal, the lane cancel under the lane's own lock) and runs on the blocking pool.
// Nothing here holds two locks at once.
#pragma once

#include <cstdint>
#include <string>

#include "state/state.h"
#include "json/codec.h"
#include "lib/app.h"
#include "review_agents/ledger_ops.h"

namespace calvorine_lib::review_agents {

struct ReviewAgents {
  std::uint64_t sessions = 0;
  bool run = false;
  bool headless = false;
  bool operator==(const ReviewAgents&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ReviewAgents)

// The ledger's error when the task or this machine's replica id cannot be read ("task not found: {}").
OpResult<ReviewAgents> read(AppState& state, const std::string& project_id, const std::string& task_id);
// Ends the task's Review sessions ("task finished"), cancels its review run when this machine may
// ("the task finished"; a failure is the answer and the headless review is left running), stops
// its "ai_review" headless runs and revokes their tokens; answers what `read` gave before.
OpResult<ReviewAgents> stop_review_agents(App& app, const std::string& project_id, const std::string& task_id);

}  // namespace calvorine_lib::review_agents
