/*
 * Opens the registry database and brings its schema up to date. open() resolves the data
 * directory, makes it private and hands the file path to open_at(), which configures the
 * connection, runs migrate(), seeds the built-in circuits, carries over command consents and
 * returns the connection wrapped in a Registry. A process-wide set of paths, guarded by one mutex,
 * lets later opens of the same path skip that work while the projects table is still there. The
 * SQL constants hold the table layouts, and migrate() applies them in a fixed order, mixed with
 * steps that add columns to older files. open_ledger() stands apart: it shares only the data
 * directory and returns a connection to a project's own ledger.
 */
#include "registry/registry.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "registry/actions.h"
#include "registry/circuits.h"
#include "data_dir/data_paths.h"
#include "store/events.h"
#include "store/ledger_open.h"
#include "store/paths.h"
#include "util/log.h"
#include "util/text.h"

#if __has_include("store/tracker.h")
#include "registry/tracker.h"
// migrate() calls tracker::migrate() only when this is defined; the tables of kCreateTracker are
// created either way.
#define CALVORINE_HAS_TRACKER_STORE 1
#endif

namespace calvorine_lib::store::registry {

namespace {

// ---- The schema. Every table and index of registry.db is declared here and nowhere else. ----------

constexpr const char* kCreateCore = R"sql(
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  key TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  archived INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS project_repos (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (project_id, path)
);
CREATE TABLE IF NOT EXISTS project_settings (
  project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
  linear_api_key TEXT,
  agent_model TEXT,
  terminal_app TEXT,
  github_repo TEXT
);
CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// The secret columns hold only what earlier versions stored; readers move such values into the
// credential store and clear them.
constexpr const char* kCreateLocalSettings = R"sql(
CREATE TABLE IF NOT EXISTS local_project_settings (
  project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
  linear_api_key TEXT,
  terminal_app TEXT,
  github_repo TEXT
);
)sql";

// OR IGNORE keeps a local row that exists already, even one whose values were cleared since, so
// repeating the copy at each migration never overwrites newer local settings. Rows with none of
// the three values set are not copied.
constexpr const char* kCopyLocalSettings = R"sql(
INSERT OR IGNORE INTO local_project_settings (project_id, linear_api_key, terminal_app, github_repo)
SELECT project_id, linear_api_key, terminal_app, github_repo FROM project_settings
WHERE linear_api_key IS NOT NULL OR terminal_app IS NOT NULL OR github_repo IS NOT NULL;
)sql";

// The key is the pair, so the same name may exist once per harness. env starts as an empty JSON
// list, not as NULL.
constexpr const char* kCreateAgentConfigs = R"sql(
CREATE TABLE IF NOT EXISTS agent_configs (
  name TEXT NOT NULL,
  harness TEXT NOT NULL,
  home TEXT,
  env TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (name, harness)
);
)sql";

// One row per project holds both the push and the pull position. The defaults are needed because
// each setter inserts only its own columns and leaves the others to start at 0 or ''.
constexpr const char* kCreateSyncCursors = R"sql(
CREATE TABLE IF NOT EXISTS sync_cursors (
  project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
  push_hlc_wall INTEGER NOT NULL DEFAULT 0,
  push_hlc_counter INTEGER NOT NULL DEFAULT 0,
  push_replica_id TEXT NOT NULL DEFAULT '',
  push_event_id TEXT NOT NULL DEFAULT '',
  pull_hlc_wall INTEGER NOT NULL DEFAULT 0,
  pull_hlc_counter INTEGER NOT NULL DEFAULT 0,
  pull_replica_id TEXT NOT NULL DEFAULT '',
  pull_event_id TEXT NOT NULL DEFAULT '',
  last_synced_at INTEGER NOT NULL DEFAULT 0
);
)sql";

// project_id may be NULL and has no foreign key, so a circuit can exist without a project and no
// cascade removes circuits when a project is deleted.
constexpr const char* kCreateCircuits = R"sql(
CREATE TABLE IF NOT EXISTS circuits (
  id TEXT PRIMARY KEY,
  project_id TEXT,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  definition TEXT NOT NULL,
  builtin INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_circuits_project ON circuits(project_id);
)sql";

// As in circuits, project_id may be NULL and nothing ties it to a row of projects.
constexpr const char* kCreateTemplates = R"sql(
CREATE TABLE IF NOT EXISTS task_templates (
  id TEXT PRIMARY KEY,
  project_id TEXT,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  definition TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_task_templates_project ON task_templates(project_id);
)sql";

