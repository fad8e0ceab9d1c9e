// The person's side of a task's plan beyond the decisions: what splitting it would offer now, and
// rewriting the plan on view as a revision of their own. `revise_plan` holds the task's session
// lock for its whole run; each ledger access is its own short hold. Blocking; any worker thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "session/host.h"
#include "domain/task.h"
#include "json/codec.h"
#include "session/run_driver.h"

namespace calvorine_machine::session {

inline constexpr const char* kWorkSubtasksCircuitId = "builtin:work-subtasks";

struct SplitOffers {
  // The direct sub-task with the lowest number that could be started now.
  std::optional<calvorine_core::domain::Task> first_ready_subtask;
  std::uint64_t subtask_count = 0;
  std::string work_subtasks_circuit_id = kWorkSubtasksCircuitId;
};
CALVORINE_JSON_RECORD_CODEC(SplitOffers)

Result<SplitOffers> plan_split_offers(SessionHost& state, const std::string& project_id,
                                      const std::string& task_id);
// Adds the trimmed text as a plan revision the person wrote, in place of the one on view.
Result<calvorine_core::domain::Task> revise_plan(SessionHost& state,
                                                 const std::string& project_id, const std::string& task_id,
                                                 const std::string& revision_id, const std::string& text);

}  // namespace calvorine_machine::session
