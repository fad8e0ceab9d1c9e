// The agents' project action tools that read and declare actions: `list_actions` (each action with
// its latest run), `upsert_action` (saved at once, and always asking before it runs) and
// `delete_action`. Any tool-server request thread; each store step takes the application state's lock.
#pragma once

#include <expected>
#include <string>

#include "json/value.h"
#include "store/actions.h"
#include "tool_server/tool_state.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::mcp::tools {

using calvorine_machine::mcp::McpState;
using calvorine_machine::mcp::StoreError;
using calvorine_machine::mcp::TaskScope;

std::expected<std::string, StoreError> list_actions(App& app, const TaskScope& scope);
std::expected<std::string, StoreError> upsert_action(App& app, McpState& state, const TaskScope& scope,
                                                     const calvorine_core::json::Value& arguments);
std::expected<std::string, StoreError> delete_action(App& app, McpState& state, const std::string& project_id,
                                                     const calvorine_core::json::Value& arguments);

// "{name} — {outcome} in {seconds}s" of a finished run; a run still going says so instead.
std::string summarize_run(const calvorine_lib::store::actions::ActionRun& run);

}  // namespace calvorine_lib::mcp::tools
