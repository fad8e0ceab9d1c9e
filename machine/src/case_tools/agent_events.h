// The one place the Case and fix-report tools append their events: the agent actor of the calling
// scope, stamped now, then the host told the task changed. Any request thread; the caller lends the connection.
#pragma once

#include <string>

#include "domain/event.h"
#include "domain/event_payload.h"
#include "mcp/handler.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_machine::mcp {
class ToolHost;
}

namespace calvorine_machine::mcp::case_ {

// The actor of every event these tools write: the agent of the scope's task.
calvorine_core::domain::Actor scope_actor(const TaskScope& scope);

// Appends `payload` on `task_id`'s stream with the scope's agent actor and tells the host.
std::expected<calvorine_core::domain::Event, calvorine_core::store::StoreError> write_agent_event(
    ToolHost& host, const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn, const std::string& task_id,
    const calvorine_core::domain::EventPayload& payload);

}  // namespace calvorine_machine::mcp::case_
