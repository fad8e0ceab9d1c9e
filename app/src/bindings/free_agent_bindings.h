// The bindings of the free-agent and helper-session commands that only look up or write to a
// session: terminal output, typing, resizing and the lists of running ones. Each runs on the
// dispatching thread and holds only the session manager's or the registry's own mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "free_agent/free_agent.h"
#include "helper_session/helper_session.h"
#include "lib/app.h"

namespace calvorine_lib::free_agent::cmd {

FaResult<std::string> free_agent_output(App& app, std::string id);
FaResult<void> free_agent_resize(App& app, std::string id, std::uint16_t rows, std::uint16_t cols);
FaResult<void> free_agent_input(App& app, std::string id, std::string data);
FaResult<std::vector<FreeAgentInfo>> free_agents_for(App& app, std::string project_id);
FaResult<std::vector<FreeAgentBranch>> free_agent_branches(App& app, std::string project_id, std::string repo_path);
FaResult<std::vector<AgentWorktree>> agent_worktrees(App& app, std::optional<std::string> project_id);
FaResult<void> delete_agent_worktree(App& app, std::string project_id, std::string agent_id, bool delete_branch);

FaResult<std::string> helper_session_output(App& app, std::string id);
FaResult<void> helper_session_resize(App& app, std::string id, std::uint16_t rows, std::uint16_t cols);
FaResult<void> helper_session_input(App& app, std::string id, std::string data);
FaResult<std::vector<helper_session::HelperSessionInfo>> helper_sessions_for(App& app, std::string project_id,
                                                                            std::string task_id);

}  // namespace calvorine_lib::free_agent::cmd