// project_settings is keyed by the shared scope key, which for a cloud-linked project names no
// row of `projects`: hence no foreign key in its final layout. Runs inside one transaction (see migrate).
constexpr const char* kRebuildProjectSettings = R"sql(
CREATE TABLE project_settings_rekeyed (
  project_id TEXT PRIMARY KEY,
  linear_api_key TEXT,
  agent_model TEXT,
  terminal_app TEXT,
  github_repo TEXT,
  auto_accept_threshold INTEGER,
  default_circuit_id TEXT,
  agent_harness TEXT,
  agent_config TEXT,
  rebase_model TEXT
);
INSERT INTO project_settings_rekeyed (project_id, linear_api_key, agent_model, terminal_app, github_repo,
  auto_accept_threshold, default_circuit_id, agent_harness, agent_config, rebase_model)
SELECT project_id, linear_api_key, agent_model, terminal_app, github_repo,
  auto_accept_threshold, default_circuit_id, agent_harness, agent_config, rebase_model
FROM project_settings;
DROP TABLE project_settings;
ALTER TABLE project_settings_rekeyed RENAME TO project_settings;
)sql";

// action_runs copies the action's name and has no foreign key, so a run stays readable after its
// action is renamed or deleted. The two indexes pair an id with started_at, which serves listing
// the runs of one action or one project by time.
constexpr const char* kCreateActions = R"sql(
CREATE TABLE IF NOT EXISTS actions (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  name TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  definition TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_actions_project ON actions(project_id);
CREATE TABLE IF NOT EXISTS action_runs (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  action_id TEXT NOT NULL,
  action_name TEXT NOT NULL,
  repo TEXT NOT NULL,
  mode TEXT NOT NULL,
  command TEXT NOT NULL,
  commit_sha TEXT,
  branch TEXT,
  dirty INTEGER NOT NULL DEFAULT 0,
  requested_by TEXT NOT NULL DEFAULT 'user',
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  exit_code INTEGER,
  timed_out INTEGER NOT NULL DEFAULT 0,
  stopped INTEGER NOT NULL DEFAULT 0,
  output_tail TEXT NOT NULL DEFAULT '',
  task_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_action_runs_action ON action_runs(action_id, started_at);
CREATE INDEX IF NOT EXISTS idx_action_runs_project ON action_runs(project_id, started_at);
)sql";

// Without foreign keys, the rows of trigger_fires outlive their trigger until something deletes
// them explicitly. A new trigger is enabled unless the insert says otherwise, while armed_at stays
// NULL until it is set.
constexpr const char* kCreateTriggers = R"sql(
CREATE TABLE IF NOT EXISTS triggers (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  name TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  definition TEXT NOT NULL,
  armed_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_triggers_project ON triggers(project_id);
CREATE TABLE IF NOT EXISTS trigger_fires (
  id TEXT PRIMARY KEY,
  trigger_id TEXT NOT NULL,
  project_id TEXT NOT NULL,
  fired_at INTEGER NOT NULL,
  status TEXT NOT NULL,
  task_id TEXT,
  record TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_trigger_fires_trigger ON trigger_fires(trigger_id, fired_at);
CREATE INDEX IF NOT EXISTS idx_trigger_fires_project ON trigger_fires(project_id, fired_at);
)sql";

constexpr const char* kCreateHouseRules = R"sql(
CREATE TABLE IF NOT EXISTS house_rules (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  status TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  definition TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_house_rules_project ON house_rules(project_id);
)sql";

// The key covers everything except sent_at, so one kind of reminder is recorded once per task and
// due date. It starts with project_id and cannot serve a search by age alone, hence the separate
// index on sent_at.
constexpr const char* kCreateReminders = R"sql(
CREATE TABLE IF NOT EXISTS reminders_sent (
  project_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  -- The date the reminder was about, so moving a deadline re-arms it.
  due_date TEXT NOT NULL,
  -- `ahead` | `today` | `overdue`, per `calvorine_core::task_values::due::ReminderKind`.
  kind TEXT NOT NULL,
  sent_at INTEGER NOT NULL,
  PRIMARY KEY (project_id, task_id, due_date, kind)
);
CREATE INDEX IF NOT EXISTS idx_reminders_sent_at ON reminders_sent(sent_at);
)sql";

// A project can have several connections, one per tracker_ref, but a task has a single snapshot:
// the key of tracker_snapshots leaves tracker_ref out, so a task cannot hold snapshots from two
// trackers at once.
constexpr const char* kCreateTracker = R"sql(
CREATE TABLE IF NOT EXISTS tracker_connections (
  project_id TEXT NOT NULL,
  tracker_ref TEXT NOT NULL,
  mapping_json TEXT NOT NULL,
  offer_filter TEXT NOT NULL DEFAULT 'assigned',
  offer_query TEXT,
  push_agent_comments INTEGER NOT NULL DEFAULT 0,
  auto_sync INTEGER NOT NULL DEFAULT 1,
  last_swept_at INTEGER NOT NULL DEFAULT 0,
  people_json TEXT,
  PRIMARY KEY (project_id, tracker_ref)
);
CREATE TABLE IF NOT EXISTS tracker_snapshots (
  project_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  tracker_ref TEXT NOT NULL,
  issue_key TEXT NOT NULL,
  snapshot_json TEXT NOT NULL,
  synced_at INTEGER NOT NULL,
  PRIMARY KEY (project_id, task_id)
);
CREATE TABLE IF NOT EXISTS tracker_dismissals (
  project_id TEXT NOT NULL,
  tracker_ref TEXT NOT NULL,
  issue_key TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (project_id, tracker_ref, issue_key)
);
)sql";

