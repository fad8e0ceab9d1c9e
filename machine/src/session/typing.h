// Typing into a task's live agent terminal as a person would (one bracketed paste, then Enter),
// and the events that record a resumed or continued session. Any thread; `type_into_session`
// holds the project's ledger only for its appends and read-back, never while typing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/actor.h"
#include "domain/event_payload.h"
#include "domain/task.h"
#include "runner/driver.h"
#include "session/host.h"

namespace calvorine_machine::session {

using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::TaskState;

// The text with ESC and the other C0 controls (and DEL) removed, line feeds and tabs kept: what
// others wrote can then never end the paste early and turn the rest into keystrokes.
std::string paste_safe(std::string_view text);
// ESC "[200~", the cleaned text, ESC "[201~".
std::string bracketed_paste(std::string_view text);

// Pastes the prompt into the task's terminal and presses Enter 300 ms later from a thread of its
// own; a failed Enter is one line on standard error. The thread keeps the replica, not the host:
// it finds the task sessions through the replica again, and none once the application has none.
Result<void> submit_prompt(const circuit::runner::ReplicaHandle& replica, SessionHost& host, const std::string& task_id,
                           std::string_view prompt);

// The events that record a resumed or continued session, in order.
std::vector<std::pair<Actor, EventPayload>> resume_writes(const std::string& task_id,
                                                          const std::optional<std::pair<std::string, std::optional<std::string>>>& resumed,
                                                          const std::optional<EventPayload>& user_event,
                                                          const std::optional<TaskState>& move_to,
                                                          const std::optional<std::string>& read_comment);

// The same, waiting for the Enter: its failure is the answer, so nothing records a prompt the
// agent never got. For callers that record the prompt as delivered.
Result<void> submit_prompt_confirmed(const circuit::runner::ReplicaHandle& replica, SessionHost& host,
                                     const std::string& task_id, std::string_view prompt);

// Appends the pairs to the task's stream at one time, stopping at the first failure; the task after.
Result<calvorine_core::domain::Task> append_all(SessionHost& host, const std::string& project_id,
                                                const std::string& task_id,
                                                const std::vector<std::pair<Actor, EventPayload>>& writes);

// Types the prompt into the live session and records that the conversation went on.
Result<calvorine_core::domain::Task> type_into_session(const circuit::runner::ReplicaHandle& replica, SessionHost& host,
                                                       const std::string& project_id, const std::string& task_id,
                                                       const std::string& session_id, std::string_view prompt,
                                                       const std::optional<TaskState>& move_to,
                                                       const std::optional<std::string>& read_comment);

}  // namespace calvorine_machine::session
