#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "domain/payloads/project_level.h"
#include "json/codec.h"
#include "ledger_fixture.h"
#include "store/error.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "store/pragmas.h"

namespace calvorine_core::store {
namespace {

using events::Connection;

class LedgerOpen : public TempDataDir {
 protected:
  // A raw handle on the ledger file, for shaping legacy ledgers.
  sqlite::Connection raw(const std::string& project = kProject) {
    // SQLite creates a missing file but not its folder, and this handle bypasses open_in, so the
    // folder has to be made here.
    std::filesystem::create_directories(data().project_dir(project));
    sqlite::OpenOptions o;
    o.wal = false;
    auto conn = sqlite::Connection::open(data().project_db(project).string(), o);
    EXPECT_TRUE(conn.has_value());
    return std::move(conn).value();
  }
  static std::string meta(Connection& c, const std::string& key) {
    auto v = events::meta_get(c, key);
    EXPECT_TRUE(v.has_value());
    // The marker keeps a missing key distinct from one stored with an empty value.
    return v->value_or("<absent>");
  }
};

TEST_F(LedgerOpen, FreshProjectGetsFolderSchemaReplicaAndLatestVersion) {
  auto conn = open("fresh");
  EXPECT_TRUE(std::filesystem::exists(root_ / "projects" / "fresh" / "calvorine.db"));
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(meta(conn, "schema_version"), "6");
  EXPECT_EQ(meta(conn, "labels_lifted_to_project_stream"), "1");
  const std::string replica = meta(conn, "replica_id");
  EXPECT_TRUE(paths::is_uuid_text(replica)) << replica;
  for (const char* index : {"idx_events_task", "idx_events_type", "idx_events_fold", "idx_events_hlc"}) {
    EXPECT_EQ(count(conn, std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '") + index +
                              "'"),
              1)
        << index;
  }
  EXPECT_EQ(conn.busy_timeout(), 10000);
  EXPECT_EQ(count(conn, "PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(count(conn, "PRAGMA foreign_keys"), 1);
  // 268435456 bytes is 256 * 1024 * 1024, or 256 MiB. The setting belongs to the connection, so
  // each open has to apply it again.
  EXPECT_EQ(count(conn, "PRAGMA mmap_size"), 268435456);  // pages read through a mapping
  auto mode = conn.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && *mode->step());
  EXPECT_EQ(*mode->column_text(0), "wal");
}

TEST_F(LedgerOpen, ReopenKeepsReplicaAndChangesNoRow) {
  std::string replica;
  {
    auto conn = open();
    replica = meta(conn, "replica_id");
    ASSERT_TRUE(events::append_project_event(conn, domain::Actor::user(),
                                             domain::payload::LabelCreated{"l1", "Bug", "#f00"}, 5));
  }
  auto conn = open();
  EXPECT_EQ(meta(conn, "replica_id"), replica);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM events"), 1);
  // total_changes() counts the rows changed through this connection since it opened, so zero shows
  // that opening a current ledger rewrote nothing.
  EXPECT_EQ(count(conn, "SELECT total_changes()"), 0);
  EXPECT_EQ(count(conn, "PRAGMA mmap_size"), 268435456);  // also when the migration is skipped
}

TEST_F(LedgerOpen, OpenFailsWithIoErrorWhenTheFolderCannotBeMade) {
  std::filesystem::create_directories(root_);
  {
    std::FILE* f = std::fopen((root_ / "projects").c_str(), "w");  // a file where the folder should be
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  auto conn = events::open_in(data(), kProject);
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().kind(), StoreError::Kind::Io);
  // Only the prefix is compared, because the rest of the message is not fixed by this test.
  EXPECT_EQ(conn.error().display().rfind("io error: ", 0), 0u) << conn.error().display();
}

TEST_F(LedgerOpen, ProjectIdsThatWouldLeaveTheDataDirectoryAreRefusedBeforeAnyFileIsMade) {
  // The last id needs its explicit length: built from the literal alone it would end at the null
  // byte and become the harmless id a.
  for (const std::string& id : std::initializer_list<std::string>{"..", ".", "", "../outside", "a/b", "a\\b", std::string("a\0b", 3)}) {
    auto conn = events::open_in(data(), id);
    ASSERT_FALSE(conn.has_value()) << id;
    EXPECT_EQ(conn.error().display(), "invalid project id for a file path: " + id);
  }
  // Joined to the projects folder, ../outside would resolve to this path, one level above it.
  EXPECT_FALSE(std::filesystem::exists(root_ / "outside"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "projects" / "outside"));
}

TEST_F(LedgerOpen, LegacyLedgerGainsClockColumnsAndStampsOnlyUnstampedEvents) {
  {
    auto legacy = raw();
    // The events table has none of the clock columns and there is no meta table, so opening must
    // add both before it can stamp the rows.
    ASSERT_TRUE(legacy.exec(
        "CREATE TABLE events (id TEXT PRIMARY KEY, task_id TEXT NOT NULL, seq INTEGER NOT NULL, type TEXT NOT NULL, "
        "actor TEXT NOT NULL, timestamp INTEGER NOT NULL, payload TEXT NOT NULL);"
        "INSERT INTO events VALUES ('e1', 't1', 1, 'task_created', '{\"kind\":\"user\"}', 100, "
        "'{\"type\":\"task_created\",\"number\":1,\"title\":\"Old\",\"parentId\":null,\"baseBranch\":null}');"
        "INSERT INTO events VALUES ('e2', 't1', 2, 'title_changed', '{\"kind\":\"user\"}', 200, "
        "'{\"type\":\"title_changed\",\"title\":\"Newer\"}');"));
  }
  // A second ledger whose rows already carry clock columns: those stamped keep their values.
  auto conn = open();
  const std::string replica = meta(conn, "replica_id");
  auto stmt = conn.prepare("SELECT id, hlc_wall, hlc_counter, replica_id, author_user_id IS NULL FROM events ORDER BY id");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  // The clock values match the row's own timestamp and seq: e1 gets 100 and 1, e2 gets 200 and 2.
  // That keeps the old order of events.
  EXPECT_EQ(*stmt->column_i64(1), 100);
  EXPECT_EQ(*stmt->column_i64(2), 1);
  // Old events take the replica id that this ledger was given when it was opened.
  EXPECT_EQ(*stmt->column_text(3), replica);
  EXPECT_EQ(*stmt->column_i64(4), 1);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->column_i64(1), 200);
  EXPECT_EQ(*stmt->column_i64(2), 2);
  // Ends the read, so the statement no longer holds a cursor on the events table.
  stmt->reset();
  // The rebuilt projections folded the legacy stream.
  auto task = events::get_task(conn, "t1");
  ASSERT_TRUE(task) << task.error().display();
  // The title comes from the second event, so the whole stream was folded in order and not just
  // its creation.
  EXPECT_EQ(task->title, "Newer");
}

TEST_F(LedgerOpen, StampingKeepsEventsThatHadAnyClockValue) {
  {
    auto legacy = raw();
    // Each row has one clock value that is not a default: a has only a replica id, b only a
    // counter. Either is enough to count as stamped, so neither row may take its wall time from
    // its timestamp of 10 or 20.
    ASSERT_TRUE(legacy.exec(
        "CREATE TABLE events (id TEXT PRIMARY KEY, task_id TEXT NOT NULL, seq INTEGER NOT NULL, type TEXT NOT NULL, "
        "actor TEXT NOT NULL, timestamp INTEGER NOT NULL, payload TEXT NOT NULL, hlc_wall INTEGER NOT NULL DEFAULT 0, "
        "hlc_counter INTEGER NOT NULL DEFAULT 0, replica_id TEXT NOT NULL DEFAULT '', author_user_id TEXT);"
        "INSERT INTO events VALUES ('a', '__project__', 1, 'label_created', '{\"kind\":\"user\"}', 10, "
        "'{\"type\":\"label_created\",\"labelId\":\"l\",\"name\":\"n\",\"color\":\"c\"}', 0, 0, 'other', NULL);"
        "INSERT INTO events VALUES ('b', '__project__', 2, 'label_created', '{\"kind\":\"user\"}', 20, "
        "'{\"type\":\"label_created\",\"labelId\":\"m\",\"name\":\"o\",\"color\":\"c\"}', 0, 7, '', NULL);"));
  }
  auto conn = open();
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM events WHERE id = 'a' AND hlc_wall = 0 AND replica_id = 'other'"), 1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM events WHERE id = 'b' AND hlc_wall = 0 AND hlc_counter = 7"), 1);
}

