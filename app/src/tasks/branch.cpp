/*
 * Writes a branch pin worked out earlier, provided the task still looks as it did then.
 */
#include "tasks/branch.h"

#include "domain/payloads/task_fields.h"
#include "git/runner.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_lib::commands {

namespace events = calvorine_core::store::events;

CmdResult<void> pin_if_unchanged(sqlite::Connection& conn, std::string_view task_id, std::string_view title_seen,
                              const std::string& name, std::int64_t now) {
  auto current = CV_TRY(events::get_task(conn, task_id));
  // The name was derived before this call, so the task is read again; a pin or a new title set
  // meanwhile makes this a success that appends nothing.
  if (current.branch || current.title != title_seen) return {};
  calvorine_core::domain::payload::BranchChanged pin;
  pin.branch = name;
  CV_TRY_VOID(events::append_event(conn, task_id, calvorine_core::domain::Actor::system(), pin, now));
  return {};
}

}  // namespace calvorine_lib::commands
