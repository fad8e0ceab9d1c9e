// Opening a ledger: file, connection settings, schema batches and metadata.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "domain/event.h"
#include "store/events.h"
#include "store/ledger_open.h"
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

namespace {

// What the quick check found for each ledger file this process has opened: true for whole. A file
// is checked once per run; a check that could not run (a lock held too long) is not remembered.
std::mutex g_checked_mutex;
std::unordered_map<std::string, bool> g_checked;  // guarded by g_checked_mutex

std::string shown_path(const paths::DataDir& data_dir, const std::filesystem::path& path) {
  return path.lexically_relative(data_dir.root()).string();
}

StoreError damaged(const paths::DataDir& data_dir, std::string_view project_id, const std::filesystem::path& path) {
  return StoreError::other("the ledger of project " + std::string(project_id) + " is damaged: " +
                           shown_path(data_dir, path) +
                           " fails its integrity check, so nothing is read from it or written to it");
}

bool is_damage(const sqlite::Error& e) {
  const int primary = e.code() & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// SQLite's quick check, before anything (the journal mode, a migration) writes to the file.
Result<bool> passes_quick_check(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA quick_check");
  if (!stmt) return is_damage(stmt.error()) ? Result<bool>(false) : std::unexpected(StoreError(stmt.error()));
  bool whole = true;
  for (;;) {
    auto row = stmt->step();
    if (!row) return is_damage(row.error()) ? Result<bool>(false) : std::unexpected(StoreError(row.error()));
    if (!*row) break;
    auto text = stmt->column_text(0);
    if (!text || *text != "ok") whole = false;
  }
  return whole;
}

Result<void> check_once(Connection& conn, const paths::DataDir& data_dir, std::string_view project_id,
                        const std::filesystem::path& path) {
  const std::string key = path.string();
  {
    std::lock_guard lock(g_checked_mutex);
    if (auto seen = g_checked.find(key); seen != g_checked.end()) {
      if (seen->second) return {};
      return std::unexpected(damaged(data_dir, project_id, path));
    }
  }
  const bool whole = CV_TRY(passes_quick_check(conn));
  {
    std::lock_guard lock(g_checked_mutex);
    g_checked[key] = whole;
  }
  if (!whole) return std::unexpected(damaged(data_dir, project_id, path));
  return {};
}

enum class Missing : std::uint8_t { create, refuse };

Result<Connection> open_ledger(const paths::DataDir& data_dir, std::string_view project_id, Missing missing) {
  // The id names a folder under the data directory; "..", separators or an empty id would reach
  // outside it.
  if (!paths::is_plain_segment(project_id)) {
    return std::unexpected(StoreError::other("invalid project id for a file path: " + std::string(project_id)));
  }
  const auto path = data_dir.project_db(project_id);
  std::error_code ec;
  const bool there = std::filesystem::exists(path, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  if (!there && missing == Missing::refuse) {
    return std::unexpected(StoreError::other("the ledger of project " + std::string(project_id) + " is missing: " +
                                             shown_path(data_dir, path) +
                                             " is not there, and no empty one is made in its place"));
  }
  CV_TRY_VOID(paths::ensure_dir(path.parent_path()));
  auto options = ledger_open_options();
  options.create = !there;
  auto opened = sqlite::Connection::open(path.string(), options);
  // A file too damaged to open at all is refused as one that fails its check.
  if (!opened && there && is_damage(opened.error())) {
    std::lock_guard lock(g_checked_mutex);
    g_checked[path.string()] = false;
    return std::unexpected(damaged(data_dir, project_id, path));
  }
  if (!opened) return std::unexpected(StoreError(std::move(opened).error()));
  auto conn = std::move(*opened);
  if (there) CV_TRY_VOID(check_once(conn, data_dir, project_id, path));
  CV_TRY_VOID(pragmas::apply_write_pragmas(conn));
  CV_TRY_VOID(conn.exec("PRAGMA foreign_keys = ON"));
  CV_TRY_VOID(conn.exec(kMapReads));
  if (CV_TRY(up_to_date(conn))) return conn;
  CV_TRY_VOID(migrate(conn));
  CV_TRY_VOID(conn.exec("PRAGMA user_version = " + std::to_string(schema_stamp())));
  return conn;
}

}  // namespace

Result<Connection> open_in(const paths::DataDir& data_dir, std::string_view project_id) {
  return open_ledger(data_dir, project_id, Missing::create);
}

Result<Connection> open_existing_in(const paths::DataDir& data_dir, std::string_view project_id) {
  return open_ledger(data_dir, project_id, Missing::refuse);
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
