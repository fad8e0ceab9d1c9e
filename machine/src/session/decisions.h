// A person's answers to what waits for them: a live start ask or a tool approval held open in the
// tool server, and the start suggestions recorded on tasks. The resolve calls take only the tool
// server's map of pending requests (under its own mutex); the suggestion calls take the
// application's database mutex for each ledger access. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "session/host.h"
#include "domain/task.h"
#include "json/codec.h"
#include "session/run_driver.h"

namespace calvorine_machine::session {

// One start ask or suggestion as the interface shows it.
struct StartPrompt {
  std::string project_id;
  std::string task_id;
  std::string request_id;
  std::string target_task_id;
  std::string target_task_title;
  std::string reason;
  bool deferred = false;
  bool operator==(const StartPrompt&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(StartPrompt)

// "accept" or "reject", exactly. True when a waiting ask took the answer.
Result<bool> resolve_start_request(SessionHost& state, const std::string& request_id,
                                   const std::string& decision);
// "allow" (with the remember and automatic flags, false when absent) or "deny", exactly.
Result<bool> resolve_tool_approval(SessionHost& state, const std::string& request_id,
                                   const std::string& decision, std::optional<bool> rule, std::optional<bool> automatic);
// The task's open suggestions whose target can be read, is in backlog or todo and is not
// scheduled by a supervising circuit, in the task's order.
Result<std::vector<StartPrompt>> askable_suggestions(SessionHost& state,
                                                     const std::string& project_id,
                                                     const calvorine_core::domain::Task& task);
// The askable suggestions of every task that is done or merged, in task-number order.
Result<std::vector<StartPrompt>> pending_start_suggestions(SessionHost& state,
                                                           const std::string& project_id);

}  // namespace calvorine_machine::session
