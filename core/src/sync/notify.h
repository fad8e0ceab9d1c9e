// Notices to the project's members about this machine's own events that concern them (assigned a
// task, a comment on their task, their work sent back), composed from the ledger after the notice
// cursor, with their stable ids. Reads a ledger connection the caller lends; one caller at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"
#include "store/sqlite.h"
#include "store/sync.h"
#include "sync/transport_records.h"

namespace calvorine_core::sync::notify {

inline constexpr std::size_t kNoticesPerBatch = 40;
inline constexpr std::int64_t kEventsPerComposition = 200;
inline constexpr std::int64_t kHistoryPage = 1000;

struct NoticeBatch {
  std::vector<transport::PostedNotice> notices;       // in event order
  std::optional<store::sync::SyncCursor> cursor;    // to store once dealt with; none: unchanged
};

// Without a signed-in user, an empty batch and no cursor; on the first composition of a ledger,
// no notices and the cursor at its end (history never produces notices).
store::Result<NoticeBatch> compose(store::sqlite::Connection& conn, std::string_view replica_id,
                                   const std::optional<std::string>& user_id);
// The task's assignee as the ledger holds it now; none when the task cannot be read.
std::optional<std::string> assignee_of(store::sqlite::Connection& conn, std::string_view task_id);
// 64 lowercase hex digits of SHA-256("calvorine:notice:v1" 0x1F event id 0x1F recipient).
std::string notice_id(std::string_view event_id, std::string_view recipient_user_id);

}  // namespace calvorine_core::sync::notify
