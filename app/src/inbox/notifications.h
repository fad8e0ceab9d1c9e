// The notification inbox: the account's notifications side store ("notifications.db" in the data
// directory, one connection of its own per call), the inbox list, the unread count and the batch
// to pop up as desktop notices, each decorated with what only this machine knows. Any thread;
// the application state's lock is taken only for the registry reads of decorating.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "state/state.h"
#include "json/codec.h"
#include "store/notifications.h"
#include "registry/members.h"

namespace calvorine_lib::commands {

// A notification as the cloud service gives it and the store keeps it.
using calvorine_core::store::notifications::Notification;

// One notification decorated for the inbox: its own fields inline, then the acting member, the
// local project bound to its cloud project and the task's label ("VOQ-42").
struct InboxNotice {
  Notification notification;
  store::members::MemberDisplay actor;
  std::optional<std::string> local_project_id;
  std::optional<std::string> task_label;
  bool operator==(const InboxNotice&) const = default;
};
void write_json(std::string& out, const InboxNotice& notice);

namespace notifications_store {
using calvorine_core::store::Result;
// Opens, creating the folder, the file and its tables when missing, "notifications.db" in `data_dir`.
Result<sqlite::Connection> open_in(const std::string& data_dir);
// Newest creation first, equal times by id descending.
Result<std::vector<Notification>> list(sqlite::Connection& db, std::int64_t limit);
// Neither read nor shown yet, in the same order.
Result<std::vector<Notification>> unsurfaced(sqlite::Connection& db, std::int64_t limit);
// Records `at` as the shown-at time of each listed notification that has none yet.
Result<void> mark_surfaced(sqlite::Connection& db, const std::vector<std::string>& ids, std::int64_t at);
Result<std::int64_t> unread_count(sqlite::Connection& db);
}  // namespace notifications_store

// Errors of these commands are the display text of the store error behind them.
template <class T>
using InboxResult = std::expected<T, std::string>;

// The inbox, 50 by default, 1 to 500.
InboxResult<std::vector<InboxNotice>> list_notifications(AppState& state, std::optional<std::int64_t> limit);
// The notifications to pop up now (3 by default, 1 to 20). They are marked shown only once they
// are decorated, so a failed decoration offers them again instead of losing them.
InboxResult<std::vector<InboxNotice>> take_unsurfaced_notifications(AppState& state, std::optional<std::int64_t> limit);
InboxResult<std::int64_t> unread_notification_count(AppState& state);
// Same order as given; an empty list touches no registry.
InboxResult<std::vector<InboxNotice>> decorate(AppState& state, const std::vector<Notification>& notifications);

}  // namespace calvorine_lib::commands
