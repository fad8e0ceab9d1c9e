// The circuit designer's reading tool: `get_circuit` answers the draft the designer holds for the
// session's circuit. Any tool-server request thread; the draft is copied under the state's lock.
#pragma once

#include <expected>
#include <string>

#include "tool_server/tool_state.h"

namespace calvorine_lib::mcp::tools {

using calvorine_machine::mcp::McpState;
using calvorine_machine::mcp::StoreError;

// `key` is the circuit open in the designer (a circuit-design session's task text).
std::expected<std::string, StoreError> get_circuit(McpState& state, const std::string& key);

}  // namespace calvorine_lib::mcp::tools
