// The agents' project action tools: `list_actions` (each action with its latest run), `upsert_action`
// (saved at once, and always asking before it runs), `delete_action`, and `run_action`, which only
// asks the user, with `action_run_status` to learn the answer. Any tool-server request thread; each
// store step takes the application state's lock.
#pragma once

#include <expected>
#include <string>

#include "json/value.h"
#include "registry/actions.h"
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

// Parks an ask for the user to run the named action and answers its request id at once.
std::expected<std::string, StoreError> run_action(App& app, const TaskScope& scope,
                                                  const calvorine_core::json::Value& arguments);
std::expected<std::string, StoreError> action_run_status(App& app, const calvorine_core::json::Value& arguments);

// "{name} — {outcome} in {seconds}s" of a finished run; a run still going says so instead.
std::string summarize_run(const calvorine_lib::store::actions::ActionRun& run);

}  // namespace calvorine_lib::mcp::tools
