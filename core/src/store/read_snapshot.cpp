#include "store/read_snapshot.h"

namespace calvorine_core::store::sqlite {

namespace {

// From the connection's statement cache: a pooled connection prepares each text once.
bool run(Connection& connection, const char* sql) {
  auto stmt = connection.prepare(sql);
  return stmt && stmt->step().has_value();
}

}  // namespace

ReadSnapshot::ReadSnapshot(Connection& connection) : connection_(connection) {
  if (!connection.in_transaction()) open_ = run(connection, "BEGIN");
}

void ReadSnapshot::end() {
  if (!open_) return;
  open_ = false;
  // A snapshot left open would make the next BEGIN IMMEDIATE on this connection fail.
  if (connection_.in_transaction() && !run(connection_, "COMMIT")) (void)run(connection_, "ROLLBACK");
}

}  // namespace calvorine_core::store::sqlite
