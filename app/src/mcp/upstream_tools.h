// The agents' upstream tools: filing a task or a request in an upstream project, and making the
// calling session's task wait, or stop waiting, on a task there (a chat session stages instead).
// Any tool-server request thread; the registry is opened per call, the ledger connection is the caller's.
#pragma once

#include <expected>
#include <string>

#include "domain/actor.h"
#include "domain/task_refs.h"
#include "mcp/tool_state.h"
#include "store/sqlite.h"

namespace calvorine_lib::mcp::tools {

// A task there that nothing here waits on.
std::expected<std::string, StoreError> file_in_upstream(McpState& state, const TaskScope& scope,
                                                        const calvorine_core::domain::Actor& actor,
                                                        const std::string& upstream, const std::string& title,
                                                        const std::string& description);
// A request there that the scope's task now waits on.
std::expected<std::string, StoreError> create_upstream_request(McpState& state, const TaskScope& scope,
                                                               const calvorine_core::domain::Actor& actor,
                                                               const std::string& upstream, const std::string& title,
                                                               const std::string& description);
// `conn` is the scope project's ledger; `dependent` a task of it.
std::expected<std::string, StoreError> add_upstream_dependency(McpState& state, const TaskScope& scope,
                                                               calvorine_core::store::sqlite::Connection& conn,
                                                               const std::string& dependent,
                                                               const calvorine_core::domain::ProjectTaskRef& upstream);
std::expected<std::string, StoreError> remove_upstream_dependency(
    McpState& state, const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn,
    const std::string& dependent, const calvorine_core::domain::ProjectTaskRef& upstream);

}  // namespace calvorine_lib::mcp::tools
