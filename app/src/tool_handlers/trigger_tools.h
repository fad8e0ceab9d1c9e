// The agents' trigger tools: `list_triggers` (each trigger in words with its last fires),
// `upsert_trigger` (saved at once) and `delete_trigger` (with its fire history), and the lookup of
// a trigger by id or name they share. Any tool-server request thread; each call opens its own
// registry connection.
#pragma once

#include <expected>
#include <string>

#include "json/value.h"
#include "store/sqlite.h"
#include "tool_server/tool_state.h"
#include "trigger/trigger.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::mcp::tools {

using calvorine_machine::mcp::McpState;
using calvorine_machine::mcp::StoreError;
using calvorine_machine::mcp::TaskScope;

std::expected<std::string, StoreError> list_triggers(const std::string& project_id);
std::expected<std::string, StoreError> upsert_trigger(App& app, McpState& state, const TaskScope& scope,
                                                      const calvorine_core::json::Value& arguments);
std::expected<std::string, StoreError> delete_trigger(App& app, const std::string& project_id,
                                                      const calvorine_core::json::Value& arguments);
// Stages a fire of the named trigger in the chat's open change set; the person's approval fires it.
std::expected<std::string, StoreError> fire_trigger(McpState& state, const TaskScope& scope,
                                                    const calvorine_core::json::Value& arguments);

// The project's first trigger, in name order, whose id is the trimmed text or whose name equals it
// with ASCII case ignored (both trimmed).
std::expected<calvorine_machine::trigger::Trigger, StoreError> find_trigger(calvorine_core::store::sqlite::Connection& db,
                                                                           const std::string& project_id,
                                                                           const std::string& wanted);

}  // namespace calvorine_lib::mcp::tools
