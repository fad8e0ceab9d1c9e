#include "store/commit_mark.h"

#include <sqlite3.h>

namespace calvorine_core::store::sqlite {

Result<std::int64_t> data_version(Connection& conn) {
  auto stmt = CV_TRY(conn.prepare("PRAGMA data_version"));
  if (!CV_TRY(stmt.step())) return std::unexpected(Error("PRAGMA data_version returned no row"));
  const std::int64_t version = CV_TRY(stmt.column_i64(0));
  // The statement is cached: it lets go of its read before the caller goes on.
  stmt.reset();
  return version;
}

Result<CommitMark> commit_mark(Connection& conn) {
  const std::int64_t others = CV_TRY(data_version(conn));
  return CommitMark{others, sqlite3_total_changes64(conn.raw())};
}

}  // namespace calvorine_core::store::sqlite
