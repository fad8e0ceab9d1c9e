#include "store/notifications.h"

#include "json/record.h"

namespace calvorine_core::json {
using calvorine_core::store::notifications::Notification;
template <>
constexpr auto record<Notification> = record_def(
    "Notification", field("id", &Notification::id), field("projectId", &Notification::project_id),
    field("actorUserId", &Notification::actor_user_id), field("kind", &Notification::kind),
    field("taskId", &Notification::task_id).omit_none(), field("taskNumber", &Notification::task_number).omit_none(),
    field("title", &Notification::title), field("body", &Notification::body).omit_none(),
    field("causeEventId", &Notification::cause_event_id).omit_none(), field("createdAt", &Notification::created_at),
    field("updatedAt", &Notification::updated_at), field("readAt", &Notification::read_at).omit_none());
}  // namespace calvorine_core::json

namespace calvorine_core::store::notifications {
CALVORINE_JSON_RECORD_IMPL(Notification)
}  // namespace calvorine_core::store::notifications
