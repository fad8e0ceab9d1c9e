// The interface's commands for outside agents' connections to the tool server: connect one task,
// connect a whole project, list them, end one. Run on the desktop shell's main thread (sync).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "lib/app.h"
#include "tool_server/tool_state.h"

namespace calvorine_lib::commands {
class AppState;
}

namespace calvorine_lib::mcp {

using calvorine_machine::mcp::ExternalConnection;
using calvorine_machine::mcp::StoreError;

inline constexpr std::string_view kServerNotRunning = "the MCP server is not running";

// Checks the task in its ledger, then registers a Full connection for it (kept in memory only).
std::expected<ExternalConnection, StoreError> connect_external_session(commands::AppState& state,
                                                                       const std::string& project_id,
                                                                       const std::string& task_id);
// Checks the project in the registry, stores the row (the token in the credential store), then
// registers a Global connection; a failed store registers nothing.
std::expected<ExternalConnection, StoreError> connect_global_session(commands::AppState& state,
                                                                     const std::string& project_id);

// The bindings' work, as functions of the application handle.
std::expected<ExternalConnection, StoreError> connect_external_session_command(App& app, std::string project_id,
                                                                               std::string task_id);
std::expected<ExternalConnection, StoreError> connect_global_session_command(App& app, std::string project_id);
// Accepts the token or the connection's id; null in every case.
std::expected<void, StoreError> disconnect_external_session_command(App& app, std::string token);
std::expected<std::vector<ExternalConnection>, StoreError> list_external_connections_command(App& app,
                                                                                            std::string task_id);
std::expected<std::vector<ExternalConnection>, StoreError> list_global_connections_command(App& app,
                                                                                          std::string project_id);

}  // namespace calvorine_lib::mcp
