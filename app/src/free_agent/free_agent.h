// Free agents: agent programs started on a project without a task, on all its repositories side
// by side or in one repository (an existing checkout or a worktree of their own), the process-wide
// registry of the running ones (a `side::Registry`, whose mutex guards it) and the worktrees they leave behind.
// Blocking work (git, spawning, killing); any worker thread, never with a ledger or the registry held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "state/state.h"
#include "json/codec.h"
#include "lib/app.h"
#include "store/error.h"

namespace calvorine_lib::free_agent {

using commands::AppState;
using calvorine_core::store::StoreError;
template <class T>
using FaResult = std::expected<T, StoreError>;

// Where a free agent works; tagged by "kind": "allRepos" or "repo".
struct FreeAgentPlace {
  struct AllRepos {
    bool operator==(const AllRepos&) const = default;
  };
  struct Repo {
    std::string repo_path;
    std::optional<std::string> branch;      // left out when absent
    std::optional<std::string> new_branch;  // left out when absent
    bool operator==(const Repo&) const = default;
  };
  std::variant<AllRepos, Repo> v;
  bool operator==(const FreeAgentPlace&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FreeAgentPlace::AllRepos)
CALVORINE_JSON_RECORD_CODEC(FreeAgentPlace::Repo)
CALVORINE_JSON_CODEC(FreeAgentPlace)

struct FreeAgentInfo {
  std::string id;
  std::string project_id;
  FreeAgentPlace place;
  std::string label;
  std::string cwd;
  std::optional<std::string> branch;
  bool own_worktree = false;
  std::string harness;
  std::string harness_name;
  std::optional<std::string> config;
  std::int64_t started_at = 0;
  bool operator==(const FreeAgentInfo&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FreeAgentInfo)

struct FreeAgentBranch {
  std::string name;
  std::optional<std::string> worktree;
  bool operator==(const FreeAgentBranch&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FreeAgentBranch)

struct AgentWorktree {
  std::string project_id;
  std::optional<std::string> project_key;
  std::optional<std::string> project_name;
  std::string agent_id;
  std::string repo_path;
  std::string path;
  std::string branch;
  std::string from;
  bool created_branch = false;
  std::int64_t created_at = 0;
  std::uint64_t dirty_files = 0;
  std::uint64_t commits_ahead = 0;
  bool in_use = false;
  bool missing = false;
  bool operator==(const AgentWorktree&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(AgentWorktree)

// The "agent.json" marker written beside a worktree made for a free agent.
struct WorktreeMarker {
  std::string agent_id;
  std::string repo_path;
  std::string path;
  std::string branch;
  std::string from;
  bool created_branch = false;
  std::int64_t created_at = 0;
};
CALVORINE_JSON_RECORD_CODEC(WorktreeMarker)

FaResult<FreeAgentInfo> start(App& app, AppState& state, const std::string& project_id, const FreeAgentPlace& place,
                              const std::optional<std::string>& instruction, const std::optional<std::string>& config);
// Ends the agent with that id; false when none was running. Never fails.
bool end(App& app, const std::string& id);
// Ends every running free agent, one after another; at the application's exit.
void end_all(App& app);
// The running free agents of the project, oldest first.
std::vector<FreeAgentInfo> free_agents_for(const std::string& project_id);
FaResult<void> free_agent_resize(AppState& state, const std::string& id, std::uint16_t rows, std::uint16_t cols);
FaResult<std::vector<FreeAgentBranch>> free_agent_branches(AppState& state, const std::string& project_id,
                                                           const std::string& repo_path);
FaResult<std::vector<AgentWorktree>> agent_worktrees(AppState& state, const std::optional<std::string>& project_id);
FaResult<void> delete_agent_worktree(App& app, const std::string& project_id, const std::string& agent_id,
                                     bool delete_branch);

// The command bodies that put starting and stopping on the blocking pool.
FaResult<FreeAgentInfo> start_free_agent(App& app, std::string project_id, FreeAgentPlace place,
                                         std::optional<std::string> instruction, std::optional<std::string> config);
FaResult<bool> stop_free_agent(App& app, std::string id);

}  // namespace calvorine_lib::free_agent
