// A whole tools/call an attached application may take ahead of the shared dispatcher's gate (a
// Steward session's tools are decided by its initiative first). The application's `ToolApp` also
// implements it when it routes; any tool-server request thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>

#include "json/value.h"
#include "mcp/handler.h"
#include "store/error.h"

namespace calvorine_machine::mcp {

class McpState;

class CallRoute {
 public:
  using Reply = std::expected<calvorine_core::json::Value, calvorine_core::store::StoreError>;
  // Runs call parameters through the shared dispatcher, for the tools the route passes on.
  using SharedCall = std::function<Reply(const calvorine_core::json::Value& params)>;
  virtual ~CallRoute() = default;
  // None leaves the call to the shared dispatcher.
  virtual std::optional<Reply> route(McpState& state, const TaskScope& scope, const calvorine_core::json::Value& params,
                                     const SharedCall& shared) = 0;
};

}  // namespace calvorine_machine::mcp
