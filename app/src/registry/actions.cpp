/*
 * Stores a project's actions and the records of their runs in SQLite. An action lives as a JSON
 * definition beside a few columns of its own, and row_to_action joins the two again, with the
 * columns taking precedence. Calls that take a project id first turn it into a scope key, which is
 * the value the project_id columns hold. Saving goes through normalize_action and then upsert,
 * while list first lets heal_repos re-point stale repositories and then reads. Runs are kept in
 * plain columns, inserted by start_run and read back by row_to_run.
 */
#include "registry/actions.h"

#include <algorithm>

#include "json/record.h"
#include "registry/allowed_commands.h"
#include "registry/registry_settings.h"
#include "data_dir/data_paths.h"
#include "store/paths.h"
#include "util/log.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_lib::store::actions::Action;
using calvorine_lib::store::actions::ActionRun;

// Stored definitions are parsed through this record. A field added without or_default() would make
// the definitions already in the table unreadable: list_stored would skip them and get would
// return an error.
template <>
constexpr auto record<Action> = record_def(
    "Action", field("id", &Action::id), field("name", &Action::name),
    field("description", &Action::description).or_default(), field("repo", &Action::repo),
    field("command", &Action::command), field("mode", &Action::mode).or_default(),
    field("interactive", &Action::interactive).or_default(), field("parameters", &Action::parameters).or_default(),
    field("confirm", &Action::confirm).or_default(), field("env", &Action::env).or_default(),
    field("timeoutSecs", &Action::timeout_secs).or_default(), field("position", &Action::position).or_default(),
    field("createdAt", &Action::created_at).or_default(), field("updatedAt", &Action::updated_at).or_default());

template <>
constexpr auto record<ActionRun> = record_def(
    "ActionRun", field("id", &ActionRun::id), field("actionId", &ActionRun::action_id),
    field("actionName", &ActionRun::action_name), field("repo", &ActionRun::repo), field("mode", &ActionRun::mode),
    field("command", &ActionRun::command), field("commit", &ActionRun::commit), field("branch", &ActionRun::branch),
    field("dirty", &ActionRun::dirty), field("requestedBy", &ActionRun::requested_by),
    field("taskId", &ActionRun::task_id), field("startedAt", &ActionRun::started_at),
    field("finishedAt", &ActionRun::finished_at), field("exitCode", &ActionRun::exit_code),
    field("timedOut", &ActionRun::timed_out), field("stopped", &ActionRun::stopped),
    field("outputTail", &ActionRun::output_tail));
}  // namespace calvorine_core::json

namespace calvorine_lib::store::actions {

CALVORINE_JSON_RECORD_IMPL(Action)
CALVORINE_JSON_RECORD_IMPL(ActionRun)

using calvorine_core::util::trim;

namespace {

// row_to_action reads these by position, 0 to 5, so the order here and the indexes there must
// change together.
constexpr const char* kActionColumns = "id, name, position, definition, created_at, updated_at";
// row_to_run reads these by position, with task_id last at index 16. A column put in the middle
// would shift the indexes of those after it.
constexpr const char* kRunColumns =
    "id, action_id, action_name, repo, mode, command, commit_sha, branch, dirty, requested_by, started_at, "
    "finished_at, exit_code, timed_out, stopped, output_tail, task_id";

// Plain range checks keep the answer independent of the locale, and they accept a negative char,
// which std::isalpha does not allow.
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The empty test comes first because front() on an empty string is undefined. "_x1" passes, while
// "1x" and "a-b" do not.
bool valid_parameter_name(const std::string& name) {
  if (name.empty() || !(ascii_letter(name.front()) || name.front() == '_')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return ascii_letter(c) || ascii_digit(c) || c == '_'; });
}

// Expects a bound statement that selects kRunColumns. The first row that does not read ends the
// whole call with its error, unlike list_stored, which skips a bad definition.
Result<std::vector<ActionRun>> runs_of(sqlite::Statement& stmt) {
  std::vector<ActionRun> out;
  while (CV_TRY(stmt.step())) out.push_back(CV_TRY(row_to_run(stmt)));
  return out;
}

}  // namespace

