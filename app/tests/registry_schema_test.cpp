#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "data_dir/data_paths.h"
#include "registry_fixture.h"
#include "registry/registry.h"
#include "store/events.h"
#include "store/paths.h"

namespace {

using calvorine_lib::store::registry::has_schema;
using calvorine_lib::store::registry::open_at;
using calvorine_lib::store::registry::project_settings_has_foreign_key;
using calvorine_test::RegistryTest;
namespace sqlite = calvorine_lib::store::sqlite;

std::set<std::string> names_of(sqlite::Connection& db, const char* type) {
  std::set<std::string> out;
  auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind(1, std::string_view(type)));
  while (*stmt->step()) out.insert(*stmt->column_text(0));
  return out;
}

std::vector<std::string> columns_of(sqlite::Connection& db, const std::string& table) {
  std::vector<std::string> out;
  auto stmt = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind(1, table));
  while (*stmt->step()) out.push_back(*stmt->column_text(0));
  return out;
}

using RegistrySchema = RegistryTest;

TEST_F(RegistrySchema, FreshOpenCreatesEveryTableAndIndex) {
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "registry.db"));
  const std::set<std::string> tables = {
      "projects", "project_repos", "project_settings", "app_settings", "local_project_settings", "agent_configs",
      "sync_cursors", "circuits", "task_templates", "actions", "action_runs", "triggers", "trigger_fires",
      "house_rules", "reminders_sent", "tracker_connections", "tracker_snapshots", "tracker_dismissals",
      "cloud_project_members", "project_upstreams", "external_connections", "analyzer_offers"};
  EXPECT_EQ(names_of(db(), "table"), tables);
  const std::set<std::string> indexes = {
      "idx_circuits_project", "idx_task_templates_project", "idx_actions_project", "idx_action_runs_action",
      "idx_action_runs_project", "idx_triggers_project", "idx_trigger_fires_trigger", "idx_trigger_fires_project",
      "idx_house_rules_project", "idx_reminders_sent_at"};
  EXPECT_EQ(names_of(db(), "index"), indexes);
  EXPECT_FALSE(*project_settings_has_foreign_key(db()));
  EXPECT_EQ(columns_of(db(), "project_settings"),
            (std::vector<std::string>{"project_id", "linear_api_key", "agent_model", "terminal_app", "github_repo",
                                      "auto_accept_threshold", "default_circuit_id", "agent_harness", "agent_config",
                                      "rebase_model"}));
  EXPECT_EQ(columns_of(db(), "projects"), (std::vector<std::string>{"id", "name", "key", "created_at", "archived",
                                                                    "cloud_project_id", "cloud_server_url"}));
  EXPECT_EQ(columns_of(db(), "action_runs").size(), 18u);
  EXPECT_EQ(columns_of(db(), "action_runs")[8], "branch");
  EXPECT_EQ(columns_of(db(), "action_runs").back(), "task_id");
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(db().busy_timeout(), 10000);
}

TEST_F(RegistrySchema, MigrationIsHarmlessToRepeat) {
  exec("INSERT INTO projects (id, name, key, created_at) VALUES ('p1', 'One', 'ONE', 1)");
  exec("INSERT INTO project_settings (project_id, terminal_app) VALUES ('p1', 'Term')");
  ASSERT_TRUE(calvorine_lib::store::registry::migrate(db()));
  EXPECT_EQ(scalar("SELECT terminal_app FROM local_project_settings WHERE project_id = 'p1'"), "Term");
  // The copy runs at every migration but never overwrites a local row.
  exec("UPDATE local_project_settings SET terminal_app = 'Local' WHERE project_id = 'p1'");
  ASSERT_TRUE(calvorine_lib::store::registry::migrate(db()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), "22");
  EXPECT_EQ(scalar("SELECT terminal_app FROM local_project_settings WHERE project_id = 'p1'"), "Local");
}