// Rows are keyed by the cloud project's id, not by projects.id, so no foreign key is possible and
// deleting a local project leaves them in place.
constexpr const char* kCreateMembers = R"sql(
CREATE TABLE IF NOT EXISTS cloud_project_members (
  cloud_project_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  email TEXT NOT NULL,
  name TEXT,
  role TEXT NOT NULL,
  joined_at INTEGER NOT NULL,
  -- When a refresh first found this member gone from the server's directory,
  -- i.e. they left or were removed. NULL = still a member.
  left_at INTEGER,
  -- When we last saw this member in a refresh. MAX() over a project's rows is
  -- how `last_refreshed_at` knows whether the directory is stale.
  refreshed_at INTEGER NOT NULL,
  PRIMARY KEY (cloud_project_id, user_id)
);
)sql";

// The upstream's key and name are stored in the row itself, so they can be shown without a
// matching row in projects. position has no default: each insert must supply it.
constexpr const char* kCreateUpstreams = R"sql(
CREATE TABLE IF NOT EXISTS project_upstreams (
  project_id TEXT NOT NULL,
  upstream TEXT NOT NULL,
  upstream_key TEXT NOT NULL,
  upstream_name TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (project_id, upstream)
);
)sql";

// Deleting a project removes its rows here by cascade, but SQLite cannot reach the credential
// store; the entry a row names has to be erased separately, while the row can still be read.
constexpr const char* kCreateExternalConnections = R"sql(
CREATE TABLE IF NOT EXISTS external_connections (
  -- The connection's key: a random id naming its credential-store entry, which holds the bearer
  -- token. Only rows of earlier versions hold the bearer token itself here.
  token TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  scope_id TEXT NOT NULL,
  url TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)sql";

// Each key has one current state per project, and a change of state replaces it rather than adding
// history.
constexpr const char* kCreateAnalyzerOffers = R"sql(
CREATE TABLE IF NOT EXISTS analyzer_offers (
  project_id TEXT NOT NULL,
  key TEXT NOT NULL,
  state TEXT NOT NULL,
  task_id TEXT,
  at INTEGER NOT NULL,
  PRIMARY KEY (project_id, key)
);
)sql";

// An add-column step: a column that exists already makes SQLite refuse, which leaves the table as it is.
void add_column(sqlite::Connection& db, const char* table, const char* column_and_declaration) {
  // Table and column names cannot be bound as parameters, so the statement is pasted together;
  // pass only fixed text from the code. SQLite also refuses a NOT NULL column without a non-NULL
  // default, and since the result is dropped, such a declaration would add nothing and say
  // nothing.
  std::string sql = "ALTER TABLE ";
  sql += table;
  sql += " ADD COLUMN ";
  sql += column_and_declaration;
  (void)db.exec(sql);
}

// The files this process has migrated and seeded; a path is added only after both succeeded.
std::mutex& migrated_mutex() {
  // A function-local static is built on first use, and the language makes that safe between
  // threads, so no order of static initialization matters.
  static std::mutex m;
  return m;
}
// Read or change this set only while holding migrated_mutex(). Paths are compared as text: two
// spellings of one file count as two entries, which costs a repeated migration and nothing else.
std::set<std::string>& migrated_paths() {
  static std::set<std::string> paths;
  return paths;
}

// A SQLite URI ("file:…?vfs=…") names its own location; its directory is the caller's business.
bool is_uri(const std::string& path) { return path.rfind("file:", 0) == 0; }

