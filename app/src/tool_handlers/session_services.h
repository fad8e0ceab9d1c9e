// Joins the tool server to the application's task session manager, the activity trail, plan
// decisions and the registry: stand-by, own approvals, the session id the program chose, the
// read-only set a session started with, the trail of coding sessions' tool calls, supervision,
// requested plan decisions, the not-planning refusal and the project key. Called once at start-up,
// before the tool server serves.
#pragma once

#include "lib/app.h"

namespace calvorine_lib::mcp {

// Fills those members of the tool server's services; the other members stay as they were.
void install_tool_server_services(App& app);

}  // namespace calvorine_lib::mcp
