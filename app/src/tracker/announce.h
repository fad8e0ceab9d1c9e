// The session-start announcement on a linked issue: when an agent session starts on a task, its
// issue is moved to the in-progress state of the connection's mapping, the tracker's own account
// is assigned when nobody was, a comment says who started which agent, and the stored snapshot
// records what was written. `spawn_announce_start` from any thread, returning at once; the work
// runs on a detached thread with connections of its own.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "registry/registry.h"
#include "registry/tracker.h"
#include "state/common.h"

namespace calvorine_lib::tracker::service {

// "Claude Code", "Codex", "coding" for no name, any other name as it is.
std::string harness_label(std::string_view harness);

// How long an announcement waits for a reconcile that holds the task, and in what steps.
struct ClaimWait {
  std::chrono::milliseconds step{100};
  std::chrono::milliseconds limit{15'000};
};

// A tracker's failure comes back as its own sentence.
commands::CmdResult<void> announce_with(store::Registry& registry, const std::string& project_id,
                                        const commands::Task& task, const store::tracker::TrackerSettings& settings,
                                        std::string_view harness, ClaimWait wait = {});

// The announcement on a thread of its own; a failure is one line on standard error.
void spawn_announce_start(std::string_view project_id, std::string_view task_id, std::string_view harness);

}  // namespace calvorine_lib::tracker::service
