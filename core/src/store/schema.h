// The SQL texts that create a ledger's tables and indexes.
// Constants; any thread.
#pragma once

#include <string_view>

namespace calvorine_core::store::schema {

// Holds the ledger's schema as one column list and three batches of SQL. The batches build on each
// other: kSearchBatch indexes task_state and kClockIndexes indexes events, both created by
// kBaseBatch, so that one has to run first. Each statement in them carries IF NOT EXISTS, so a
// batch can run again on a ledger that has everything, but it leaves an existing table as it is: a
// column added here does not reach it. This list repeats the columns of events in kBaseBatch, and
// a change to one belongs in the other too.
inline constexpr std::string_view kEventsColumns =
    "id TEXT PRIMARY KEY, task_id TEXT NOT NULL, seq INTEGER NOT NULL, type TEXT NOT NULL, "
    "actor TEXT NOT NULL, timestamp INTEGER NOT NULL, payload TEXT NOT NULL, "
    "hlc_wall INTEGER NOT NULL DEFAULT 0, hlc_counter INTEGER NOT NULL DEFAULT 0, "
    "replica_id TEXT NOT NULL DEFAULT '', author_user_id TEXT";

// No foreign keys are declared, so deleting a task or change set leaves its rows in the other
// tables. The index on number is not unique: two tasks can hold the same number, and the search by
// key skips those with a row in pending_numbers.
inline constexpr std::string_view kBaseBatch = R"sql(
CREATE TABLE IF NOT EXISTS events (
  id TEXT PRIMARY KEY, task_id TEXT NOT NULL, seq INTEGER NOT NULL, type TEXT NOT NULL,
  actor TEXT NOT NULL, timestamp INTEGER NOT NULL, payload TEXT NOT NULL,
  hlc_wall INTEGER NOT NULL DEFAULT 0, hlc_counter INTEGER NOT NULL DEFAULT 0,
  replica_id TEXT NOT NULL DEFAULT '', author_user_id TEXT);
CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS pending_numbers (task_id TEXT PRIMARY KEY, provisional INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS change_sets (
  id TEXT PRIMARY KEY, session_id TEXT NOT NULL, status TEXT NOT NULL, created_at INTEGER NOT NULL,
  decided_at INTEGER, acknowledged INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS staged_events (
  id TEXT PRIMARY KEY, set_id TEXT NOT NULL, idx INTEGER NOT NULL, task_id TEXT NOT NULL,
  actor TEXT NOT NULL, timestamp INTEGER NOT NULL, payload TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS staged_fires (
  id TEXT PRIMARY KEY, set_id TEXT NOT NULL, idx INTEGER NOT NULL, trigger_id TEXT NOT NULL,
  trigger_name TEXT NOT NULL, arguments TEXT NOT NULL, summary TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS task_state (
  id TEXT PRIMARY KEY, number INTEGER NOT NULL, title TEXT NOT NULL, description TEXT NOT NULL,
  state TEXT NOT NULL, priority TEXT NOT NULL, assignee TEXT, initiative TEXT, parent_id TEXT,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS task_dependencies (
  task_id TEXT NOT NULL, depends_on TEXT NOT NULL, PRIMARY KEY (task_id, depends_on));
CREATE TABLE IF NOT EXISTS labels (
  id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, color TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS idx_events_task ON events (task_id, seq);
CREATE INDEX IF NOT EXISTS idx_events_type ON events (type);
CREATE INDEX IF NOT EXISTS idx_change_sets_session ON change_sets (session_id, status);
CREATE INDEX IF NOT EXISTS idx_staged_events_set ON staged_events (set_id, idx);
CREATE INDEX IF NOT EXISTS idx_staged_fires_set ON staged_fires (set_id, idx);
CREATE INDEX IF NOT EXISTS idx_task_state_state ON task_state (state);
CREATE INDEX IF NOT EXISTS idx_task_state_parent ON task_state (parent_id);
-- The next task number reads MAX(number): without it, a scan of every task per task created.
CREATE INDEX IF NOT EXISTS idx_task_state_number ON task_state (number);
CREATE INDEX IF NOT EXISTS idx_task_deps_reverse ON task_dependencies (depends_on);
)sql";

// The order of the task_fts columns is part of the ranking: bm25(task_fts, 0, 4, 1, 0.5, 0.5)
// weighs by position, so title counts 4 and description 1. The search names
// idx_task_fts_rows_rowid and idx_task_state_updated in INDEXED BY, and its statement fails to
// prepare without them.
inline constexpr std::string_view kSearchBatch = R"sql(
CREATE TABLE IF NOT EXISTS search_dirty (task_id TEXT PRIMARY KEY, queued_at INTEGER NOT NULL);
CREATE VIRTUAL TABLE IF NOT EXISTS task_fts USING fts5(
  task_id UNINDEXED, title, description, comments, meta, tokenize='porter unicode61');
CREATE TABLE IF NOT EXISTS task_vectors (
  task_id TEXT NOT NULL, chunk_ix INTEGER NOT NULL, kind TEXT NOT NULL, vec BLOB NOT NULL,
  PRIMARY KEY (task_id, chunk_ix));
CREATE TABLE IF NOT EXISTS task_fts_rows (task_id TEXT PRIMARY KEY, fts_rowid INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS idx_task_fts_rows_rowid ON task_fts_rows (fts_rowid);
CREATE INDEX IF NOT EXISTS idx_task_state_updated ON task_state (id, updated_at);
)sql";

// Apart from kBaseBatch because an older events table may lack the hlc columns, and creating these
// indexes on it would fail. The first yields one task's events in clock order without a sort, with
// replica_id and id settling ties; the second orders across tasks.
inline constexpr std::string_view kClockIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_events_fold ON events (task_id, hlc_wall, hlc_counter, replica_id, id);
CREATE INDEX IF NOT EXISTS idx_events_hlc ON events (hlc_wall, hlc_counter);
)sql";

}  // namespace calvorine_core::store::schema