// Trimming comes before the checks, so a name or command of blanks alone counts as empty. The repo
// is tested in trimmed form but kept as written.
Result<void> normalize_action(Action& action) {
  action.name = trim(action.name);
  action.description = trim(action.description);
  action.command = trim(action.command);
  if (action.name.empty()) return std::unexpected(StoreError::other("every action needs a name"));
  if (action.command.empty()) {
    return std::unexpected(StoreError::other("the action \"" + action.name + "\" has no command"));
  }
  if (trim(action.repo).empty()) {
    return std::unexpected(StoreError::other("the action \"" + action.name + "\" names no repo to run in"));
  }
  for (std::size_t i = 0; i < action.parameters.size(); ++i) {
    auto& name = action.parameters[i].name;
    name = trim(name);
    if (!valid_parameter_name(name)) {
      return std::unexpected(StoreError::other(
          "\"" + name + "\" is not a valid parameter name — use letters, digits and underscores, starting with a letter"));
    }
    // Only earlier names are compared, and those are already trimmed, so "tag" followed by " tag "
    // is refused as a duplicate. The comparison respects case: "tag" and "Tag" may both exist.
    for (std::size_t j = 0; j < i; ++j) {
      if (action.parameters[j].name == name) {
        return std::unexpected(StoreError::other("two parameters are named \"" + name + "\""));
      }
    }
  }
  // Trimming first lets the next step drop entries whose name was only blanks. Such entries are
  // removed silently rather than refused, and values are left untouched.
  for (auto& var : action.env) var.name = trim(var.name);
  std::erase_if(action.env, [](const registry::EnvVar& var) { return var.name.empty(); });
  return {};
}

// The action is both input and output: on success the caller's copy holds the normalised text and
// the position and times that were stored. The lookups and the write are separate statements that
// rely on nothing else changing the table between them.
Result<void> upsert(sqlite::Connection& db, const std::string& project_id, Action& action, std::int64_t now) {
  CV_TRY_VOID(normalize_action(action));
  const std::string key = CV_TRY(registry::shared_scope_key(db, project_id));
  {
    // The action's own id is left out, so saving it again under its present name is no clash.
    // NOCASE folds ASCII letters only: "Build" and "build" collide, "É" and "é" do not.
    auto stmt = CV_TRY(
        db.prepare("SELECT id FROM actions WHERE project_id = ?1 AND id != ?2 AND name = ?3 COLLATE NOCASE LIMIT 1"));
    CV_TRY_VOID(stmt.bind_all(key, action.id, action.name));
    if (CV_TRY(stmt.step())) {
      return std::unexpected(StoreError::other("an action named \"" + action.name + "\" already exists in this project"));
    }
  }
  bool existing = false;
  {
    auto stmt = CV_TRY(db.prepare("SELECT position, created_at, project_id FROM actions WHERE id = ?1"));
    CV_TRY_VOID(stmt.bind(1, action.id));
    if (CV_TRY(stmt.step())) {
      // An id is no licence to reach into another project: its action is not this project's to rewrite.
      if (CV_TRY(stmt.column_text(2)) != key) {
        return std::unexpected(StoreError::other("no action with id " + action.id + " in this project"));
      }
      existing = true;
      // The stored position and creation time replace whatever the caller passed, so an edit can
      // neither reorder an action nor change its age.
      action.position = CV_TRY(stmt.column_i64(0));
      action.created_at = CV_TRY(stmt.column_i64(1));
    }
  }
  if (!existing) {
    // MAX over no rows is NULL, which becomes -1, so a project's first action gets position 0.
    // With positions 0, 1 and 4 the next is 5: gaps left by deletions are not filled. An aggregate
    // query yields one row even for an empty table, so the result of step() needs no test.
    auto stmt = CV_TRY(db.prepare("SELECT COALESCE(MAX(position), -1) FROM actions WHERE project_id = ?1"));
    CV_TRY_VOID(stmt.bind(1, key));
    CV_TRY(stmt.step());
    action.position = CV_TRY(stmt.column_i64(0)) + 1;
    action.created_at = now;
  }
  action.updated_at = now;
  // Serialised only now, once position and times are settled, so that the JSON and the columns
  // written beside it agree.
  const std::string definition = json::to_text(action);
  // On a conflict project_id, position and created_at keep their stored values. The ownership
  // check above has already refused an id that belongs to another project.
  auto stmt = CV_TRY(db.prepare(
      "INSERT INTO actions (id, project_id, name, position, definition, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
      "definition = excluded.definition, updated_at = excluded.updated_at"));
  CV_TRY_VOID(
      stmt.bind_all(action.id, key, action.name, action.position, definition, action.created_at, action.updated_at));
  CV_TRY(stmt.step());
  return {};
}