TEST_F(LedgerOpen, TableRebuildIsSafeToRerunAfterAnInterruptedAttempt) {
  {
    auto conn = open();
    ASSERT_TRUE(events::append_project_event(conn, domain::Actor::user(),
                                             domain::payload::LabelCreated{"l1", "Bug", "#f00"}, 5));
    // What a crash in the middle of an older, non-transactional rebuild could leave behind: a
    // scratch table, and the version not yet moved on.
    ASSERT_TRUE(conn.exec("CREATE TABLE events_new (junk TEXT); INSERT INTO events_new VALUES ('x');"));
    // Text that is not a number reads as version 0, so the next open runs the migration steps
    // again.
    ASSERT_TRUE(events::meta_set(conn, "schema_version", "not a number"));
  }
  auto conn = open();
  EXPECT_EQ(meta(conn, "schema_version"), "6");
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM events"), 1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'events_new'"), 0);
  // SQLite drops a table's indexes along with the table, so all four must exist again after a
  // rebuild.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'events' "
                        "AND name LIKE 'idx_events_%'"),
            4);
}

// An up-to-date ledger is opened without its schema batches; a file whose stamp is not this
// program's (another version wrote it last, or it was never stamped) is migrated in full again.
TEST_F(LedgerOpen, OnlyALedgerStampedByThisSchemaSkipsTheMigration) {
  std::int64_t stamp = 0;
  {
    auto conn = open();
    stamp = count(conn, "PRAGMA user_version");
    // A new SQLite file has user_version 0, so a stamp of zero could not be told from a file that
    // was never stamped.
    EXPECT_NE(stamp, 0);
  }
  // Covers a file that was never stamped and one stamped with a higher number; neither may skip
  // the migration.
  for (const std::int64_t other : {std::int64_t{0}, stamp + 1}) {
    {
      auto conn = open();
      // The dropped index is the probe: it comes back only if the schema batches really run.
      ASSERT_TRUE(conn.exec("DROP INDEX idx_events_type; PRAGMA user_version = " + std::to_string(other)));
    }
    auto conn = open();
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_events_type'"), 1) << other;
    EXPECT_EQ(count(conn, "PRAGMA user_version"), stamp) << other;
  }
}

