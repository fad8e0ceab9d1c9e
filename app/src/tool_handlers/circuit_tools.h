// The circuit designer's tools: `get_circuit` answers the draft the designer holds for the
// session's circuit, `update_circuit` replaces it with an agent's edit and shows it in the designer.
// Any tool-server request thread; the draft is copied and stored under the state's lock.
#pragma once

#include <expected>
#include <string>

#include "tool_server/tool_state.h"

namespace calvorine_lib::mcp::tools {

using calvorine_machine::mcp::McpState;
using calvorine_machine::mcp::StoreError;

// `key` is the circuit open in the designer (a circuit-design session's task text).
std::expected<std::string, StoreError> get_circuit(McpState& state, const std::string& key);
// An edit the designer refuses leaves the draft as it was; issues of the edited circuit (a review
// draft's reasons it cannot review included) are reported, not refused.
std::expected<std::string, StoreError> update_circuit(McpState& state, const std::string& key,
                                                      const calvorine_core::json::Value& arguments);

}  // namespace calvorine_lib::mcp::tools