Result<void> upsert_by_agent(sqlite::Connection& db, const std::string& project_id, Action& action, std::int64_t now) {
  // The flag has no column of its own and lives only in the JSON definition, so it must be set
  // before upsert serialises the action. adopt_command_consents later relies on it.
  action.confirm = true;
  return upsert(db, project_id, action, now);
}

// A definition that does not parse comes back as a value, not as a failed Result. That lets
// list_stored skip the one row and carry on, while get and get_in_project turn it into an error.
Result<RowResult> row_to_action(const sqlite::Statement& row) {
  std::string id = CV_TRY(row.column_text(0));
  std::string name = CV_TRY(row.column_text(1));
  const std::int64_t position = CV_TRY(row.column_i64(2));
  const std::string definition = CV_TRY(row.column_text(3));
  const std::int64_t created_at = CV_TRY(row.column_i64(4));
  const std::int64_t updated_at = CV_TRY(row.column_i64(5));
  auto action = json::from_text<Action>(definition);
  if (!action) return RowResult(std::move(action).error());
  // The columns win over the copies inside the JSON. If the position column says 3 and the
  // definition says 1, the action has position 3.
  action->id = std::move(id);
  action->name = std::move(name);
  action->position = position;
  action->created_at = created_at;
  action->updated_at = updated_at;
  return RowResult(std::move(*action));
}

// Looks in every project. No such row gives an empty optional, whereas a row with an unreadable
// definition gives an error, so the two can be told apart.
Result<std::optional<Action>> get(sqlite::Connection& db, const std::string& action_id) {
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kActionColumns + " FROM actions WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind(1, action_id));
  if (!CV_TRY(stmt.step())) return std::optional<Action>{};
  RowResult row = CV_TRY(row_to_action(stmt));
  if (auto* bad = std::get_if<json::Error>(&row)) return std::unexpected(StoreError(std::move(*bad)));
  return std::optional<Action>(std::move(std::get<Action>(row)));
}

Result<std::optional<Action>> get_in_project(sqlite::Connection& db, const std::string& project_id,
                                             const std::string& action_id) {
  const std::string key = CV_TRY(registry::shared_scope_key(db, project_id));
  auto stmt = CV_TRY(
      db.prepare(std::string("SELECT ") + kActionColumns + " FROM actions WHERE id = ?1 AND project_id = ?2"));
  CV_TRY_VOID(stmt.bind_all(action_id, key));
  if (!CV_TRY(stmt.step())) return std::optional<Action>{};
  RowResult row = CV_TRY(row_to_action(stmt));
  if (auto* bad = std::get_if<json::Error>(&row)) return std::unexpected(StoreError(std::move(*bad)));
  return std::optional<Action>(std::move(std::get<Action>(row)));
}

