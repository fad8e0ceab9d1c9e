// Whether anything was committed to a database file between two looks, by this connection or any other.
// Functions over a connection the caller holds; the caller's thread.
#pragma once

#include <cstdint>

#include "store/sqlite.h"

namespace calvorine_core::store::sqlite {

// SQLite's count of commits to the file by connections other than this one (`PRAGMA data_version`):
// it changes when another connection, of this process or another, committed since the last look.
Result<std::int64_t> data_version(Connection& conn);

// Both counts: equal marks taken on one connection mean nothing was committed to the file between them.
struct CommitMark {
  std::int64_t others = 0;  // data_version
  std::int64_t own = 0;     // the rows this connection changed, ever
  bool operator==(const CommitMark&) const = default;
};
Result<CommitMark> commit_mark(Connection& conn);

}  // namespace calvorine_core::store::sqlite
