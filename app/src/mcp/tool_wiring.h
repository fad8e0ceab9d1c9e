// Joins the task tools' dispatch to the subsystems that answer some of its names and services
// (Cases, fix reports, findings). Called once at start-up, before the tool server takes calls.
#pragma once

namespace calvorine_lib::mcp {

void install_agent_tools();

}  // namespace calvorine_lib::mcp