Result<void> remove(sqlite::Connection& db, const std::string& project_id, const std::string& action_id) {
  const std::string key = CV_TRY(registry::shared_scope_key(db, project_id));
  auto stmt = CV_TRY(db.prepare("DELETE FROM actions WHERE id = ?1 AND project_id = ?2"));
  CV_TRY_VOID(stmt.bind_all(action_id, key));
  CV_TRY(stmt.step());
  return {};
}

// Name, description and position are not part of the text, so changing them leaves the consent in
// force. The repo is part of it, so an action that heal_repos re-points is looked up under a new
// text.
std::string consent_text(const Action& action) {
  return registry::run_consent_text(action.command, action.env, to_string(action.mode), action.repo);
}

Result<void> adopt_command_consents(sqlite::Connection& db) {
  static constexpr const char* kAdopted = "action_consents_cover_runs";
  if (CV_TRY(registry::get_app_flag(db, kAdopted))) return {};
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kActionColumns + " FROM actions"));
  // The rows are gathered first, so allow_command does not write while the SELECT on the same
  // connection is still being stepped.
  std::vector<Action> stored;
  while (CV_TRY(stmt.step())) {
    RowResult row = CV_TRY(row_to_action(stmt));
    // An action whose definition does not read has no command to judge, so it gains no consent
    // here.
    if (auto* action = std::get_if<Action>(&row)) stored.push_back(std::move(*action));
  }
  // An action an agent wrote or rewrote always has `confirm` on: its command text's allowance was
  // never a consent to it.
  for (const Action& action : stored) {
    if (action.confirm || !CV_TRY(registry::command_allowed(db, action.command))) continue;
    CV_TRY_VOID(registry::allow_command(db, consent_text(action)));
  }
  // Nothing to carry over leaves no mark: actions stored from now on get their consent whole.
  if (stored.empty()) return {};
  // The mark is written last. An error on the way returns before it, and the next call goes
  // through the stored actions again.
  return registry::set_app_setting(db, kAdopted, "true");
}

// Creation time settles the order of actions that share a position. An unreadable definition is
// logged and left out, but a database error ends the call.
Result<std::vector<Action>> list_stored(sqlite::Connection& db, const std::string& project_id) {
  const std::string key = CV_TRY(registry::shared_scope_key(db, project_id));
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kActionColumns +
                                " FROM actions WHERE project_id = ?1 ORDER BY position, created_at"));
  CV_TRY_VOID(stmt.bind(1, key));
  std::vector<Action> out;
  while (CV_TRY(stmt.step())) {
    RowResult row = CV_TRY(row_to_action(stmt));
    if (auto* bad = std::get_if<json::Error>(&row)) {
      calvorine_core::util::log_line("skipping unreadable action: " + bad->display());
      continue;
    }
    out.push_back(std::move(std::get<Action>(row)));
  }
  return out;
}

Result<std::vector<Action>> list(sqlite::Connection& db, const std::string& project_id) {
  // Healing comes before the read so that the returned actions already carry the re-pointed repos.
  if (auto healed = heal_repos(db, project_id); !healed) {
    calvorine_core::util::log_line("could not re-point actions at the project's repos: " + healed.error().display());
  }
  return list_stored(db, project_id);
}

// Trailing separators go first, since otherwise the last component would be empty: "/srv/app/" and
// "C:\work\app" both give "app". A path without separators is returned whole.
std::string folder_name(const std::string& path) {
  std::string_view p = path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  const auto cut = p.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? p : p.substr(cut + 1));
}

// Tries an exact match, then a folder name that occurs once, then the project's only repository. A
// stored "/old/app" with "/new/app" and "/new/lib" resolves to "/new/app".
std::optional<std::string> resolve_repo(const std::string& stored, const std::vector<std::string>& project_paths) {
  if (std::find(project_paths.begin(), project_paths.end(), stored) != project_paths.end()) return stored;
  const std::string folder = folder_name(stored);
  if (!folder.empty()) {
    const std::string* match = nullptr;
    int matches = 0;
    for (const auto& path : project_paths) {
      if (folder_name(path) != folder) continue;
      match = &path;
      ++matches;
    }
    // Two matches are ambiguous, so none is chosen: "/old/app" with "/a/app" and "/b/app" falls
    // through and ends as nullopt, since the project has two paths.
    if (matches == 1) return *match;
  }
  // A sole repository is taken even when its folder name differs from the stored one.
  if (project_paths.size() == 1) return project_paths.front();
  return std::nullopt;
}