// A database as an early version left it: first forms, no added columns, the settings table still
// referencing projects.
class RegistryLegacySchema : public RegistryTest {
 protected:
  std::string legacy_path() { return (dir_ / "legacy" / "registry.db").string(); }
  void make_legacy() {
    std::filesystem::create_directories(dir_ / "legacy");
    sqlite::OpenOptions options;
    auto db = sqlite::Connection::open(legacy_path(), options);
    ASSERT_TRUE(db);
    auto made = db->exec(R"sql(
      CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, key TEXT NOT NULL UNIQUE, created_at INTEGER NOT NULL);
      CREATE TABLE project_repos (project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
        path TEXT NOT NULL, position INTEGER NOT NULL, PRIMARY KEY (project_id, path));
      CREATE TABLE project_settings (project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
        linear_api_key TEXT, agent_model TEXT, terminal_app TEXT, github_repo TEXT,
        auto_accept_threshold INTEGER, agent_harness TEXT, agent_config TEXT, rebase_model TEXT, default_circuit_id TEXT);
      CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
      CREATE TABLE local_project_settings (project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
        linear_api_key TEXT, terminal_app TEXT, github_repo TEXT);
      INSERT INTO projects VALUES ('p1', 'One', 'ONE', 1), ('p2', 'Two', 'TWO', 2);
      INSERT INTO project_repos VALUES ('p1', '/r', 0);
      INSERT INTO project_settings VALUES ('p1', 'lin', 'model', 'Term', 'o/r', 7, 'claude', 'work', 'rebaser', 'c1');
      INSERT INTO project_settings (project_id, terminal_app) VALUES ('p2', 'SharedTerm');
      INSERT INTO local_project_settings (project_id, terminal_app) VALUES ('p2', 'LocalTerm');
    )sql");
    ASSERT_TRUE(made) << made.error().display();
  }
};

TEST_F(RegistryLegacySchema, UpgradeAddsColumnsMovesLocalSettingsAndRebuildsSettings) {
  make_legacy();
  auto opened = open_at(legacy_path());
  ASSERT_TRUE(opened) << opened.error().display();
  sqlite::Connection& legacy = opened->connection();
  auto read = [&](const std::string& sql) {
    auto stmt = legacy.prepare(sql);
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(*stmt->step());
    if (*stmt->column_is_null(0)) return std::string("NULL");
    auto t = stmt->column_text(0);
    return t ? *t : std::to_string(*stmt->column_i64(0));
  };
  // Added columns read their declared defaults on old rows.
  EXPECT_EQ(read("SELECT archived FROM projects WHERE id = 'p1'"), "0");
  EXPECT_EQ(read("SELECT push_guard || '/' || read_only FROM project_repos WHERE project_id = 'p1'"), "0/0");
  EXPECT_EQ(read("SELECT cloud_project_id FROM projects WHERE id = 'p1'"), "NULL");
  // p1 had no local row and gains one; p2's existing local row keeps its own value.
  EXPECT_EQ(read("SELECT terminal_app || ',' || github_repo || ',' || linear_api_key FROM local_project_settings "
                 "WHERE project_id = 'p1'"),
            "Term,o/r,lin");
  EXPECT_EQ(read("SELECT terminal_app FROM local_project_settings WHERE project_id = 'p2'"), "LocalTerm");
  // The rebuild keeps every row and all ten values, and drops the reference to projects.
  EXPECT_FALSE(*project_settings_has_foreign_key(legacy));
  EXPECT_EQ(read("SELECT COUNT(*) FROM project_settings"), "2");
  EXPECT_EQ(read("SELECT project_id || linear_api_key || agent_model || terminal_app || github_repo || "
                 "auto_accept_threshold || agent_harness || agent_config || rebase_model || default_circuit_id "
                 "FROM project_settings WHERE project_id = 'p1'"),
            "p1linmodelTermo/r7claudeworkrebaserc1");
  EXPECT_EQ(read("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), "22");
}

TEST_F(RegistryLegacySchema, RebuildFailingHalfWayLeavesTheOldTableAndNoLock) {
  make_legacy();
  {
    // A view over the old table: the rebuild creates, copies and drops, then the rename trips over it.
    auto db = sqlite::Connection::open(legacy_path(), sqlite::OpenOptions{});
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE VIEW shared_models AS SELECT project_id, agent_model FROM project_settings"));
  }
  sqlite::OpenOptions options;
  options.busy_timeout_ms = 0;
  auto db = sqlite::Connection::open(legacy_path(), options);
  ASSERT_TRUE(db);
  auto migrated = calvorine_lib::store::registry::migrate(*db);
  ASSERT_FALSE(migrated);
  EXPECT_NE(migrated.error().display().find("shared_models"), std::string::npos) << migrated.error().display();
  EXPECT_FALSE(db->in_transaction());

  auto count = [&](const std::string& sql) {
    auto stmt = db->prepare(sql);
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(*stmt->step());
    return *stmt->column_i64(0);
  };
  EXPECT_TRUE(*project_settings_has_foreign_key(*db));
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_settings"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'project_settings_rekeyed'"), 0);

  // Another connection may write at once: nothing of the failed batch holds the file.
  auto other = sqlite::Connection::open(legacy_path(), options);
  ASSERT_TRUE(other);
  auto tx = sqlite::ImmediateTransaction::begin(*other);
  ASSERT_TRUE(tx) << tx.error().display();
  EXPECT_TRUE(other->exec("INSERT INTO app_settings (key, value) VALUES ('k', 'v')"));
  EXPECT_TRUE(tx->commit());

  // Opening fails the same way and records nothing, so once the obstacle is gone the next open migrates.
  EXPECT_FALSE(open_at(legacy_path()));
  ASSERT_TRUE(db->exec("DROP VIEW shared_models"));
  auto reopened = open_at(legacy_path());
  ASSERT_TRUE(reopened) << reopened.error().display();
  EXPECT_FALSE(*project_settings_has_foreign_key(reopened->connection()));
}

