#include "circuit_builtin/action_step.h"

#include <mutex>
#include <set>

#include "circuit_builtin/task_read.h"
#include "json/value.h"
#include "lib/app.h"
#include "runner/circuit_runner.h"
#include "runner/steps.h"
#include "session_commands/session_work.h"

namespace calvorine_lib::circuit_builtin {

namespace sc = session_commands;
namespace cc = calvorine_core::circuit;
namespace json = calvorine_core::json;
namespace runner = calvorine_machine::circuit::runner;
using calvorine_core::store::StoreError;

namespace {

// Step runs a person approved in this process. The step stays running while its actions run, so a
// second approval would start them again; step run ids are never reused, so entries may stay.
std::mutex approved_mutex;
std::set<std::string> approved_step_runs;  // guarded by approved_mutex

bool first_approval(const std::string& step_run_id) {
  std::lock_guard lock(approved_mutex);
  return approved_step_runs.insert(step_run_id).second;
}

StoreError refuse(std::string_view text) { return StoreError::other(std::string(text)); }

// The actions of the action step that the step run runs, when it waits: a running run, that
// step run running, and its step an action step of the run's own circuit.
std::optional<std::vector<std::string>> waiting_actions(const commands::Task& task, const std::string& step_run_id) {
  if (!task.run || !task.run->is_running()) return std::nullopt;
  for (const cc::StepRun& s : task.run->steps) {
    if (s.id != step_run_id) continue;
    if (s.status != cc::StepStatus::Running) return std::nullopt;
    const cc::Step* step = task.run->circuit.step(s.step_id);
    if (step == nullptr) return std::nullopt;
    const auto* action = step->kind.get_if<cc::StepKind::Action>();
    if (action == nullptr) return std::nullopt;
    return action->actions;
  }
  return std::nullopt;
}

}  // namespace

CmdResult<commands::Task> resolve_action_step(AppState& state, const std::string& project_id,
                                              const std::string& task_id, const std::string& step_run_id,
                                              bool approved) {
  const commands::Task task = CV_TRY(read(state, project_id, task_id));
  CV_TRY_VOID(sc::ensure_run_driver(state, project_id, task));
  const auto actions = waiting_actions(task, step_run_id);
  if (!actions) return std::unexpected(refuse(kStepNotWaiting));
  auto replica = state.replica();
  auto consent = replica->action_step_needs_consent(project_id, *actions);
  if (consent && !*consent) return std::unexpected(refuse(kStepNotGated));
  if (approved) {
    if (!consent) return std::unexpected(std::move(consent).error());
    if (!first_approval(step_run_id)) return std::unexpected(refuse(kStepAlreadyApproved));
    calvorine_machine::circuit::steps::run_approved_action_step(replica, project_id, task_id, step_run_id, *actions);
  } else {
    const json::Value output = json::Value::object({{"approved", json::Value(false)}});
    CV_TRY_VOID(runner::complete_step(replica, project_id, task_id, step_run_id, "rejected", output));
  }
  return read(state, project_id, task_id);
}

namespace cmd {
CmdResult<commands::Task> resolve_action_step(App& app, std::string project_id, std::string task_id,
                                              std::string step_run_id, bool approved) {
  return circuit_builtin::resolve_action_step(app.state(), project_id, task_id, step_run_id, approved);
}
}  // namespace cmd

}  // namespace calvorine_lib::circuit_builtin
