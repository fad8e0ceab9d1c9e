// The write settings every SQLite file of the application's side stores and ledgers is opened with.
// Functions over a connection the caller owns; the caller's thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "store/error.h"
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

// A side store's file `file_name` in `data_dir` (made when missing), opened with a 10 s wait for a
// busy file and the write settings, its tables made by `schema` when they are not there.
Result<sqlite::Connection> open_side_store(const std::filesystem::path& data_dir, std::string_view file_name,
                                           const char* schema);

}  // namespace calvorine_core::store::pragmas
