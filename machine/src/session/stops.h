// Stopping what a person can stop beside a task's own session: the task's headless AI review and
// a chat session's running turn. No lock of their own: the headless registry, the table of live
// turns and the tool server's tables (through the host) each take their own mutex for one lookup;
// processes end on threads of their own, so these return at once. Any thread.
#pragma once

#include <optional>
#include <string>

#include "session/host.h"

namespace calvorine_machine::session {

// Stops the task's "ai_review" headless runs and revokes their tokens; whether any ran.
bool stop_ai_review(SessionHost& host, const std::optional<std::string>& project_id, const std::string& task_id);
// Stops the chat session's running turn, cancels its tool uses waiting for approval and revokes
// the turn's token; whether a turn was running. The approvals are cancelled either way.
bool stop_chat_turn(SessionHost& host, const std::string& session_id);

}  // namespace calvorine_machine::session