Result<void> set_wal_or_warn(sqlite::Connection& db) {
  auto stmt = db.prepare("PRAGMA journal_mode=WAL");
  std::string reason;
  if (!stmt) {
    reason = stmt.error().display();
  } else {
    auto row = stmt->step();
    if (!row) {
      reason = row.error().display();
    } else if (!*row) {
      reason = "database error: PRAGMA journal_mode returned no row";
    } else {
      auto mode = stmt->column_text(0);
      if (!mode) return std::unexpected(StoreError(mode.error()));
      if (calvorine_core::util::ascii_lower(*mode) == "wal") return {};
      reason = "database error: journal mode stays " + *mode;
    }
  }
  calvorine_core::util::log_line("sqlite: could not switch to WAL, continuing without it: " + reason);
  return {};
}

// The rebuild is all or nothing: a statement failing half-way leaves the old table as it was and no
// transaction open, so the file is not left locked by a connection that goes on (or gives up).
sqlite::Result<void> rebuild_project_settings(sqlite::Connection& db) {
  // Beginning in immediate mode takes the write lock before the first statement, so no other
  // connection can change project_settings between the copy and the drop. No table declared above
  // references project_settings, so dropping it cascades nowhere.
  auto tx = CV_TRY(sqlite::ImmediateTransaction::begin(db));
  CV_TRY_VOID(db.exec(kRebuildProjectSettings));  // on failure the guard rolls back
  return tx.commit();
}

}  // namespace

Result<std::string> data_dir() {
  // One resolution of the data directory for the registry and every file below it.
  auto dir = calvorine_machine::store::paths::data_dir();
  if (!dir) return std::unexpected(std::move(dir).error());
  return dir->string();
}

Result<std::string> registry_db_path() {
  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error());
  return (std::filesystem::path(*dir) / "registry.db").string();
}

