// The notification inbox over the account's notifications side store (one connection of its own
// per call): the inbox list, the unread count, the batch to pop up as desktop notices, each
// decorated with what only this machine knows, read marks and the exchange with the service. Any
// worker thread (the marks and the exchange block on the network); the application state's lock
// is taken only for the registry reads of decorating.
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

namespace notifications_store = calvorine_core::store::notifications;

// Errors of these commands are the display text of the store error behind them.
template <class T>
using InboxResult = std::expected<T, std::string>;

// The inbox, 50 by default, 1 to 500.
InboxResult<std::vector<InboxNotice>> list_notifications(AppState& state, std::optional<std::int64_t> limit);
// The notifications to pop up now (3 by default, 1 to 20). They are marked shown only once they
// are decorated, so a failed decoration offers them again instead of losing them.
InboxResult<std::vector<InboxNotice>> take_unsurfaced_notifications(AppState& state, std::optional<std::int64_t> limit);
InboxResult<std::int64_t> unread_notification_count(AppState& state);
// Marks them read here; the newly read ones are told to the service once, best effort (the next
// notification sync reports whatever is still queued).
InboxResult<void> mark_notifications_read(AppState& state, const std::vector<std::string>& ids);
// Reports queued reads and pulls one page of the signed-in account's notifications: true when the
// store changed; false signed out or when the service has no notifications endpoint (404).
InboxResult<bool> sync_notifications(AppState& state);
// Same order as given; an empty list touches no registry.
InboxResult<std::vector<InboxNotice>> decorate(AppState& state, const std::vector<Notification>& notifications);

}  // namespace calvorine_lib::commands
