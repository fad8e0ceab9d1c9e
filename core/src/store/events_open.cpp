// Opening a ledger: file, connection settings, schema batches and metadata.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/event.h"
#include "store/events.h"
#include "store/pragmas.h"
#include "store/schema.h"
#include "store/search.h"

namespace calvorine_core::store::events {

namespace {

// Every ledger connection is used by one thread at a time, so SQLite's own mutex stays off
// (Connection::open passes SQLITE_OPEN_NOMUTEX and allows URI names). FULL makes every commit
// wait for the write-ahead log to reach the disk: a confirmed append survives a power cut.
sqlite::OpenOptions ledger_open_options() {
  sqlite::OpenOptions options;
  options.wal = false;  // asked for by apply_write_pragmas, which accepts another mode
  options.busy_timeout_ms = 10'000;
  options.foreign_keys = true;
  options.synchronous = sqlite::Synchronous::Full;
  return options;
}

// Pages of the ledger file are read through a read-only mapping instead of one read call and one
// copy per page: a search spent a fifth of its time copying pages in. Pages still in the
// write-ahead log and every write go the usual way, so other connections and processes see the
// same file; a ledger larger than this is mapped up to this size and read as before past it.
constexpr const char* kMapReads = "PRAGMA mmap_size = 268435456";

constexpr const char* kColumnAdds[] = {"ALTER TABLE events ADD COLUMN hlc_wall INTEGER NOT NULL DEFAULT 0",
                                        "ALTER TABLE events ADD COLUMN hlc_counter INTEGER NOT NULL DEFAULT 0",
                                        "ALTER TABLE events ADD COLUMN replica_id TEXT NOT NULL DEFAULT ''",
                                        "ALTER TABLE events ADD COLUMN author_user_id TEXT"};

// The last versioned step below; a ledger at it has had every step.
constexpr std::int64_t kLatestVersion = 6;

// Stamped into the file's user_version once a migration has run to its end. It is derived from the
// schema texts themselves, so a program whose batches differ never takes a ledger stamped by
// another as up to date. Kept positive and non-zero: a new file reads 0.
std::int32_t schema_stamp() {
  static const std::int32_t stamp = [] {
    std::uint32_t h = 2166136261u;
    auto mix = [&h](std::string_view text) {
      for (const unsigned char c : text) h = (h ^ c) * 16777619u;
      h = (h ^ 0xffu) * 16777619u;
    };
    mix(schema::kBaseBatch);
    mix(schema::kSearchBatch);
    mix(schema::kClockIndexes);
    for (const char* add : kColumnAdds) mix(add);
    mix(std::to_string(kLatestVersion));
    return static_cast<std::int32_t>((h & 0x7ffffffeu) | 1u);
  }();
  return stamp;
}

// Opening a ledger happens per tool call and per command; running every schema batch each time
// cost more than the read it was opened for. Both marks are checked: the stamp says the batches of
// this program ran, the version that no step was undone or is left to do.
Result<bool> up_to_date(Connection& conn) {
  auto stmt = CV_TRY(conn.prepare("PRAGMA user_version"));
  if (!CV_TRY(stmt.step())) return false;
  if (CV_TRY(stmt.column_i64(0)) != schema_stamp()) return false;
  return CV_TRY(schema_version(conn)) == kLatestVersion;
}

}  // namespace

Result<Connection> open_in(const paths::DataDir& data_dir, std::string_view project_id) {
  // The id names a folder under the data directory; "..", separators or an empty id would reach
  // outside it.
  if (!paths::is_plain_segment(project_id)) {
    return std::unexpected(StoreError::other("invalid project id for a file path: " + std::string(project_id)));
  }
  const auto path = data_dir.project_db(project_id);
  CV_TRY_VOID(paths::ensure_dir(path.parent_path()));
  auto conn = CV_TRY(sqlite::Connection::open(path.string(), ledger_open_options()));
  CV_TRY_VOID(pragmas::apply_write_pragmas(conn));
  CV_TRY_VOID(conn.exec("PRAGMA foreign_keys = ON"));
  CV_TRY_VOID(conn.exec(kMapReads));
  if (CV_TRY(up_to_date(conn))) return conn;
  CV_TRY_VOID(migrate(conn));
  CV_TRY_VOID(conn.exec("PRAGMA user_version = " + std::to_string(schema_stamp())));
  return conn;
}

Result<void> migrate(Connection& conn) {
  CV_TRY_VOID(conn.exec(std::string(schema::kBaseBatch)));
  CV_TRY_VOID(conn.exec(std::string(schema::kSearchBatch)));
  for (const char* alter : kColumnAdds) {
    (void)conn.exec(alter);  // fails when the column is there already
  }
  CV_TRY_VOID(conn.exec(std::string(schema::kClockIndexes)));
  const std::string replica = CV_TRY(ensure_replica_id(conn));
  CV_TRY_VOID(lift_labels_to_project_stream(conn));
  CV_TRY_VOID(migrate_v2_hlc(conn, replica));
  CV_TRY_VOID(migrate_v3_label_case(conn));
  CV_TRY_VOID(migrate_v4_session_owner(conn));
  CV_TRY_VOID(migrate_v5_search_index(conn));
  CV_TRY_VOID(migrate_v6_model_choice_by(conn));
  // Every full migration, not once: a program without the map may have indexed since the last.
  CV_TRY_VOID(search::map_fts_rows(conn));
  return {};
}

Result<std::optional<std::string>> meta_get(Connection& conn, std::string_view key) {
  auto stmt = CV_TRY(conn.prepare("SELECT value FROM meta WHERE key = ?1"));
  CV_TRY_VOID(stmt.bind(1, key));
  if (!CV_TRY(stmt.step())) return std::optional<std::string>();
  return std::optional<std::string>(CV_TRY(stmt.column_text(0)));
}

Result<void> meta_set(Connection& conn, std::string_view key, std::string_view value) {
  auto stmt = CV_TRY(conn.prepare(
      "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  CV_TRY_VOID(stmt.bind(1, key));
  CV_TRY_VOID(stmt.bind(2, value));
  CV_TRY_VOID(stmt.step());
  return {};
}

Result<std::string> ensure_replica_id(Connection& conn) {
  if (auto existing = CV_TRY(meta_get(conn, "replica_id"))) return *existing;
  std::string id = domain::Event::new_id();
  CV_TRY_VOID(meta_set(conn, "replica_id", id));
  return id;
}

Result<std::optional<std::string>> author_user_id(Connection& conn) { return meta_get(conn, "author_user_id"); }

}  // namespace calvorine_core::store::events
