// How an interactive agent session ends and hands its agent_session step on: finishing, exiting,
// stand-by and its closing, and the step's port from what the agent left. Callers' threads (the
// application's event bus worker, commands, the merge and cleanup jobs); no lane lock is held here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runner/common.h"

namespace calvorine_machine::circuit::session {

Result<void> finish_session(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                            bool keep_on_standby);
Result<void> session_exited(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                            std::optional<std::uint64_t> generation, const std::string& reason);
// The agent program ended by a signal or a non-zero status (`reason`, the exit reason): its step
// ends on "failed" with what happened, whatever it left behind; outside a run, a task still in
// progress needs attention.
Result<void> crashed(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                     const std::string& reason);
bool close_standby(Replica& replica, const std::string& project_id, const std::string& task_id);
Result<void> stopped(Replica& replica, const std::string& project_id, const std::string& task_id,
                     const std::string& session_id, const std::string& reason);
// An agent that split its task asks to be parked: its session ends as paused, and a run whose
// plan was decided as a split ends there.
Result<void> park_session(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id);
Result<void> settle_split(Replica& replica, const std::string& project_id, const std::string& task_id);
Result<void> hand_off(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                      const std::optional<std::string>& ai_rebase_base);
Result<void> append_system_comment(Replica& replica, const std::string& project_id, const std::string& task_id,
                                   const std::string& body);
// None when the agent left work; else the reason it did not.
Result<std::optional<std::string>> session_outcome(Replica& replica, const std::string& project_id,
                                                   const std::string& task_id, bool rebase_goal);

}  // namespace calvorine_machine::circuit::session
