// Putting a task's interactive agent to work outside the circuit runner: waking a stand-by
// session and typing into it, resuming the agent program's own conversation, or starting a new
// session (in the task's workspace or a freshly cut one). Blocking; any worker thread. No lock of
// its own: each ledger or registry read is its own short hold, none across git, the terminal or
// the runner; callers that must keep two starts apart hold the task's lock around the call.
#pragma once

#include <optional>
#include <string>

#include "session/host.h"
#include "domain/event_payload.h"
#include "domain/task.h"
#include "session/run_driver.h"

namespace calvorine_machine::session {

// How a task's interactive agent is to be started again.
struct ResumeOptions {
  std::optional<calvorine_core::domain::EventPayload> user_event;
  std::optional<std::string> prompt;
  std::optional<std::string> model;
  std::optional<std::string> read_comment;
  bool standalone = false;
  bool plan_mode = false;
  bool with_start_instructions = false;
  bool fresh_session = false;
  std::optional<calvorine_core::domain::TaskState> move_to;
  // Said to the agent's own resumed conversation when `prompt` is absent: a conversation cut off
  // mid-turn sends nothing by itself once reopened, so the turn it lost has to be asked for.
  std::optional<std::string> lost_turn;
};

Result<calvorine_core::domain::Task> resume_session_with_prompt(SessionHost& state,
                                                                const std::string& project_id,
                                                                const std::string& task_id, ResumeOptions options);

}  // namespace calvorine_machine::session
