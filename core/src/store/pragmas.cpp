/*
 * Opens SQLite files with common write settings; open_side_store makes the folder, opens the file,
 * applies them and then runs the schema, stopping at the first failure.
 */
#include "store/pragmas.h"

#include "json/error.h"
#include "store/paths.h"
#include "util/text.h"

namespace calvorine_core::store::pragmas {

// wal_ is declared before name_, so it is set in the body, once name_ holds its value.
JournalMode::JournalMode(std::string_view reported) : name_(util::ascii_lower(reported)) { wal_ = name_ == "wal"; }

sqlite::Result<JournalMode> apply_write_pragmas(sqlite::Connection& connection) {
  // Set first, so that the switch to WAL already waits for a busy file.
  CV_TRY_VOID(connection.set_busy_timeout(10'000));
  auto stmt = CV_TRY(connection.prepare("PRAGMA journal_mode = WAL"));
  if (!CV_TRY(stmt.step())) return std::unexpected(sqlite::Error("PRAGMA journal_mode returned no row"));
  return JournalMode(CV_TRY(stmt.column_text(0)));
}

Result<sqlite::Connection> open_side_store(const std::filesystem::path& data_dir, std::string_view file_name,
                                           const char* schema) {
  CV_TRY_VOID(paths::ensure_dir(data_dir));
  sqlite::OpenOptions options;
  options.busy_timeout_ms = 10'000;
  auto db = CV_TRY(sqlite::Connection::open((data_dir / file_name).string(), options));
  CV_TRY(apply_write_pragmas(db));
  CV_TRY_VOID(db.exec(schema));
  return db;
}

}  // namespace calvorine_core::store::pragmas