// This is the wall clock, so a later call can return less after the clock is set back. Use it for
// stored timestamps, not for measuring durations.
std::int64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// projects belongs to the first batch migrate() runs, so its presence shows that a migration
// began, not that it finished. open_at() therefore relies on this check only for paths it has
// already migrated completely.
sqlite::Result<bool> has_schema(sqlite::Connection& db) {
  auto stmt = CV_TRY(db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'projects'"));
  if (!CV_TRY(stmt.step())) return false;
  return CV_TRY(stmt.column_i64(0)) > 0;
}

sqlite::Result<bool> project_settings_has_foreign_key(sqlite::Connection& db) {
  auto stmt = CV_TRY(db.prepare("PRAGMA foreign_key_list(project_settings)"));
  return CV_TRY(stmt.step());
}

// The steps share no overall transaction: after a failure the earlier ones stay applied, and the
// next run passes over them again. CREATE TABLE IF NOT EXISTS leaves an older table exactly as it
// is, so a column added to a CREATE text also needs its own add_column() step to reach existing
// files.
sqlite::Result<void> migrate(sqlite::Connection& db) {
  CV_TRY_VOID(db.exec(kCreateCore));
  // A new file has this column from kCreateCore and SQLite refuses the duplicate; an older file
  // gains it here.
  add_column(db, "projects", "archived INTEGER NOT NULL DEFAULT 0");
  for (const char* column : {"agent_model TEXT", "terminal_app TEXT", "github_repo TEXT",
                             "auto_accept_threshold INTEGER", "agent_harness TEXT", "agent_config TEXT",
                             "rebase_model TEXT"}) {
    add_column(db, "project_settings", column);
  }
  CV_TRY_VOID(db.exec(kCreateLocalSettings));
  // Must come before the copy below, which names github_repo; an older local table without that
  // column would make the whole copy fail.
  add_column(db, "local_project_settings", "github_repo TEXT");
  add_column(db, "local_project_settings", "branch_template TEXT");
  (void)db.exec(kCopyLocalSettings);  // machine-local values move out; a failure leaves them for next time
  CV_TRY_VOID(db.exec(kCreateAgentConfigs));
  add_column(db, "projects", "cloud_project_id TEXT");
  add_column(db, "projects", "cloud_server_url TEXT");
  CV_TRY_VOID(db.exec(kCreateSyncCursors));
  add_column(db, "local_project_settings", "cloud_auth_token TEXT");
  for (const char* column : {"base_branch TEXT", "provisioning TEXT", "env TEXT",
                             "push_guard INTEGER NOT NULL DEFAULT 0", "read_only INTEGER NOT NULL DEFAULT 0"}) {
    add_column(db, "project_repos", column);
  }
  CV_TRY_VOID(db.exec(kCreateCircuits));
  // The rebuild below selects this column by name, as it does those added earlier, so every one of
  // them must exist by then.
  add_column(db, "project_settings", "default_circuit_id TEXT");
  CV_TRY_VOID(db.exec(kCreateTemplates));
  // A new file takes this path too, because kCreateCore still declares the foreign key. The
  // rebuild keeps only the columns it lists: a new column of project_settings has to be named
  // there or added after this line, or it would vanish with the old table.
  if (CV_TRY(project_settings_has_foreign_key(db))) CV_TRY_VOID(rebuild_project_settings(db));
  CV_TRY_VOID(db.exec(kCreateActions));
  add_column(db, "action_runs", "branch TEXT");
  add_column(db, "action_runs", "task_id TEXT");
  CV_TRY_VOID(db.exec(kCreateTriggers));
  CV_TRY_VOID(db.exec(kCreateHouseRules));
  CV_TRY_VOID(db.exec(kCreateReminders));
  CV_TRY_VOID(db.exec(kCreateTracker));
#ifdef CALVORINE_HAS_TRACKER_STORE
  tracker::migrate(db);  // reports its own trouble; the migration goes on whatever happens there
#endif
  CV_TRY_VOID(db.exec(kCreateMembers));
  CV_TRY_VOID(db.exec(kCreateUpstreams));
  CV_TRY_VOID(db.exec(kCreateExternalConnections));
  CV_TRY_VOID(db.exec(kCreateAnalyzerOffers));
  return {};
}

Result<Registry> open_at(const std::string& path) {
  if (!is_uri(path)) {
    const auto parent = std::filesystem::path(path).parent_path();
    // A bare file name such as "registry.db" has no parent, and then there is nothing to create.
    if (!parent.empty()) CV_TRY_VOID(calvorine_core::store::paths::ensure_dir(parent));
  }
  sqlite::OpenOptions options;
  options.wal = false;  // set below: a refusal is a warning here, not a failure
  options.busy_timeout_ms = 10'000;
  // SQLite keeps this switch per connection, not in the file; the ON DELETE CASCADE clauses of the
  // schema work only on connections that turn it on.
  options.foreign_keys = true;
  auto opened = sqlite::Connection::open(path, options);
  if (!opened) return std::unexpected(StoreError(opened.error()));
  sqlite::Connection db = std::move(*opened);
  if (auto wal = set_wal_or_warn(db); !wal) return std::unexpected(wal.error());

  // Held until the function returns, so two threads opening the same new file cannot migrate it at
  // the same time: the second waits, finds the path in the set and takes the short way. Other
  // processes are not covered; for them the busy timeout and the repeatable steps have to do.
  std::lock_guard lock(migrated_mutex());
  if (migrated_paths().contains(path)) {
    auto present = has_schema(db);
    if (!present) return std::unexpected(StoreError(present.error()));
    if (*present) return Registry(std::move(db), path);
    migrated_paths().erase(path);  // the file was replaced or emptied while we ran
  }
  // Returning early here or after seeding leaves the path out of the set, so the next open runs
  // everything again. Seeding has to follow the migration, which creates the circuits table.
  if (auto migrated = migrate(db); !migrated) return std::unexpected(StoreError(migrated.error()));
  if (auto seeded = circuits::seed_builtins(db, now_millis()); !seeded) return std::unexpected(seeded.error());
  // Consents once kept per command text carry over to the actions as they stand; a failure is
  // retried at the next start and meanwhile only asks the person again.
  if (auto adopted = actions::adopt_command_consents(db); !adopted) {
    calvorine_core::util::log_line("warning: could not carry over the allowed action commands: " +
                                   adopted.error().display());
  }
  migrated_paths().insert(path);
  return Registry(std::move(db), path);
}

Result<Registry> open() {
  // The folder is restricted before open_at() runs, so a new registry.db is created inside a
  // folder that is already private.
  const std::string dir = CV_TRY(data_dir());
  // The data folder is this user's only, also when an earlier version made it open to others.
  CV_TRY_VOID(calvorine_core::store::paths::ensure_private_dir(dir));
  auto path = registry_db_path();
  if (!path) return std::unexpected(path.error());
  return open_at(*path);
}

}  // namespace calvorine_lib::store::registry

namespace calvorine_lib::store {

Result<sqlite::Connection> open_ledger(const std::string& project_id) {
  const std::string dir = CV_TRY(registry::data_dir());
  if (!calvorine_core::store::paths::is_uuid_text(project_id)) {
    return std::unexpected(StoreError::project_not_found(project_id));
  }
  return calvorine_core::store::events::open_existing_in(calvorine_core::store::paths::DataDir(dir), project_id);
}

}  // namespace calvorine_lib::store
