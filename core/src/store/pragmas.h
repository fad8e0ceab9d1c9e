// The write settings every SQLite file of the application's side stores and ledgers is opened with.
// Functions over a connection the caller owns; the caller's thread.
#pragma once

#include <string>
#include <string_view>

#include "store/sqlite.h"

namespace calvorine_core::store::pragmas {

// The journal mode SQLite reports after WAL was asked for: WAL, or the other mode it kept.
class JournalMode {
 public:
  // From SQLite's mode name, compared lower-cased in ASCII.
  explicit JournalMode(std::string_view reported);
  bool is_wal() const { return wal_; }
  // The lower-cased name ("wal", "delete", "memory", …).
  const std::string& name() const { return name_; }

 private:
  bool wal_ = false;
  std::string name_;
};

// Busy timeout of 10 s, then "PRAGMA journal_mode = WAL"; another mode is no error.
sqlite::Result<JournalMode> apply_write_pragmas(sqlite::Connection& connection);

}  // namespace calvorine_core::store::pragmas
