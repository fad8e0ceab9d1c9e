// The chat's `run_command` tool as the tool server answers it: the target resolved, the person
// asked about exactly that command, the run streamed to the windows and kept in the chat's history.
// Any tool-server request thread; the run holds its calling thread up to its time-out.
#pragma once

#include <expected>
#include <string>

#include "json/value.h"
#include "mcp/tool_state.h"

namespace calvorine_lib::mcp::tools {

std::expected<std::string, StoreError> run_command(McpState& state, const TaskScope& scope,
                                                   const calvorine_core::json::Value& arguments);

}  // namespace calvorine_lib::mcp::tools
