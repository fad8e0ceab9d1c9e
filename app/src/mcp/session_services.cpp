/*
 * Fills the tool server's set of session callbacks with lambdas that reach the task sessions and
 * the activity trail, then lets the review side install its services. The set is copied out,
 * changed and put back, so callbacks not assigned here keep the values they had. The session
 * lambdas look the state up at each call instead of holding it.
 */
#include "mcp/session_services.h"

#include "commands/state.h"
#include "mcp/tool_state.h"
#include "mcp/trail_worker.h"
#include "review_session/services.h"
#include "util/log.h"

namespace calvorine_lib::mcp {

void install_tool_server_services(App& app) {
  auto& state = app.state();
  SessionServices s = state.mcp()->services();
  // The lambdas keep this raw pointer as long as the services stay installed, so the App has to
  // outlive them.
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
  // A refused post costs only a warning in the log; nothing is reported back to the caller.
  s.trail_observe = [](const std::string& task_id, const calvorine_core::json::Value& post, std::int64_t now_ms) {
    if (!trail_worker::observe(task_id, post, now_ms)) {
      calvorine_core::util::warn("the activity trail of task " + task_id + " skipped a tool call: its queue is full");
    }
  };
  state.mcp()->set_services(std::move(s));
  // Comes after set_services: putting the copy back later would overwrite whatever this call had
  // changed in the same set.
  review_session::install_review_services(app);
}

}  // namespace calvorine_lib::mcp
