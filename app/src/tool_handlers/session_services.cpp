#include "tool_handlers/session_services.h"

#include "case_tools/impact_section.h"
#include "index_tools/index_tools.h"
#include "state/state.h"
#include "tool_server/supervision.h"
#include "tool_server/tool_state.h"
#include "session_commands/session_work.h"
#include "task_tools/task_tools.h"
#include "tool_server/trail_worker.h"
#include "review_session/services.h"
#include "json/source.h"
#include "util/log.h"

namespace calvorine_lib::mcp {

void install_tool_server_services(App& app) {
  auto& state = app.state();
  SessionServices s = state.mcp()->services();
  App* handle = &app;
  // Each asks through the handle: a session the manager does not know answers false or none.
  s.is_on_standby = [handle](const std::string& task_id) {
    auto* st = handle->try_state();
    return st != nullptr && st->task_sessions().is_on_standby(task_id);
  };
  s.reviews_own_approvals = [handle](const std::string& task_id) {
    auto* st = handle->try_state();
    return st != nullptr && st->task_sessions().reviews_own_approvals(task_id);
  };
  s.assign_session_id = [handle](const std::string& task_id, const std::string& session_id) {
    if (auto* st = handle->try_state()) st->task_sessions().assign_session_id(task_id, session_id);
  };
  s.spawned_read_only =
      [handle](const std::string& task_id) -> std::optional<calvorine_machine::agent::session::SpawnedReadOnly> {
    auto* st = handle->try_state();
    if (st == nullptr) return std::nullopt;
    return st->task_sessions().spawned_read_only(task_id);
  };
  s.trail_observe = [](const std::string& task_id, const calvorine_core::json::Value& post, std::int64_t now_ms) {
    if (!trail_worker::observe(task_id, post, now_ms)) {
      calvorine_core::util::warn("the activity trail of task " + task_id + " skipped a tool call: its queue is full");
    }
  };
  // A supervisor's question reads the project's ledger on a connection of its own, so it never
  // waits on the state's ledger lock; a ledger that cannot be opened counts as not supervised.
  s.scheduled_by_a_supervisor = [handle](const std::string& project_id, const calvorine_core::domain::Task& task) {
    auto* st = handle->try_state();
    if (st == nullptr || st->mcp() == nullptr) return false;
    auto conn = st->mcp()->open_ledger(project_id);
    return conn && supervision::scheduled_by_a_supervisor(*conn, task);
  };
  s.honor_plan_decision_request = [handle](const std::string& project_id,
                                           const std::string& task_id) -> std::expected<void, StoreError> {
    auto* st = handle->try_state();
    if (st == nullptr) return std::unexpected(StoreError::other("the app is not ready"));
    auto done = session_commands::honor_plan_decision_request(*st, project_id, task_id);
    if (!done) return std::unexpected(std::move(done).error());
    return {};
  };
  // An unattended agent that tries to end its turn reads what its committed work may reach.
  s.impact_section = [handle](const TaskScope& scope,
                              const calvorine_core::domain::Task& task) -> std::optional<std::string> {
    auto* st = handle->try_state();
    if (st == nullptr || st->mcp() == nullptr) return std::nullopt;
    return calvorine_machine::mcp::review::impact_section(
        calvorine_machine::mcp::index_tools::branch_impact(*st->mcp(), scope, task));
  };
  s.not_planning_refusal = [](const calvorine_core::domain::Task& task) {
    return calvorine_machine::mcp::tools::not_planning_refusal(task);
  };
  s.project_key = [handle](const TaskScope& scope) -> std::optional<std::string> {
    auto* st = handle->try_state();
    if (st == nullptr || st->mcp() == nullptr) return std::nullopt;
    auto project = st->mcp()->project(scope.project_id);
    if (!project) return std::nullopt;
    return project->key;
  };
  state.mcp()->set_services(std::move(s));
  // Each batch of a task's trail goes to every window as it is recorded, through the tool server
  // while it lives (the worker outlives any one application state).
  std::weak_ptr<calvorine_machine::mcp::McpState> weak = state.mcp();
  trail_worker::set_step_listener([weak](const std::string& task_id,
                                         const std::vector<calvorine_machine::agent::trail::Step>& steps) {
    auto mcp = weak.lock();
    if (!mcp) return;
    std::string text;
    calvorine_machine::agent::trail::write_json(text, steps);
    // Held as written, so each step keeps its keys in their own order.
    auto listed = calvorine_core::json::parse_held(text);
    if (!listed) return;
    calvorine_core::json::Object payload;
    payload.emplace_back("steps", std::move(*listed));
    payload.emplace_back("taskId", calvorine_core::json::Value(task_id));
    mcp->emit("trail://step", calvorine_core::json::Value(std::move(payload)));
  });
  review_session::install_review_services(app);
}

}  // namespace calvorine_lib::mcp
