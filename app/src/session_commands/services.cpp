/*
 * Fills in the callbacks through which task commands ask about live agent work and stop it. The
 * queries look the application state up through the App at call time, so one made while there is
 * no state answers empty or false instead of failing. stop_work differs: it acts on the state its
 * caller passes and reports errors.
 */
#include "session_commands/services.h"

#include "state/common.h"
#include "harness/harness_id.h"
#include "lib/replica.h"
#include "session_commands/session_work.h"

namespace calvorine_lib::session_commands {

void install_session_services(App& app) {
  // This is a copy, so members set elsewhere are kept, and callers see no change until
  // set_services installs the filled table at the end.
  auto s = commands::services();
  // The callbacks keep this pointer without owning the App, so the App must outlive the installed
  // table.
  App* handle = &app;
  s.live_session = [handle](std::string_view task_id) -> std::optional<commands::LiveSession> {
    auto* state = handle->try_state();
    if (state == nullptr) return std::nullopt;
    auto live = state->task_sessions().live(std::string(task_id));
    if (!live) return std::nullopt;
    return commands::LiveSession{live->first, live->second.string()};
  };
  s.on_standby = [handle](std::string_view task_id) {
    auto* state = handle->try_state();
    return state != nullptr && state->task_sessions().is_on_standby(std::string(task_id));
  };
  s.ai_rebasing = [handle](std::string_view task_id) {
    auto* state = handle->try_state();
    return state != nullptr && state->mcp()->is_ai_rebasing(task_id);
  };
  s.live_wait = [handle](std::string_view task_id) -> std::optional<commands::LiveWait> {
    auto* state = handle->try_state();
    if (state == nullptr) return std::nullopt;
    auto mark = state->mcp()->waiting_mark(task_id);
    if (!mark) return std::nullopt;
    return commands::LiveWait{mark->reason, mark->detail, mark->since_ms};
  };
  s.session_harness = [handle](std::string_view task_id) -> std::optional<std::string> {
    auto* state = handle->try_state();
    if (state == nullptr) return std::nullopt;
    return std::string(calvorine_machine::harness::to_string(state->mcp()->session_harness_id(task_id)));
  };
  // The permission check comes first, then a running run is cancelled through the driver, and the
  // span is stopped last. An error returns at once, so a failed cancel never reaches stop_span.
  s.stop_work = [handle](commands::AppState& state, std::string_view project_id, const Task& task,
                         std::string_view reason) -> Result<void> {
    const std::string pid(project_id);
    auto allowed = ensure_run_driver(state, pid, task);
    if (!allowed) return allowed;
    if (task.run && task.run->is_running()) {
      auto driver = require_run_driver();
      if (!driver) return std::unexpected(std::move(driver).error());
      auto canceled = (*driver)->cancel(replica::of(*handle), pid, task.id, std::string(reason));
      if (!canceled) return canceled;
    }
    return stop_span(state, pid, task.id, std::string(reason));
  };
  commands::set_services(std::move(s));
}

}  // namespace calvorine_lib::session_commands
