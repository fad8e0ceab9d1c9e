// The commands over this machine's agent configurations and a project's choice of agent program,
// configuration and model: list, save, rename, delete, the project's and a task's choice, and the
// project's harness and agent model. Any thread, never with the state's lock held (each call takes it).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "registry/agent_configs.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::commands {

using store::agent_configs::AgentConfig;

// Ordered by harness, then by name ignoring case.
CmdResult<std::vector<AgentConfig>> list_agent_configs(AppState& state);
// Creates or updates the configuration of that name and harness; a harness that can run under a
// home of its own keeps the home and gets its folder made ("could not create {}: {}"), any other
// drops it. Answers the whole list.
CmdResult<std::vector<AgentConfig>> save_agent_config(AppState& state, AgentConfig config);
// Moves the cached quota reading and the projects' choices to the new name; answers the list.
CmdResult<std::vector<AgentConfig>> rename_agent_config(AppState& state, const std::string& harness,
                                                        const std::string& from, const std::string& to);
// Drops the cached quota reading and clears the projects' choices of it; an unknown name is no error.
CmdResult<std::vector<AgentConfig>> delete_agent_config(AppState& state, const std::string& harness,
                                                        const std::string& name);
// The project's chosen configuration's name; the empty text when none.
CmdResult<std::string> get_agent_config(AppState& state, const std::string& project_id);
// Trimmed; empty clears the choice. The name need not match a saved configuration.
CmdResult<void> set_agent_config(AppState& state, const std::string& project_id, const std::string& name);
// Records the task's own configuration as the user's edit; none or a blank name clears it.
CmdResult<Task> set_task_agent_config(AppState& state, const std::string& project_id, const std::string& task_id,
                                      const std::optional<std::string>& name);
// The project's stored harness name; the empty text when none.
CmdResult<std::string> get_agent_harness(AppState& state, const std::string& project_id);
// Stored trimmed and unchecked (empty stores none). A change also clears the project's
// configuration and its shared "agent_model" and "rebase_model".
CmdResult<void> set_agent_harness(AppState& state, const std::string& project_id, const std::string& harness);
// The project's shared "agent_model"; the empty text when none.
CmdResult<std::string> get_agent_model(AppState& state, const std::string& project_id);
// Trimmed; a model that trims to nothing clears it.
CmdResult<void> set_agent_model(AppState& state, const std::string& project_id, const std::string& model);

// The command table's forms: the same on the application handle's registered state.
CmdResult<std::vector<AgentConfig>> list_agent_configs_command(App& app);
CmdResult<std::vector<AgentConfig>> save_agent_config_command(App& app, AgentConfig config);
CmdResult<std::vector<AgentConfig>> rename_agent_config_command(App& app, std::string harness, std::string from,
                                                                std::string to);
CmdResult<std::vector<AgentConfig>> delete_agent_config_command(App& app, std::string harness, std::string name);
CmdResult<std::string> get_agent_config_command(App& app, std::string project_id);
CmdResult<void> set_agent_config_command(App& app, std::string project_id, std::string name);
CmdResult<Task> set_task_agent_config_command(App& app, std::string project_id, std::string task_id,
                                              std::optional<std::string> name);
CmdResult<std::string> get_agent_harness_command(App& app, std::string project_id);
CmdResult<void> set_agent_harness_command(App& app, std::string project_id, std::string harness);
CmdResult<std::string> get_agent_model_command(App& app, std::string project_id);
CmdResult<void> set_agent_model_command(App& app, std::string project_id, std::string model);

}  // namespace calvorine_lib::commands
