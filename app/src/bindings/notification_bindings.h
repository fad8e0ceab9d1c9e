// The bindings of the notification inbox commands: the inbox list, the unread count and the
// desktop-notice batch, each with the optional key "limit". Dispatching thread (synchronous).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "inbox/notifications.h"
#include "lib/app.h"

namespace calvorine_lib::notification_bindings {

using commands::InboxNotice;
using commands::InboxResult;

InboxResult<std::vector<InboxNotice>> list_notifications(App& app, std::optional<std::int64_t> limit);
InboxResult<std::vector<InboxNotice>> take_unsurfaced_notifications(App& app, std::optional<std::int64_t> limit);
InboxResult<std::int64_t> unread_notification_count(App& app);

}  // namespace calvorine_lib::notification_bindings