Result<std::int64_t> heal_repos(sqlite::Connection& db, const std::string& project_id) {
  auto project = registry::get_project(db, project_id);
  if (!project) {
    // An unknown project has no repositories to point at, so there is nothing to rewrite and no
    // error to report.
    if (project.error().kind() == StoreError::Kind::ProjectNotFound) return 0;
    return std::unexpected(project.error());
  }
  std::vector<Action> stored = CV_TRY(list_stored(db, project_id));
  std::int64_t rewritten = 0;
  for (Action& action : stored) {
    const auto resolved = resolve_repo(action.repo, project->repo_paths);
    // An action that cannot be resolved keeps its old repo, and one that already matches is not
    // written again.
    if (!resolved || *resolved == action.repo) continue;
    action.repo = *resolved;
    // Only the definition changes. updated_at stays as it was, so re-pointing does not look like
    // an edit.
    auto stmt = CV_TRY(db.prepare("UPDATE actions SET definition = ?2 WHERE id = ?1"));
    CV_TRY_VOID(stmt.bind(1, action.id));
    CV_TRY_VOID(stmt.bind(2, json::to_text(action)));
    CV_TRY(stmt.step());
    ++rewritten;
  }
  return rewritten;
}

Result<void> check_run_id(std::string_view run_id) {
  if (calvorine_core::store::paths::is_uuid_text(run_id)) return {};
  return std::unexpected(StoreError::other("not a valid action run id: \"" + std::string(run_id) +
                                           "\" (expected a lower-case UUID)"));
}

Result<std::filesystem::path> run_log_path(const std::filesystem::path& data_dir, std::string_view run_id) {
  CV_TRY_VOID(check_run_id(run_id));
  return calvorine_machine::store::paths::action_log_path(data_dir, run_id);
}

// How the run ended is not stored here: values that `run` holds in finished_at, exit_code,
// timed_out, stopped or output_tail are ignored.
Result<void> start_run(sqlite::Connection& db, const std::string& project_id, const ActionRun& run) {
  CV_TRY_VOID(check_run_id(run.id));
  const std::string key = CV_TRY(registry::shared_scope_key(db, project_id));
  auto stmt = CV_TRY(db.prepare(
      "INSERT INTO action_runs (id, project_id, action_id, action_name, repo, mode, command, commit_sha, branch, "
      "dirty, requested_by, started_at, task_id, output_tail) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, '')"));
  CV_TRY_VOID(stmt.bind_all(run.id, key, run.action_id, run.action_name, run.repo, to_string(run.mode), run.command,
                            run.commit, run.branch, run.dirty, run.requested_by, run.started_at, run.task_id));
  CV_TRY(stmt.step());
  return {};
}

