/*
 * Answers calls about free agents and helper sessions, either straight from the session managers
 * held in the application state or through the functions of free_agent and helper_session. Several
 * functions here share their names with ones in the enclosing free_agent namespace, so forwarded
 * calls are qualified to reach past this inner one.
 */
#include "bindings/free_agent_bindings.h"

namespace calvorine_lib::free_agent::cmd {

FaResult<std::string> free_agent_output(App& app, std::string id) { return app.state().free_agents().buffered_output(id); }

// rows comes before cols and both are 16-bit, so a swap would compile: 24 rows of 80 would become
// 80 rows of 24.
FaResult<void> free_agent_resize(App& app, std::string id, std::uint16_t rows, std::uint16_t cols) {
  return free_agent::free_agent_resize(app.state(), id, rows, cols);
}

FaResult<void> free_agent_input(App& app, std::string id, std::string data) {
  return app.state().free_agents().send_input(id, data);
}

FaResult<std::vector<FreeAgentInfo>> free_agents_for(App&, std::string project_id) {
  return free_agent::free_agents_for(project_id);
}

FaResult<std::vector<FreeAgentBranch>> free_agent_branches(App& app, std::string project_id, std::string repo_path) {
  return free_agent::free_agent_branches(app.state(), project_id, repo_path);
}

// A project_id that is missing or null is passed on as none, not refused.
FaResult<std::vector<AgentWorktree>> agent_worktrees(App& app, std::optional<std::string> project_id) {
  return free_agent::agent_worktrees(app.state(), project_id);
}

FaResult<void> delete_agent_worktree(App& app, std::string project_id, std::string agent_id, bool delete_branch) {
  // Without the qualifier this would call itself without end, since the arguments fit this
  // function too.
  return free_agent::delete_agent_worktree(app, project_id, agent_id, delete_branch);
}

FaResult<std::string> helper_session_output(App& app, std::string id) {
  return app.state().helper_sessions().buffered_output(id);
}

FaResult<void> helper_session_resize(App& app, std::string id, std::uint16_t rows, std::uint16_t cols) {
  return helper_session::helper_session_resize(app.state(), id, rows, cols);
}

FaResult<void> helper_session_input(App& app, std::string id, std::string data) {
  return app.state().helper_sessions().send_input(id, data);
}

FaResult<std::vector<helper_session::HelperSessionInfo>> helper_sessions_for(App&, std::string project_id,
                                                                            std::string task_id) {
  return helper_session::helper_sessions_for(project_id, task_id);
}

}  // namespace calvorine_lib::free_agent::cmd
