// Brings the agent tool server up once per run: the listener on 127.0.0.1 at the remembered port
// (else any free port), the port remembered for the next run, then the transport serving. Called
// once, from the setup step on the main thread.
#pragma once

#include <memory>

#include "tool_server/tool_state.h"
#include "store/error.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::mcp {

using calvorine_machine::mcp::McpState;
using calvorine_machine::mcp::StoreError;

// Returns once the accept thread runs. Fails with "MCP server bind failed: {}" when no port can
// be bound and "MCP server: no port" when the listener reports none; the state is then untouched.
std::expected<void, StoreError> start(const std::shared_ptr<McpState>& state, App& app);

}  // namespace calvorine_lib::mcp
