/*
 * Looks up the draft held in the tool state under the circuit's key and returns it as indented
 * JSON, or an error message when there is none.
 */
#include "tool_server/circuit_tools.h"

#include "circuit/circuit.h"
#include "json/codec.h"
#include "json/write.h"

namespace calvorine_lib::mcp::tools {

std::expected<std::string, StoreError> get_circuit(McpState& state, const std::string& key) {
  auto draft = state.circuit_draft(key);
  if (!draft) {
    return std::unexpected(
        StoreError::other("the circuit designer is no longer open on this circuit, so there is nothing to edit"));
  }
  using calvorine_core::json::to_value;
  return calvorine_core::json::to_string_pretty(to_value(*draft));
}

}  // namespace calvorine_lib::mcp::tools
