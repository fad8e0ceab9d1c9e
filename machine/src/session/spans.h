// Working spans: what one agent session did on a task between its launch and its end (the start
// record, the commits it made, its transcript archive), the session location check, and pausing
// or stopping a task's agent. Any thread; every ledger or registry access is its own short hold
// through the host, never kept across git, the session manager or transcript work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/task.h"
#include "harness/harness.h"
#include "session/host.h"

namespace calvorine_machine::agent::fleet {
enum class EndHow : std::uint8_t;
}  // namespace calvorine_machine::agent::fleet

namespace calvorine_machine::session {

// How a span closed: the transcript cursor at its end, and what went wrong in the commit capture
// (then the commits before the failure are recorded, and the failure is noted on the task).
struct SpanEnd {
  std::optional<std::string> cursor;
  std::optional<std::string> capture_failure;
};

Result<void> open_working_span(SessionHost& host, const calvorine_machine::harness::Harness& harness,
                               const std::string& project_id, const std::string& task_id,
                               const std::string& session_id, const std::string& workspace, std::int64_t launched_at);
SpanEnd finalize_span(SessionHost& host, const std::string& project_id, const std::string& task_id,
                      const std::string& session_id);
// The commits the task's worktrees hold beyond their bases and the task has not recorded yet,
// appended oldest first; the first failure ends the capture and is the answer.
Result<std::size_t> record_new_commits(SessionHost& host, const std::string& project_id, const std::string& task_id);
// Ends the task's live session for good and records `session_stopped` with the reason.
Result<void> stop_span(SessionHost& host, const std::string& project_id, const std::string& task_id,
                       const std::string& reason);
const calvorine_machine::harness::Harness& span_harness(SessionHost& host, const std::string& project_id,
                                                        const std::string& task_id, const std::string& session_id);

// Refuses when the task's session record belongs to another machine.
Result<void> ensure_session_local(SessionHost& host, const std::string& project_id, const Task& task);
Result<void> ensure_session_local_by_id(SessionHost& host, const std::string& project_id, const std::string& task_id);

// Takes the agent off the task without giving up its work: killed, tokens revoked, span closed,
// `session_paused` recorded so a later resume picks the conversation up. `how` is the end the
// Agents page lists (a stop from that page reads as stopped, not paused).
Result<void> pause_session_inner(SessionHost& host, const std::string& project_id, const std::string& task_id);
Result<void> pause_session_inner(SessionHost& host, const std::string& project_id, const std::string& task_id,
                                 calvorine_machine::agent::fleet::EndHow how);
// The same pause without the driver and location checks, for a machine that has lost the task's
// claim: the claim check would refuse it the very pause that hands the task over.
Result<void> pause_local_session(SessionHost& host, const std::string& project_id, const std::string& task_id);
Result<void> pause_local_session(SessionHost& host, const std::string& project_id, const std::string& task_id,
                                 calvorine_machine::agent::fleet::EndHow how);

}  // namespace calvorine_machine::session