TEST_F(RegistrySchema, SecondOpenSkipsMigrationUntilTheFileIsReplaced) {
  const std::string path = (data_dir() / "registry.db").string();
  // A table dropped behind the process's back stays dropped: the second open only checks `projects`.
  exec("DROP TABLE analyzer_offers");
  reg_.reset();
  {
    auto again = open_at(path);
    ASSERT_TRUE(again);
    auto stmt = again->connection().prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'analyzer_offers'");
    ASSERT_TRUE(stmt && *stmt->step());
    EXPECT_EQ(*stmt->column_i64(0), 0);
  }
  // Removing the file makes the next open create and migrate it again.
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  auto fresh = open_at(path);
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_TRUE(*has_schema(fresh->connection()));
  auto stmt = fresh->connection().prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(*stmt->column_i64(0), 22);
}

TEST_F(RegistrySchema, OpensWithAWarningWhenWalIsRefused) {
  // The dot-file locking VFS has no shared memory, so SQLite keeps its rollback journal.
  const std::string uri = "file:" + (dir_ / "nowal.db").string() + "?vfs=unix-dotfile";
  testing::internal::CaptureStderr();
  auto opened = open_at(uri);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(err.rfind("sqlite: could not switch to WAL, continuing without it: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_TRUE(*has_schema(opened->connection()));
}

TEST(RegistryPaths, DataDirectoryComesFromTheEnvironmentOrHome) {
  const char* saved_home = std::getenv("HOME");
  const std::string home = saved_home ? saved_home : "";
  ::setenv("CALVORINE_DATA_DIR", "/somewhere/data", 1);
  EXPECT_EQ(*calvorine_lib::store::registry::registry_db_path(), "/somewhere/data/registry.db");
  // Set but empty still counts as set, for the registry as for every other file of the layout, so
  // that the registry never lands apart from the projects' folders.
  ::setenv("CALVORINE_DATA_DIR", "", 1);
  EXPECT_EQ(*calvorine_lib::store::registry::data_dir(), "");
  EXPECT_EQ(*calvorine_lib::store::registry::registry_db_path(),
            calvorine_machine::store::paths::registry_db_path()->string());
  ::unsetenv("CALVORINE_DATA_DIR");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(*calvorine_lib::store::registry::data_dir(), "/home/someone/.calvorine");
  if (saved_home) ::setenv("HOME", home.c_str(), 1);
  EXPECT_GT(calvorine_lib::store::registry::now_millis(), 1'600'000'000'000);
}

TEST(RegistryPaths, UncreatableDirectoryIsAnIoError) {
  auto opened = open_at("/proc/no-such-dir/registry.db");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display().rfind("io error: ", 0), 0u) << opened.error().display();
}

}  // namespace

namespace {

TEST_F(RegistrySchema, LedgersOpenOnlyForProjectIds) {
  const std::string id = "0b7e2f0e-1c59-4a5f-9a43-2f1f6d1c0a11";
  // Made as the making of a project makes it; the open below refuses a missing one.
  ASSERT_TRUE(calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(data_dir()), id));
  auto ledger = calvorine_lib::store::open_ledger(id);
  ASSERT_TRUE(ledger) << ledger.error().display();
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "projects" / id / "calvorine.db"));
  for (const std::string bad : {"../escape", "", "0B7E2F0E-1C59-4A5F-9A43-2F1F6D1C0A11", "a/b"}) {
    auto refused = calvorine_lib::store::open_ledger(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().display(), "project not found: " + bad);
  }
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "escape"));
}

}  // namespace
