// The agents' upstream tools: filing a task or a request in an upstream project, and making the
// calling session's task wait, or stop waiting, on a task there (a chat session stages instead).
// Any tool-server request thread, in the application or a headless run; the registry is opened per call, the ledger
// connection is the caller's; the host hears of what changed.
#pragma once

#include <expected>
#include <string>

#include "domain/actor.h"
#include "domain/task_refs.h"
#include "mcp/tool_host.h"
#include "store/sqlite.h"

namespace calvorine_lib::mcp::tools {

using calvorine_core::store::StoreError;
using calvorine_machine::mcp::TaskScope;

// A task there that nothing here waits on.
std::expected<std::string, StoreError> file_in_upstream(calvorine_machine::mcp::ToolHost& host, const TaskScope& scope,
                                                        const calvorine_core::domain::Actor& actor,
                                                        const std::string& upstream, const std::string& title,
                                                        const std::string& description);
// A request there that the scope's task now waits on.
std::expected<std::string, StoreError> create_upstream_request(calvorine_machine::mcp::ToolHost& host, const TaskScope& scope,
                                                               const calvorine_core::domain::Actor& actor,
                                                               const std::string& upstream, const std::string& title,
                                                               const std::string& description);
// `conn` is the scope project's ledger; `dependent` a task of it.
std::expected<std::string, StoreError> add_upstream_dependency(calvorine_machine::mcp::ToolHost& host, const TaskScope& scope,
                                                               calvorine_core::store::sqlite::Connection& conn,
                                                               const std::string& dependent,
                                                               const calvorine_core::domain::ProjectTaskRef& upstream);
std::expected<std::string, StoreError> remove_upstream_dependency(
    calvorine_machine::mcp::ToolHost& host, const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn,
    const std::string& dependent, const calvorine_core::domain::ProjectTaskRef& upstream);

}  // namespace calvorine_lib::mcp::tools
