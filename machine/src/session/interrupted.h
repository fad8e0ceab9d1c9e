// Which agents need a restart: the one the application's exit interrupted on a task (a plain
// value built from the task alone), and the live sessions a repository's read-only change leaves
// fenced wrongly (read from the session manager and the tool server through the host, each under
// its own lock). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/task.h"
#include "json/codec.h"
#include "session/host.h"

namespace calvorine_machine::session {

struct InterruptedAgent {
  std::string task_id;
  std::int64_t number = 0;
  std::string title;
  std::optional<std::string> harness;
  calvorine_core::domain::TaskState state{};
  std::optional<std::string> parked_step;
  std::optional<std::string> circuit_name;
  std::int64_t last_active_at = 0;
  std::optional<std::string> parent_id;
  bool operator==(const InterruptedAgent&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(InterruptedAgent)

// `step_id` names the circuit step left without its agent, when a run's step was.
InterruptedAgent interrupted_agent(const calvorine_core::domain::Task& task, const std::optional<std::string>& step_id);

// The task ids of this project's live sessions that must restart before the repository's new
// read-only setting holds for them, in the manager's order.
std::vector<std::string> sessions_needing_restart(SessionHost& host, const std::string& project_id,
                                                  const std::string& repo_path, const std::string& repo_folder,
                                                  bool now_read_only);

}  // namespace calvorine_machine::session
