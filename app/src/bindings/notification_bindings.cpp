/*
 * Passes the three inbox commands straight on to the command layer with the application state. The
 * optional limit goes through untouched, so an absent limit is left for that layer to interpret.
 */
#include "bindings/notification_bindings.h"

namespace calvorine_lib::notification_bindings {

InboxResult<std::vector<InboxNotice>> list_notifications(App& app, std::optional<std::int64_t> limit) {
  return commands::list_notifications(app.state(), limit);
}
InboxResult<std::vector<InboxNotice>> take_unsurfaced_notifications(App& app, std::optional<std::int64_t> limit) {
  return commands::take_unsurfaced_notifications(app.state(), limit);
}
InboxResult<std::int64_t> unread_notification_count(App& app) {
  return commands::unread_notification_count(app.state());
}

}  // namespace calvorine_lib::notification_bindings
