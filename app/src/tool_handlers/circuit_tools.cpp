/*
 * Reads and replaces the draft circuit that the shared tool-server state holds under a key. Both
 * calls look the draft up first and refuse when there is none. An update works on the copy it got,
 * and stores and emits the result once the edit has been accepted.
 */
#include "tool_handlers/circuit_tools.h"

#include "circuit/circuit.h"
#include "circuit_ledger/design.h"
#include "circuit_engine/review.h"
#include "json/codec.h"
#include "json/write.h"

namespace calvorine_lib::mcp::tools {

namespace {

StoreError no_draft() {
  return StoreError::other("the circuit designer is no longer open on this circuit, so there is nothing to edit");
}

}  // namespace

std::expected<std::string, StoreError> get_circuit(McpState& state, const std::string& key) {
  auto draft = state.circuit_draft(key);
  if (!draft) return std::unexpected(no_draft());
  using calvorine_core::json::to_value;
  return calvorine_core::json::to_string_pretty(to_value(*draft));
}

std::expected<std::string, StoreError> update_circuit(McpState& state, const std::string& key,
                                                      const calvorine_core::json::Value& arguments) {
  auto draft = state.circuit_draft(key);
  if (!draft) return std::unexpected(no_draft());
  auto update = calvorine_lib::circuit::design::apply_update(*draft, arguments);
  if (!update) return std::unexpected(StoreError::other(std::move(update).error()));
  // The review runs on the edited circuit, not on the one read above. Its issues go after those
  // that `apply_update` found, so the summary at the end carries both.
  if (state.is_review_draft(key)) {
    for (auto& issue : calvorine_core::circuit_engine::review::issues(update->circuit)) {
      update->issues.push_back(std::move(issue));
    }
  }
  // Stored before the emit, so a window that answers the event by reading the draft gets the new
  // circuit.
  state.set_circuit_draft(key, update->circuit);
  using calvorine_core::json::to_value;
  // Without the application handle there is no window to show it in; the draft is kept all the same.
  state.emit("circuit://draft", calvorine_core::json::Value::object({{"circuitId", calvorine_core::json::Value(key)},
                                                                      {"circuit", to_value(update->circuit)}}));
  return calvorine_lib::circuit::design::summarize(*update);
}

}  // namespace calvorine_lib::mcp::tools
