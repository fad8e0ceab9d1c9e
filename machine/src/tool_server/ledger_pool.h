// The tool host's pool of project ledger connections: one per call, lent whole and taken back after.
// Any tool-server request thread; the pool locks itself.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "store/error.h"
#include "store/sqlite.h"
#include "store/sqlite_pool.h"

namespace calvorine_machine::mcp {

class LedgerPool {
 public:
  explicit LedgerPool(std::size_t max_idle = 64) : pool_(max_idle) {}

  // The project's ledger as the caller's own until it lets go: an idle connection to the same file,
  // else a new one, opened and migrated as the store opens it.
  std::expected<calvorine_core::store::sqlite::Connection, calvorine_core::store::StoreError> open(
      const std::string& project_id);
  // The file `open` opens for the project (checked as it checks the id).
  std::expected<std::string, calvorine_core::store::StoreError> file(const std::string& project_id) const;
  // Closes the project's idle connections; the ones lent now close when given back.
  void close(const std::string& project_id);
  std::size_t idle_count() const { return pool_.idle_count(); }

 private:
  calvorine_core::store::sqlite::ConnectionPool pool_;
};

}  // namespace calvorine_machine::mcp
