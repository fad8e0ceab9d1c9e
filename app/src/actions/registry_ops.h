// The registry work of project actions, of the agents' action tools and repository guards, of
// review runs and house rules, and the shared single-setting getters and project lookups; each one
// short run under the application state's lock. Any thread, never with that lock already held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/state.h"
#include "registry/actions.h"
#include "registry/circuits.h"
#include "registry/house_rules.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"

namespace calvorine_lib::actions {

using commands::AppState;
using store::actions::Action;
using store::actions::ActionRun;
using store::registry::Project;
template <class T>
using OpResult = calvorine_core::store::Result<T>;

// What the end of a run records.
struct FinishedRun {
  std::string run_id;
  std::string action_id;
  std::optional<std::int64_t> finished_at;
  std::optional<std::int32_t> exit_code;
  bool timed_out = false;
  bool stopped = false;
  std::string output_tail;
};

// ---- Project actions ----------------------------------------------------------------------------

OpResult<std::vector<Action>> project_actions(AppState& state, const std::string& project_id);
OpResult<std::optional<std::string>> repo_base_branch(AppState& state, const std::string& project_id,
                                                      const std::string& repo);
// By id alone: only for reads that name no project (a task's launch view); whatever acts on an
// action goes through `load`.
OpResult<std::optional<Action>> action(AppState& state, const std::string& action_id);
// Re-points the project's actions first (a failure is one warning line), then looks the action up
// among the project's own: another project's id reads as none.
OpResult<std::optional<Action>> load(AppState& state, const std::string& project_id, const std::string& action_id);
OpResult<std::optional<ActionRun>> request_run(AppState& state, const std::string& run_id);
// Empty when nothing is stored.
OpResult<store::registry::RepoProvisioning> provisioning(AppState& state, const std::string& project_id,
                                                         const std::string& repo);
OpResult<void> record_run_start(AppState& state, const std::string& project_id, const ActionRun& run);
// Stores the finish, prunes the action's runs past the newest kept and removes their log files
// (silently, whether or not a file is there).
OpResult<void> record_run_end(AppState& state, const FinishedRun& run);
// "{data dir}/action-logs/{run id}.log"; none without a data directory or for an id that is no run id.
std::optional<std::string> action_log_path(const std::string& run_id);

// ---- Agent tools and tool-server guards ------------------------------------------------------------

OpResult<std::vector<std::string>> read_only_repos(AppState& state, const std::string& project_id);
OpResult<std::vector<std::string>> push_guarded_repos(AppState& state, const std::string& project_id);
// At most one run, the newest.
OpResult<std::vector<ActionRun>> latest_run(AppState& state, const std::string& project_id,
                                            const std::string& action_id);
// Only an action of the project goes; another project's id changes nothing. Its recorded runs stay.
OpResult<void> delete_action(AppState& state, const std::string& project_id, const std::string& action_id);
// An action an agent writes: stamped with the wall clock, always stored with confirm on; a second
// action of the same name in the project is refused.
OpResult<void> store_action(AppState& state, const std::string& project_id, Action& action);

// ---- Review runs and house rules -----------------------------------------------------------------

OpResult<std::vector<store::house_rules::HouseRule>> house_rules(AppState& state, const std::string& project_id);
OpResult<std::vector<store::circuits::StoredCircuit>> review_circuits(AppState& state, const std::string& project_id);
OpResult<std::optional<store::circuits::StoredCircuit>> review_circuit(AppState& state, const std::string& circuit_id);

// ---- Settings and projects -----------------------------------------------------------------------

OpResult<std::vector<Project>> all_projects(AppState& state);
// "project not found: {}" when there is none.
OpResult<Project> project(AppState& state, const std::string& project_id);
// True exactly for a stored "true"; an absent row is false.
OpResult<bool> switch_on(AppState& state, const std::string& key);
OpResult<bool> read_only_sandbox(AppState& state);
OpResult<bool> store_transcripts(AppState& state);
OpResult<std::optional<std::string>> editor_app(AppState& state);
OpResult<std::optional<std::string>> revadore_api_key(AppState& state);
OpResult<std::optional<std::uint32_t>> suggestion_min_text_len(AppState& state);
OpResult<store::registry::AiProvider> ai_provider(AppState& state);
// Made and stored on first read.
OpResult<std::string> feedback_install_id(AppState& state);

}  // namespace calvorine_lib::actions
