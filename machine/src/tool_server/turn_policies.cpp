/*
 * Decides what happens when a coding session's turn ends, and stores the plans its agent hands
 * over. handle_idle_turn reads the task from the ledger, asks the hooks module for an action and
 * turns it into a reply, a wait or a call on the host. submit_plan takes the plan out of a hook
 * post, passes it to record_plan and turns the outcome into a denial or no reply. Tasks are read
 * from the ledger on each call, so no task state is kept here between posts.
 */
#include "tool_server/turn_policies.h"

#include <thread>

#include "domain/actor.h"
#include "domain/event.h"
#include "domain/event_payload.h"
#include "mcp/hooks.h"
#include "replica/replica.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/text.h"

namespace calvorine_machine::mcp {

namespace json = calvorine_core::json;
namespace events = calvorine_core::store::events;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using hooks::IdleTurnAction;

TurnOutcome handle_idle_turn(McpState& state, calvorine_machine::mcp::ToolHost& host, const TaskScope& scope,
                             const json::Value& post) {
  if (scope.kind != SessionKind::Coding) return TurnOutcome::nothing();
  if (hooks::take_finish_signalled(scope.task_id)) return TurnOutcome::nothing();
  auto ledger = host.open_ledger(scope.project_id);
  // A ledger that does not open, or a task that cannot be read, gives nothing(), so a storage
  // error does not hold the agent's turn.
  if (!ledger) return TurnOutcome::nothing();
  auto task = events::get_task(*ledger, scope.task_id);
  if (!task) return TurnOutcome::nothing();
  const SessionServices services = state.services();
  // The callback may be unset; the task then counts as unsupervised.
  const bool supervised = services.scheduled_by_a_supervisor && services.scheduled_by_a_supervisor(scope.project_id, *task);

  switch (hooks::idle_turn_action(*task, supervised)) {
    case IdleTurnAction::Wait:
      return TurnOutcome::waiting();
    case IdleTurnAction::KeepGoing: {
      // Already sent back once: ending the session beats a loop of blocks.
      const json::Value* active = post.find("stop_hook_active");
      // Only a JSON true counts. A missing member or another kind, such as the string "true",
      // falls through to the block below.
      if (active != nullptr && active->kind() == json::Kind::Bool && active->as_bool()) {
        host.session_should_stop(scope);
        return TurnOutcome::nothing();
      }
      return TurnOutcome::stop(hooks::stop_block(unattended_turn_end_reason(state, scope, *task)));
    }
    case IdleTurnAction::EndRun:
      end_run_on_reported_attention(state, scope);
      return TurnOutcome::nothing();
    case IdleTurnAction::StopSession:
      host.session_should_stop(scope);
      return TurnOutcome::nothing();
    // Both park cases make the same host call and differ only in the outcome: waiting() here,
    // nothing() in the next.
    case IdleTurnAction::ParkAndWait:
      host.session_should_park(scope);
      return TurnOutcome::waiting();
    case IdleTurnAction::Park:
      host.session_should_park(scope);
      return TurnOutcome::nothing();
    case IdleTurnAction::Nothing:
      return TurnOutcome::nothing();
  }
  // Reached only for an action value that no case above handles.
  return TurnOutcome::nothing();
}

// Starts from the fixed reason and adds the preamble and the section, parted by blank lines. An
// unset callback or a task without a section leaves the fixed reason alone.
std::string unattended_turn_end_reason(McpState& state, const TaskScope& scope, const Task& task) {
  std::string reason(hooks::kUnattendedReason);
  auto impact = state.services().impact_section;
  if (!impact) return reason;
  const auto section = impact(scope, task);
  if (!section) return reason;
  return reason + "\n\n" + std::string(hooks::kImpactPreamble) + "\n\n" + *section;
}

void end_run_on_reported_attention(McpState& state, const TaskScope& scope) {
  auto replica = state.replica();
  // Without a replica the run is not cancelled either, since this returns before the thread
  // starts.
  if (!replica) return;
  auto cancel = state.services().cancel_run;
  auto clock = state.clock();
  // The detached thread outlives this call, so it captures copies; references to state or scope
  // could dangle by the time the sleep ends.
  std::thread([replica, cancel, clock, project = scope.project_id, task = scope.task_id] {
    clock->sleep_for(std::chrono::milliseconds(500));
    std::expected<void, StoreError> done =
        cancel ? cancel(project, task, std::string(hooks::kEndRunReason))
               : std::expected<void, StoreError>(std::unexpect, StoreError::other("the circuit runner is not ready"));
    if (!done) {
      calvorine_core::util::log_line("[mcp] could not end the unattended run on task " + task + ": " +
                                     done.error().display());
      return;
    }
    // Reached only after a successful cancel; a failed one is logged and not announced.
    replica->task_updated(project, task);
    // The run's end is announced with the task: the host boundary has no separate notice yet.
  }).detach();
}

// The state is checked before the text: a blank plan on a task outside Planning gives NotPlanning,
// not NoPlan, and neither outcome appends an event. Failures to open the ledger, read the task or
// append come back as errors.
std::expected<PlanOutcome, StoreError> record_plan(calvorine_machine::mcp::ToolHost& host, const TaskScope& scope,
                                                   const std::string& plan, const std::optional<std::string>& plan_file,
                                                   const std::optional<std::string>& session_id) {
  auto ledger = host.open_ledger(scope.project_id);
  if (!ledger) return std::unexpected(ledger.error());
  auto task = events::get_task(*ledger, scope.task_id);
  if (!task) return std::unexpected(task.error());
  if (task->state != TaskState::Planning) return PlanOutcome{PlanOutcome::Kind::NotPlanning, 0};
  const std::string text = calvorine_core::util::trim(plan);
  if (text.empty()) return PlanOutcome{PlanOutcome::Kind::NoPlan, 0};
  calvorine_core::domain::payload::PlanProposed proposed;
  // Each call makes a new id, so the same text sent twice is not recognised here as a repeat.
  proposed.revision_id = calvorine_core::domain::Event::new_id();
  proposed.text = text;
  proposed.session_id = session_id;
  // The caller's session id wins. The task's own id fills in only when the caller gave none, and
  // an empty one leaves the field unset.
  if (!proposed.session_id && task->session && !task->session->session_id.empty()) {
    proposed.session_id = task->session->session_id;
  }
  proposed.plan_file = plan_file;
  proposed.user_authored = false;
  auto appended =
      events::append_event(*ledger, scope.task_id, calvorine_core::domain::Actor::agent(scope.task_id),
                           calvorine_core::domain::EventPayload(std::move(proposed)), calvorine_core::util::now_ms());
  if (!appended) return std::unexpected(appended.error());
  host.task_updated(scope.project_id, scope.task_id);
  std::int64_t number = 0;
  // The task is read again because the copy above predates the append. If this read fails the plan
  // is still stored, so the outcome stays Recorded, with number 0.
  if (auto again = events::get_task(*ledger, scope.task_id)) {
    if (const auto* current = again->current_plan()) number = current->number;
  }
  return PlanOutcome{PlanOutcome::Kind::Recorded, number};
}

std::optional<json::Value> submit_plan(McpState& state, calvorine_machine::mcp::ToolHost& host, const TaskScope& scope,
                                       const json::Value& post) {
  if (scope.kind != SessionKind::Coding || hooks::hook_from_sub_agent(post)) return std::nullopt;
  const json::Value* input = post.find("tool_input");
  const json::Value none;
  const json::Value& in = input != nullptr ? *input : none;
  // A missing plan becomes an empty string, which record_plan answers with NoPlan while the task
  // is planning.
  const std::string plan = hooks::string_member(in, "plan").value_or("");
  const auto plan_file = hooks::string_member(in, "planFilePath");
  const auto session_id = hooks::string_member(post, "session_id");
  auto outcome = record_plan(host, scope, plan, plan_file, session_id);
  if (!outcome) {
    calvorine_core::util::log_line("mcp: could not record the plan on " + scope.task_id + ": " +
                                   outcome.error().display());
    return std::nullopt;
  }
  switch (outcome->kind) {
    case PlanOutcome::Kind::Recorded:
      // Success is answered with a denial too: the plan is already stored, and the tool itself
      // must not run.
      return hooks::deny_pre_tool(hooks::kPlanRecorded);
    case PlanOutcome::Kind::NoPlan:
      return hooks::deny_pre_tool(hooks::kNoPlan);
    case PlanOutcome::Kind::NotPlanning:
      break;
  }
  // In the program's own plan mode the tool is its way out; elsewhere the agent is told why not.
  const auto mode = hooks::string_member(post, "permission_mode");
  // A post without a permission mode is treated like "plan": no reply, so the tool is left alone.
  if (!mode || *mode == "plan") return std::nullopt;
  auto ledger = host.open_ledger(scope.project_id);
  if (!ledger) return std::nullopt;
  // record_plan hands back only an outcome, so the task is loaded again for the refusal's wording.
  auto task = events::get_task(*ledger, scope.task_id);
  if (!task) return std::nullopt;
  auto refusal = state.services().not_planning_refusal;
  if (!refusal) return std::nullopt;
  return hooks::deny_pre_tool("Calvorine: " + refusal(*task));
}

}  // namespace calvorine_machine::mcp