TEST_F(LedgerOpen, FailedRebuildLeavesTheOldTableWhole) {
  auto conn = open();
  ASSERT_TRUE(events::append_project_event(conn, domain::Actor::user(),
                                           domain::payload::LabelCreated{"l1", "Bug", "#f00"}, 5));
  ASSERT_TRUE(events::meta_set(conn, "schema_version", "1"));
  // A view naming events_new makes the CREATE TABLE of the rebuild fail halfway through the step.
  ASSERT_TRUE(conn.exec("CREATE VIEW events_new AS SELECT 1"));
  // Calls the single migration step directly, so its failure can be seen on a connection that
  // stays open.
  auto r = events::migrate_v2_hlc(conn, "r");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Sqlite);
  // The failed step must have rolled back by itself; an open transaction would swallow the writes
  // that follow.
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM events"), 1);
  // The version moves only together with the rebuilt table, so the step can simply be run again
  // once the cause is gone.
  EXPECT_EQ(meta(conn, "schema_version"), "1");
  ASSERT_TRUE(conn.exec("DROP VIEW events_new"));
  ASSERT_TRUE(events::migrate_v2_hlc(conn, "r"));
  EXPECT_EQ(meta(conn, "schema_version"), "2");
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM events"), 1);
}

TEST_F(LedgerOpen, LegacyLabelsAreLiftedOnceAndCaseDuplicatesDropped) {
  {
    auto legacy = raw();
    // The UNIQUE constraint compares exact text, so Urgent and "  urgent " can both be stored here
    // although they share one label key.
    ASSERT_TRUE(legacy.exec(
        "CREATE TABLE labels (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, color TEXT NOT NULL, "
        "created_at INTEGER NOT NULL);"
        "INSERT INTO labels VALUES ('old', 'Urgent', '#f00', 1);"
        "INSERT INTO labels VALUES ('new', '  urgent ', '#0f0', 2);"));
  }
  auto conn = open();
  auto lifted = events::load_task_events(conn, domain::kProjectStream);
  ASSERT_TRUE(lifted);
  // Both rows become events, and the duplicate is dropped only when the labels table is built from
  // them.
  ASSERT_EQ(lifted->size(), 2u);
  EXPECT_EQ((*lifted)[0].actor, domain::Actor::system());
  // The event takes its time from the row's created_at, which puts the older label first and lets
  // it win.
  EXPECT_EQ((*lifted)[0].timestamp, 1);
  EXPECT_EQ((*lifted)[0].payload.get_if<domain::payload::LabelCreated>()->label_id, "old");
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM labels"), 1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM labels WHERE id = 'old'"), 1);
  conn = open();
  // Opening again must not lift the labels a second time, which would add two more events.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM events"), 2);
}

