/*
 * Lets a person restart, cancel or retry a task's circuit run. Each entry calls ensure_run_driver
 * or its by-id form before acting, then works through the driver or the runner and answers with
 * the task. A restart is ordered so that refusals come first: it reads the task, checks for live
 * work, plans the new run, and only then stops the old one and begins.
 */
#include "circuit_builtin/run_control.h"

#include "circuit_builtin/task_read.h"
#include "lib/app.h"
#include "runner/circuit_runner.h"
#include "session_commands/session_work.h"

namespace calvorine_lib::circuit_builtin {

namespace sc = session_commands;
namespace cc = calvorine_core::circuit;
using calvorine_core::domain::TaskState;
using calvorine_core::store::StoreError;

namespace {

constexpr std::string_view kResetReason = "reset to run the circuit again";
constexpr std::string_view kCancelReason = "stopped by the user";

}  // namespace

bool run_plans(const cc::RunState* run) {
  if (run == nullptr) return false;
  for (const cc::Step* step : run->circuit.all_steps()) {
    const auto* agent = std::get_if<cc::StepKind::AgentSession>(&step->kind.v);
    // Agent steps with another goal are skipped, so the first Work step decides alone. With a
    // non-Work step, then Work with plan false, then Work with plan true, the answer is false.
    if (agent == nullptr || agent->goal != cc::SessionGoal::Work) continue;
    return agent->plan;
  }
  return false;
}

CmdResult<commands::Task> reset_circuit_run(AppState& state, const std::string& project_id,
                                            const std::string& task_id, bool stop_work) {
  const commands::Task task = CV_TRY(read(state, project_id, task_id));
  CV_TRY_VOID(sc::ensure_run_driver(state, project_id, task));
  const bool run_live = task.run && task.run->is_running();
  // Either source is enough: the state's own session table or the session recorded on the task.
  const bool session_runs = state.task_sessions().is_running(task_id) || (task.session && task.session->running);
  const bool work = run_live || session_runs;
  if (work && !stop_work) {
    const std::string what = run_live
                                 ? "this task's circuit is still running — running it again would abandon it mid-step"
                                 : "this task's agent session is still running — running the circuit again would "
                                   "start a second one over the top of it";
    return std::unexpected(StoreError::other(what + ". Confirm that you want it stopped, or stop it yourself first."));
  }
  // Everything that can refuse is asked before anything is stopped.
  const bool plan = run_plans(task.run ? &*task.run : nullptr);
  cc::Circuit circuit = CV_TRY(sc::plan_run(state, project_id, task, plan, std::nullopt));
  auto driver = CV_TRY(sc::require_run_driver());
  if (work) {
    // Cancels the run before the session is stopped. With only a session at work, the driver call
    // is skipped and stop_span alone runs.
    if (run_live) CV_TRY_VOID(driver->cancel(state.replica(), project_id, task_id, std::string(kResetReason)));
    CV_TRY_VOID(sc::stop_span(state, project_id, task_id, std::string(kResetReason)));
  }
  return sc::begin_run(state, project_id, task_id, plan, std::move(circuit), std::nullopt);
}

CmdResult<commands::Task> cancel_circuit_run(AppState& state, const std::string& project_id,
                                             const std::string& task_id) {
  CV_TRY_VOID(sc::ensure_run_driver_by_id(state, project_id, task_id));
  auto driver = CV_TRY(sc::require_run_driver());
  CV_TRY_VOID(driver->cancel(state.replica(), project_id, task_id, std::string(kCancelReason)));
  // Read again after the cancel, so the answer is not a copy taken before it.
  return read(state, project_id, task_id);
}

CmdResult<commands::Task> retry_circuit_node(AppState& state, const std::string& project_id,
                                             const std::string& task_id, const std::string& node_id) {
  const commands::Task task = CV_TRY(read(state, project_id, task_id));
  CV_TRY_VOID(sc::ensure_run_driver(state, project_id, task));
  // The state handed to the retry is derived from the run itself: a planning run gives Planning;
  // another run, or none, gives InProgress.
  const TaskState next = run_plans(task.run ? &*task.run : nullptr) ? TaskState::Planning : TaskState::InProgress;
  return calvorine_machine::circuit::runner::retry_from(state.replica(), project_id, task_id, node_id, next);
}

namespace cmd {

CmdResult<commands::Task> reset_circuit_run(App& app, std::string project_id, std::string task_id, bool stop_work) {
  return circuit_builtin::reset_circuit_run(app.state(), project_id, task_id, stop_work);
}
CmdResult<commands::Task> cancel_circuit_run(App& app, std::string project_id, std::string task_id) {
  return circuit_builtin::cancel_circuit_run(app.state(), project_id, task_id);
}
CmdResult<commands::Task> retry_circuit_node(App& app, std::string project_id, std::string task_id,
                                             std::string node_id) {
  return circuit_builtin::retry_circuit_node(app.state(), project_id, task_id, node_id);
}

}  // namespace cmd

}  // namespace calvorine_lib::circuit_builtin
