// The chat's `run_command` tool as the tool server answers it: the target resolved, the person
// asked about exactly that command, the run streamed to the windows and kept in the chat's history.
// Any tool-server request thread; the run holds its calling thread up to its time-out.
#pragma once

#include <expected>
#include <string>

#include "json/value.h"
#include "tool_server/tool_state.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::mcp::tools {

using calvorine_machine::mcp::McpState;
using calvorine_machine::mcp::StoreError;
using calvorine_machine::mcp::TaskScope;

std::expected<std::string, StoreError> run_command(App& app, McpState& state, const TaskScope& scope,
                                                   const calvorine_core::json::Value& arguments);

}  // namespace calvorine_lib::mcp::tools
