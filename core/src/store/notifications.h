// The account's notifications side store ("notifications.db" in the data directory): the
// `Notification` record with its JSON codec, and every operation on the store. Any thread; each
// caller opens its own connection and closes it when done, SQLite's busy time-out orders writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::store::notifications {

// The service's keys are camelCase; an absent optional field is left out when written.
struct Notification {
  std::string id;
  std::string project_id;  // the cloud project's id
  std::string actor_user_id;
  std::string kind;
  std::optional<std::string> task_id;
  std::optional<std::int64_t> task_number;
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> cause_event_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> read_at;
  bool operator==(const Notification&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Notification)

// (updatedAt, id) of the last notification a pull brought.
using PullCursor = std::pair<std::int64_t, std::string>;

// Creates the folder, the file and its tables when missing.
Result<sqlite::Connection> open_in(const std::filesystem::path& data_dir);
// Newest creation first, equal times by id descending.
Result<std::vector<Notification>> list(sqlite::Connection& db, std::int64_t limit);
// Neither read nor shown yet, in the same order.
Result<std::vector<Notification>> unsurfaced(sqlite::Connection& db, std::int64_t limit);
// Records `at` as the shown-at time of each listed notification that has none yet.
Result<void> mark_surfaced(sqlite::Connection& db, const std::vector<std::string>& ids, std::int64_t at);
Result<std::int64_t> unread_count(sqlite::Connection& db);
// Marks each unread one read at `at` with its report to the service pending; the ids that changed.
Result<std::vector<std::string>> mark_read(sqlite::Connection& db, const std::vector<std::string>& ids,
                                           std::int64_t at);
// Reads not yet reported to the service, oldest read first.
Result<std::vector<std::string>> read_but_unreported(sqlite::Connection& db, std::int64_t limit);
Result<void> mark_reported(sqlite::Connection& db, const std::vector<std::string>& ids);
// One pulled notification: a new row, or a known one taking the service's update and read times
// (every other column, the local marks among them, stays). False when nothing changed.
Result<bool> merge(sqlite::Connection& db, const Notification& n);
// Keeps the `keep` newest rows, read or not.
Result<void> prune(sqlite::Connection& db, std::int64_t keep);
// None when missing or unreadable: the next pull then starts from the beginning.
std::optional<PullCursor> pull_cursor(sqlite::Connection& db);
Result<void> set_pull_cursor(sqlite::Connection& db, std::int64_t updated_at, const std::string& id);
// The 12 record columns, in record order, starting at column 0.
Result<Notification> row_to_notification(const sqlite::Statement& row);

}  // namespace calvorine_core::store::notifications
