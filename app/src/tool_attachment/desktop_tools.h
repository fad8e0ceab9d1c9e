// The running application as the agent tool server reaches it once start-up attached it: the
// windows, the desktop replica, the registry under the application state's lock, finishing a
// session on the job pool and the chat's command tool. Any tool-server request thread.
#pragma once

#include "tool_server/tool_state.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::mcp {

// Attaches the application to the state, replacing any earlier one; the application outlives it.
void attach(calvorine_machine::mcp::McpState& state, App& app);
// The application attached; none before start-up attached one.
App* app_handle(calvorine_machine::mcp::McpState& state);

}  // namespace calvorine_lib::mcp
