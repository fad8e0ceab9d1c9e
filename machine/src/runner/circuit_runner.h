// The circuit runner's entry points: choosing and readying a task's circuit, beginning, ticking,
// finishing, retrying, ending and cancelling runs, and the time-out and budget watches. Any thread;
// a tick holds its lane's lock for its whole length, and what a tick calls never takes it again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/run_state.h"
#include "circuit_engine/validate.h"
#include "domain/task.h"
#include "json/value.h"
#include "runner/common.h"

namespace calvorine_machine::circuit::runner {

using calvorine_core::circuit::Circuit;
using calvorine_core::circuit::RunState;
using calvorine_core::circuit::StepRun;
using calvorine_core::domain::Task;

// ---- choosing and readying a circuit ----
Result<Circuit> resolve_circuit(Replica& replica, const std::string& project_id, const Task& task,
                                const std::optional<std::string>& requested);
Result<Circuit> inline_used_circuits(Replica& replica, const Circuit& circuit);
Result<void> ensure_runnable(const Circuit& circuit, const calvorine_core::circuit_engine::HarnessCatalog& catalog);

// ---- beginning and ending ----
Result<Task> begin(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                   bool plan_first, const Circuit& circuit, const std::optional<std::string>& started_by);
Result<Task> start(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                   const Circuit& circuit);
Result<void> assign_to_starter(Connection& c, const std::string& task_id, const std::optional<std::string>& started_by,
                               std::int64_t at);
Result<bool> end_run(Replica& replica, const std::string& project_id, const std::string& task_id, bool failed,
                     const std::string& reason);
Result<bool> end_early(Replica& replica, const std::string& project_id, const std::string& task_id,
                       const std::string& reason);
Result<void> cancel(Replica& replica, const std::string& project_id, const std::string& task_id,
                    const std::string& reason);
Result<void> cancel_lane(Replica& replica, const std::string& project_id, const std::string& task_id, bool review,
                         const std::string& reason);
Result<void> stop_agent_session(Replica& replica, const std::string& project_id, const std::string& task_id,
                                const std::string& reason);
std::optional<StepRun> running_step_of_kind(const Task& task, std::string_view kind);

// ---- the lane tick ----
Result<void> tick_lane_for(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                           bool review, const std::optional<std::string>& expected_run);
Result<void> tick(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id);
// `with_finish`, when given, appends before the finish in the same transaction; it is made on its
// own when the step's run is gone, so what the work did is recorded all the same.
Result<void> complete_step(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                           const std::string& step_run_id, const std::string& port,
                           const calvorine_core::json::Value& output,
                           const std::function<Result<bool>(Connection&)>& with_finish = {});
// The port a step of that kind ends on when it could not start or its work failed.
std::string_view failure_port(std::string_view kind_tag);

// ---- retry and watches ----
Result<Task> retry_from(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                        const std::string& node_id, calvorine_core::domain::TaskState state);
std::optional<StoreError> retry_refusal(Replica& replica, const std::string& project_id, const Task& task,
                                        const std::string& node_id);
void arm_timeout(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id, bool review,
                 const std::string& run_id, const calvorine_core::circuit::Deadline& deadline);
void arm_budget_reading(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                        bool review, const std::string& run_id);
// The end of a step run could not be saved (a full disk, a ledger that refused the write): tried
// again on the runner's timer, sooner at first, until a write succeeds; then the step ends on its
// failure port (a merge git landed all the same ends as merged) and the task asks for attention
// with `why` in the reason. Nothing is written once the step has ended some other way.
void end_unsaved_step(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                      const std::string& step_run_id, std::string why);
// The first wait before that write is tried again, and the longest.
inline constexpr std::int64_t kUnsavedFirstRetryMs = 1'000;
inline constexpr std::int64_t kUnsavedLongestRetryMs = 30'000;
// How often a run with budget watches is read again.
inline constexpr std::int64_t kBudgetReadingMs = 20'000;

// ---- start-up ----
// Ends, on their failure ports, the background step runs (merge, checks, actions, workspace, ...)
// that were running when the program stopped: no thread works for them any more. A merge step
// whose work git landed in the base all the same ends as merged instead, after the cut-off merges
// are settled (which waits for a git still at work there). An agent step with no session recorded
// for its task ends too, and its task asks for attention, saying why. The number ended. With
// `listed`, the project's tasks already read at this start: only the top-level ones with a running
// run among them are read again, fresh, before their steps are ended.
Result<std::size_t> sweep_interrupted_steps(const ReplicaHandle& replica, const std::string& project_id,
                                            const std::vector<calvorine_core::domain::Task>* listed = nullptr);

}  // namespace calvorine_machine::circuit::runner
