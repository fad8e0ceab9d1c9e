// The agents' task template tools: `list_task_templates` (the project's own templates and the
// global ones) and `upsert_task_template`, which saves one of the project's own at once; and the
// reader of a `parameters` argument the action tools share. Any tool-server request thread; each
// call opens its own registry connection.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "json/value.h"
#include "templates/task_template.h"
#include "tool_server/tool_state.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::mcp::tools {

using calvorine_machine::mcp::McpState;
using calvorine_machine::mcp::StoreError;
using calvorine_machine::mcp::TaskScope;

std::expected<std::string, StoreError> list_task_templates(const std::string& project_id);
std::expected<std::string, StoreError> upsert_task_template(App& app, const TaskScope& scope,
                                                            const calvorine_core::json::Value& arguments);

// The elements of a `parameters` array, each {name (required), label, default, required}; a
// parameter's description is never taken from an agent.
std::expected<std::vector<calvorine_core::templates::Parameter>, StoreError> read_parameters(
    const calvorine_core::json::Array& elements);

}  // namespace calvorine_lib::mcp::tools
