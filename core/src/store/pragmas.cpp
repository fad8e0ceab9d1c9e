#include "store/pragmas.h"

#include "json/error.h"
#include "util/text.h"

namespace calvorine_core::store::pragmas {

JournalMode::JournalMode(std::string_view reported) : name_(util::ascii_lower(reported)) { wal_ = name_ == "wal"; }

sqlite::Result<JournalMode> apply_write_pragmas(sqlite::Connection& connection) {
  CV_TRY_VOID(connection.set_busy_timeout(10'000));
  auto stmt = CV_TRY(connection.prepare("PRAGMA journal_mode = WAL"));
  if (!CV_TRY(stmt.step())) return std::unexpected(sqlite::Error("PRAGMA journal_mode returned no row"));
  return JournalMode(CV_TRY(stmt.column_text(0)));
}

}  // namespace calvorine_core::store::pragmas
