// The registry's answers to the agent tool server, kept with the application state's tool-server
// state from its making: projects and repository settings, settings, members, references, the
// upstream tools, attachments, the tracker nudge and forgetting a project-wide connection. Each
// call opens the registry on a connection of its own; any tool-server request thread.
#pragma once

#include <memory>

#include "tool_server/application.h"

namespace calvorine_lib::commands {

std::shared_ptr<calvorine_machine::mcp::ToolRecords> registry_tool_records();

}  // namespace calvorine_lib::commands