TEST_F(LedgerOpen, SchemaVersionReadsOnlyPlainDecimals) {
  auto conn = open();
  // A leading sign is accepted, but a lone minus, a trailing space or a number too large for 64
  // bits gives 0 rather than an error or a partial value such as 3.
  for (auto [text, want] : std::vector<std::pair<const char*, std::int64_t>>{
           {"6", 6}, {"+3", 3}, {"-2", -2}, {"", 0}, {"-", 0}, {"x", 0}, {"3 ", 0}, {"99999999999999999999", 0}}) {
    ASSERT_TRUE(events::meta_set(conn, "schema_version", text));
    EXPECT_EQ(*events::schema_version(conn), want) << text;
  }
}

TEST_F(LedgerOpen, MetaUpsertReplacesAndAbsentKeyIsNone) {
  auto conn = open();
  EXPECT_EQ(*events::author_user_id(conn), std::nullopt);
  ASSERT_TRUE(events::meta_set(conn, "author_user_id", "u1"));
  // The second write to the same key replaces the value instead of failing on the existing row.
  ASSERT_TRUE(events::meta_set(conn, "author_user_id", "u2"));
  EXPECT_EQ(*events::author_user_id(conn), std::optional<std::string>("u2"));
}

TEST(LedgerPaths, JoinsAndRefusesIdsThatAreNoUuid) {
  paths::DataDir dir("/data");
  EXPECT_EQ(dir.project_db("p").string(), "/data/projects/p/calvorine.db");
  const std::string task = "0b9e2a4c-3f5d-4e6a-9b1c-2d3e4f5a6b7c";
  const std::string file = "11111111-2222-4333-8444-555555555555";
  auto ok = dir.attachment("p", task, file);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->string(), "/data/projects/p/attachments/" + task + "/" + file);
  // The bad ids are a path that climbs out, an empty one, one in capitals, one that is a digit
  // short and one of the right length with a slash where a hyphen belongs.
  for (const char* bad : {"../../etc", "", "0B9E2A4C-3F5D-4E6A-9B1C-2D3E4F5A6B7C", "0b9e2a4c-3f5d-4e6a-9b1c-2d3e4f5a6b7",
                          "0b9e2a4c/3f5d-4e6a-9b1c-2d3e4f5a6b7c"}) {
    EXPECT_FALSE(dir.attachment("p", task, bad)) << bad;
    EXPECT_FALSE(dir.attachments_dir("p", bad)) << bad;
  }
  // The project id is checked as well, even when the task id is a proper UUID.
  EXPECT_FALSE(dir.attachments_dir("..", task));
  EXPECT_FALSE(dir.attachments_dir("a/b", task));
}

