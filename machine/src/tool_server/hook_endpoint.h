// The hook endpoint's helpers beside `McpState::hook`: the session-id watcher that names a
// session whose lifecycle hooks never run. The watcher runs on a thread of its own per session.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "harness/harness.h"
#include "tool_server/tool_state.h"

namespace calvorine_machine::mcp {

// Every 500 ms for an hour: stops once the session is named; otherwise asks the program for the
// id it can find in the workspace since `started` and names the session with it.
void watch_for_session_id(const std::shared_ptr<McpState>& state, const calvorine_machine::harness::Harness& harness,
                          const std::string& task_id, const std::string& workspace,
                          std::chrono::system_clock::time_point started);

}  // namespace calvorine_machine::mcp