// The indexes follow kRunColumns, so the row must come from a SELECT with that list.
Result<ActionRun> row_to_run(const sqlite::Statement& row) {
  ActionRun run;
  run.id = CV_TRY(row.column_text(0));
  run.action_id = CV_TRY(row.column_text(1));
  run.action_name = CV_TRY(row.column_text(2));
  run.repo = CV_TRY(row.column_text(3));
  run.mode = CV_TRY(row.column_text(4)) == "worktree" ? ActionMode::Worktree : ActionMode::Checkout;
  run.command = CV_TRY(row.column_text(5));
  run.commit = CV_TRY(row.column_optional_text(6));
  run.branch = CV_TRY(row.column_optional_text(7));
  run.dirty = CV_TRY(row.column_i64(8)) != 0;
  run.requested_by = CV_TRY(row.column_text(9));
  run.started_at = CV_TRY(row.column_i64(10));
  run.finished_at = CV_TRY(row.column_optional_i64(11));
  // NULL leaves exit_code unset, which keeps a run without an exit code distinct from one that
  // ended with 0.
  if (!CV_TRY(row.column_is_null(12))) {
    const std::int64_t code = CV_TRY(row.column_i64(12));
    // SQLite integers have 64 bits. A value such as 2147483648 is refused, since the cast below
    // could not keep it.
    if (code < INT32_MIN || code > INT32_MAX) {
      return std::unexpected(StoreError(sqlite::Error("exit_code out of range for a 32-bit integer")));
    }
    run.exit_code = static_cast<std::int32_t>(code);
  }
  run.timed_out = CV_TRY(row.column_i64(13)) != 0;
  run.stopped = CV_TRY(row.column_i64(14)) != 0;
  run.output_tail = CV_TRY(row.column_text(15));
  run.task_id = CV_TRY(row.column_optional_text(16));
  return run;
}

Result<std::vector<std::string>> prune_runs(sqlite::Connection& db, const std::string& action_id) {
  std::vector<std::string> doomed;
  {
    // SQLite accepts OFFSET only after a LIMIT, and -1 means no limit. With kRunsKept at 100 and
    // 103 runs, the three oldest are selected. The id decides between runs that started at the
    // same time, so the choice is repeatable.
    auto stmt = CV_TRY(db.prepare(
        "SELECT id FROM action_runs WHERE action_id = ?1 ORDER BY started_at DESC, id DESC LIMIT -1 OFFSET ?2"));
    CV_TRY_VOID(stmt.bind(1, action_id));
    CV_TRY_VOID(stmt.bind(2, kRunsKept));
    while (CV_TRY(stmt.step())) doomed.push_back(CV_TRY(stmt.column_text(0)));
  }
  std::vector<std::string> deleted;
  // Deleting starts only after the SELECT has finished, so the offset is not counted over a table
  // that is shrinking.
  for (const auto& id : doomed) {
    auto stmt = CV_TRY(db.prepare("DELETE FROM action_runs WHERE id = ?1"));
    CV_TRY_VOID(stmt.bind(1, id));
    CV_TRY(stmt.step());
    deleted.push_back(id);
  }
  return deleted;
}

Result<std::optional<ActionRun>> get_run(sqlite::Connection& db, const std::string& run_id) {
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kRunColumns + " FROM action_runs WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind(1, run_id));
  if (!CV_TRY(stmt.step())) return std::optional<ActionRun>{};
  return std::optional<ActionRun>(CV_TRY(row_to_run(stmt)));
}

Result<std::vector<ActionRun>> list_runs(sqlite::Connection& db, const std::string& project_id,
                                         const std::optional<std::string>& action_id, std::int64_t limit) {
  const std::string key = CV_TRY(registry::shared_scope_key(db, project_id));
  // Without an action id ?2 is NULL and the first half of the condition lets the project's runs
  // through, so one statement serves both cases.
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kRunColumns +
                                " FROM action_runs WHERE project_id = ?1 AND (?2 IS NULL OR action_id = ?2) "
                                "ORDER BY started_at DESC, id DESC LIMIT ?3"));
  CV_TRY_VOID(stmt.bind_all(key, action_id, limit));
  return runs_of(stmt);
}

// Selects by task id alone, with no scope key, so the runs may belong to any project.
Result<std::vector<ActionRun>> list_task_runs(sqlite::Connection& db, const std::string& task_id, std::int64_t limit) {
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kRunColumns +
                                " FROM action_runs WHERE task_id = ?1 ORDER BY started_at DESC, id DESC LIMIT ?2"));
  CV_TRY_VOID(stmt.bind(1, task_id));
  CV_TRY_VOID(stmt.bind(2, limit));
  return runs_of(stmt);
}

}  // namespace calvorine_lib::store::actions