TEST(LedgerErrors, DisplayDiagnosticAndJsonForms) {
  EXPECT_EQ(StoreError::no_data_dir().display(), "could not resolve the Calvorine data directory");
  EXPECT_EQ(StoreError::no_data_dir().diagnostic(), "NoDataDir");
  EXPECT_EQ(StoreError::no_data_dir().sqlite_cause(), nullptr);
  EXPECT_EQ(StoreError::task_not_found("t9").display(), "task not found: t9");
  EXPECT_EQ(StoreError::label_not_found("l").display(), "label not found: l");
  EXPECT_EQ(StoreError::project_not_found("p").display(), "project not found: p");
  EXPECT_EQ(StoreError::invalid_project_key("k").display(), "invalid project key: k");
  EXPECT_EQ(StoreError::other("event x does not belong on stream y").display(), "event x does not belong on stream y");
  EXPECT_EQ(StoreError::task_not_found("t9").diagnostic(), "TaskNotFound(\"t9\")");
  EXPECT_EQ(json::to_text(StoreError::other("")), "\"\"");
  // The JSON form is the display text as a single string, with the inner quote escaped.
  EXPECT_EQ(json::to_text(StoreError::task_not_found("a\"b")), "\"task not found: a\\\"b\"");
  StoreError json_error(json::Error("missing field `id`"));
  EXPECT_EQ(json_error.display(), "serialization error: missing field `id`");
  ASSERT_NE(json_error.json_cause(), nullptr);
}

TEST_F(LedgerOpen, DuplicateEventIdSurfacesTheConstraintWithItsCause) {
  auto conn = open();
  const std::string id = "0b9e2a4c-3f5d-4e6a-9b1c-2d3e4f5a6b7c";
  domain::payload::LabelCreated label{"l1", "Bug", "#f00"};
  ASSERT_TRUE(events::append_event_with_id(conn, id, domain::kProjectStream, domain::Actor::user(), label, 1));
  // Only the time differs from the first call; the repeated id alone causes the refusal.
  auto again = events::append_event_with_id(conn, id, domain::kProjectStream, domain::Actor::user(), label, 2);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "database error: UNIQUE constraint failed: events.id");
  ASSERT_NE(again.error().sqlite_cause(), nullptr);
  // This is SQLite's extended result code, which tells a primary key clash from other constraint
  // failures even though the message text says UNIQUE.
  EXPECT_EQ(again.error().sqlite_cause()->code(), SQLITE_CONSTRAINT_PRIMARYKEY);
}

TEST(LedgerPragmas, JournalModeNamesAndRegistryConfigure) {
  EXPECT_TRUE(pragmas::JournalMode("WAL").is_wal());
  EXPECT_FALSE(pragmas::JournalMode("Delete").is_wal());
  // The name is lowercased on construction, so comparisons need not care how the mode was spelled.
  EXPECT_EQ(pragmas::JournalMode("Delete").name(), "delete");
  sqlite::OpenOptions o;
  o.wal = false;
  auto mem = sqlite::Connection::open(":memory:", o);
  ASSERT_TRUE(mem);
  auto mode = pragmas::apply_write_pragmas(*mem);  // memory databases keep their own mode: no error
  ASSERT_TRUE(mode);
  // An in-memory database cannot use WAL, so the call succeeds and reports the mode that is really
  // in force. Callers that need WAL must look at the returned mode.
  EXPECT_EQ(mode->name(), "memory");
  // Captures whatever configure writes to stderr, since its return value alone would not reveal a
  // printed complaint.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(sqlite::configure(*mem));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the request itself did not fail
}

}  // namespace
}  // namespace calvorine_core::store
