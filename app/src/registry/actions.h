// A project's stored actions (table `actions`) and the record of their runs (`action_runs`): normalising
// and storing actions, keeping them pointed at the project's repositories, recording and pruning runs.
// Free functions over the caller's registry connection; callers hold the registry lock for each call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/templates.h"

namespace calvorine_lib::store::actions {

namespace json = calvorine_core::json;

// Where an action runs: in the repository's checkout, or in a worktree.
enum class ActionMode : std::uint8_t { Checkout, Worktree };
CALVORINE_JSON_ENUM(ActionMode, "checkout", "worktree")

struct Action {
  std::string id;
  std::string name;
  std::string description;
  std::string repo;
  std::string command;
  ActionMode mode = ActionMode::Checkout;
  bool interactive = false;
  std::vector<templates::Parameter> parameters;
  bool confirm = false;
  std::vector<registry::EnvVar> env;
  std::optional<std::uint64_t> timeout_secs;
  std::int64_t position = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const Action&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Action)

// One recorded run; written to the interface, never read back from JSON.
struct ActionRun {
  std::string id;
  std::string action_id;
  std::string action_name;
  std::string repo;
  ActionMode mode = ActionMode::Checkout;
  std::string command;
  std::optional<std::string> commit;
  std::optional<std::string> branch;
  bool dirty = false;
  std::string requested_by;
  std::optional<std::string> task_id;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  std::optional<std::int32_t> exit_code;
  bool timed_out = false;
  bool stopped = false;
  std::string output_tail;
  bool operator==(const ActionRun&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ActionRun)

// The newest runs of an action that pruning keeps.
inline constexpr std::int64_t kRunsKept = 100;

// Trims and checks the action in place; a refusal leaves the changes made so far in the caller's copy.
Result<void> normalize_action(Action& action);
// Normalises, checks the name is unique in the project, settles position and times, and stores.
Result<void> upsert(sqlite::Connection& db, const std::string& project_id, Action& action, std::int64_t now);
// The same for an action an agent writes: it is stored with `confirm` on whatever the agent asked,
// so no command an agent wrote (or rewrote) runs before a person has agreed to it.
Result<void> upsert_by_agent(sqlite::Connection& db, const std::string& project_id, Action& action, std::int64_t now);
Result<std::optional<Action>> get(sqlite::Connection& db, const std::string& action_id);
// The action only when it belongs to the project; one of another project reads as none.
Result<std::optional<Action>> get_in_project(sqlite::Connection& db, const std::string& project_id,
                                             const std::string& action_id);
// Deletes the action only when it belongs to the project: another project's id, like an unknown
// one, changes nothing and is no error. Its recorded runs stay.
Result<void> remove(sqlite::Connection& db, const std::string& project_id, const std::string& action_id);
// The text the person's consent to run this action is kept under (registry::run_consent_text).
std::string consent_text(const Action& action);
// Once per registry that holds actions: each stored action whose command text was allowed here,
// and that no agent has written since a person last did (`confirm` off), gets the consent of its
// present form, so that a consent given when only command texts were allowed still holds for it
// as it stands; a later change of its environment, ground or repository needs the person.
Result<void> adopt_command_consents(sqlite::Connection& db);
// After re-pointing the actions at the project's repositories (a failure there is only a warning).
Result<std::vector<Action>> list(sqlite::Connection& db, const std::string& project_id);
Result<std::vector<Action>> list_stored(sqlite::Connection& db, const std::string& project_id);
// A row of id, name, position, definition, created_at, updated_at: the database error when a column
// does not read; otherwise the action or the reason its definition does not read.
using RowResult = std::variant<Action, json::Error>;
Result<RowResult> row_to_action(const sqlite::Statement& row);

// Re-points actions whose repository is no longer one of the project's; the number rewritten.
Result<std::int64_t> heal_repos(sqlite::Connection& db, const std::string& project_id);
std::optional<std::string> resolve_repo(const std::string& stored, const std::vector<std::string>& project_paths);
// The last component of a path, "/" and "\" both separating; empty for an empty or all-separator path.
std::string folder_name(const std::string& path);

// A run id names the run's log file, so only the lower-case hyphenated UUID form is accepted; any
// other is refused ("not a valid action run id: …") before a row or a path is made from it.
Result<void> check_run_id(std::string_view run_id);
// data_dir / "action-logs" / (run id + ".log"), for a run id that check_run_id accepts.
Result<std::filesystem::path> run_log_path(const std::filesystem::path& data_dir, std::string_view run_id);

// Refuses a run id that check_run_id does not accept.
Result<void> start_run(sqlite::Connection& db, const std::string& project_id, const ActionRun& run);
// Deletes the action's runs beyond the newest kRunsKept; the ids deleted.
Result<std::vector<std::string>> prune_runs(sqlite::Connection& db, const std::string& action_id);
Result<std::optional<ActionRun>> get_run(sqlite::Connection& db, const std::string& run_id);
// Newest first; a negative limit returns every row.
Result<std::vector<ActionRun>> list_runs(sqlite::Connection& db, const std::string& project_id,
                                         const std::optional<std::string>& action_id, std::int64_t limit);
Result<std::vector<ActionRun>> list_task_runs(sqlite::Connection& db, const std::string& task_id, std::int64_t limit);
Result<ActionRun> row_to_run(const sqlite::Statement& row);

}  // namespace calvorine_lib::store::actions
