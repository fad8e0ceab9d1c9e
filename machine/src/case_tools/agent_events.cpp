/*
 * Stores an event in the name of the calling task's agent and then tells the host which task
 * changed.
 */
#include "case_tools/agent_events.h"

#include "mcp/tool_host.h"
#include "store/events.h"
#include "task_tools/targets.h"

namespace calvorine_machine::mcp::case_ {

calvorine_core::domain::Actor scope_actor(const TaskScope& scope) {
  return calvorine_core::domain::Actor::agent(scope.task_id);
}

std::expected<calvorine_core::domain::Event, calvorine_core::store::StoreError> write_agent_event(
    ToolHost& host, const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn, const std::string& task_id,
    const calvorine_core::domain::EventPayload& payload) {
  auto event = calvorine_core::store::events::append_event(conn, task_id, scope_actor(scope), payload,
                                                           tools::now_millis());
  if (!event) return std::unexpected(event.error());
  // Runs only after the append has succeeded, so a failed write announces nothing. The project
  // comes from the scope, the task from the argument.
  host.task_updated(scope.project_id, task_id);
  return event;
}

}  // namespace calvorine_machine::mcp::case_
