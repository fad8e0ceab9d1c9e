/*
 * Builds the snapshot of an initiative that a check-in works from. check_in_view loads each
 * member's task and turns it into a member view, joining the standing passed in with the task's
 * own state, progress and times, then adds the initiative's name, goal, last wake and driver
 * summary. Ages are measured against the one time passed in as now.
 */
#include "circuit_ledger/check_in_view.h"

#include <algorithm>
#include <string>

#include "store/events_tasks.h"
#include "task_values/workflow.h"

namespace calvorine_lib::circuit::steward {

namespace events = calvorine_core::store::events;
namespace vaz = steward_vaz;
using initiatives::Standing;

namespace {

// Whole minutes from `then` to `now`; a clock that ran backwards reads as no time at all.
std::int64_t minutes_between(std::int64_t then, std::int64_t now) {
  // Timestamps are in milliseconds and the division rounds down: 150000 apart gives 2, 59999 gives
  // 0.
  return std::max<std::int64_t>(0, now - then) / 60000;
}

vaz::MemberView member_view(calvorine_core::store::sqlite::Connection& conn, const initiatives::SubtaskStanding& m,
                            const initiatives::Task& task, std::int64_t now) {
  vaz::MemberView view;
  view.title = m.title;
  view.number = m.number;
  view.state = std::string(calvorine_core::domain::to_string(task.state));
  // Pending decisions override the standing word, so a member whose standing says working can
  // still read as waiting on a person.
  const bool asks_a_person = task.run && !initiatives::pending_decisions(*task.run).empty();
  view.standing = asks_a_person ? "waiting on a person" : std::string(standing_word(m.standing));
  view.minutes_since_it_moved = minutes_between(task.updated_at, now);
  if (task.progress) {
    view.progress = vaz::MemberProgress{task.progress->current, task.progress->percent,
                                        minutes_between(task.progress->at, now)};
  }
  for (const auto& dep : m.waits_on) {
    // A dependency that cannot be loaded is left out, so the list can be shorter than waits_on.
    auto waited = events::get_task(conn, dep);
    if (waited) view.waiting_on.push_back(vaz::task_label(waited->number));
  }
  return view;
}

}  // namespace

std::string_view standing_word(Standing standing) {
  switch (standing) {
    case Standing::Done:
      return "landed";
    case Standing::Running:
      return "working";
    case Standing::Ready:
      return "ready";
    case Standing::Blocked:
      return "waiting";
    case Standing::Stopped:
      break;
  }
  // Reached by Stopped, and by a value outside the named cases.
  return "stuck";
}

vaz::CheckInView check_in_view(calvorine_core::store::sqlite::Connection& conn,
                               const initiatives::Initiative& initiative,
                               const std::vector<initiatives::SubtaskStanding>& members,
                               std::string_view driver_summary, std::int64_t now) {
  vaz::CheckInView view;
  for (const auto& m : members) {
    auto task = events::get_task(conn, m.task_id);
    // A member whose task cannot be read is skipped rather than failing the whole view.
    if (!task) continue;
    view.members.push_back(member_view(conn, m, *task, now));
  }
  if (initiative.last_wake) view.minutes_since_last_wake = minutes_between(initiative.last_wake->started_at, now);
  view.name = initiative.name;
  view.goal = initiative.goal.value_or("");
  view.driver_summary = std::string(driver_summary);
  return view;
}

}  // namespace calvorine_lib::circuit::steward
