/*
 * Records in a task's event stream that this replica takes the task or lets it go. Both functions
 * compare the task's current claim with this replica's own id first, so claiming what is already
 * held, or releasing what is not, appends nothing.
 */
#include "runner/claims.h"

#include "domain/actor.h"
#include "domain/payloads/coordination.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_machine::circuit::claims {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;

calvorine_core::store::Result<void> claim(calvorine_core::store::sqlite::Connection& c, const std::string& task_id,
                                          const std::optional<std::string>& replica_label, std::int64_t at) {
  auto me = events::ensure_replica_id(c);
  if (!me) return std::unexpected(std::move(me).error());
  auto task = events::get_task(c, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  // Only this replica's own claim ends the call here; a task claimed by another replica still gets
  // a new TaskClaimed event.
  if (task->claim && task->claim->replica_id == *me) return {};
  auto stored = events::append_event(c, task_id, Actor::system(), payload::TaskClaimed{replica_label}, at);
  if (!stored) return std::unexpected(std::move(stored).error());
  return {};
}

calvorine_core::store::Result<bool> release(calvorine_core::store::sqlite::Connection& c, const std::string& task_id,
                                            const std::string& reason, std::int64_t at) {
  auto me = events::ensure_replica_id(c);
  if (!me) return std::unexpected(std::move(me).error());
  auto task = events::get_task(c, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  // False tells the caller that nothing was released. The empty claim is tested first, since its
  // replica_id cannot be read.
  if (!task->claim || task->claim->replica_id != *me) return false;
  auto stored = events::append_event(c, task_id, Actor::system(), payload::TaskReleased{*me, reason}, at);
  if (!stored) return std::unexpected(std::move(stored).error());
  return true;
}

}  // namespace calvorine_machine::circuit::claims
