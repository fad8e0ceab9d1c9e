/*
 * Answers what holds a task back and edits the edges behind that answer. A task waits on its
 * recorded dependencies, its open sub-tasks and its upstream dependencies, and the first two also
 * form the graph that is walked before a new edge is accepted. The reads go to `task_state` and
 * `task_dependencies`, while `add` and `remove` change neither table directly: they append an
 * event to the waiting task's stream. Going the other way, `unblocked_by` starts from the rows
 * that name a task and adds its parent.
 */
#include "store/dependencies.h"

#include <algorithm>
#include <set>

#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/upstream.h"
#include "util/lists.h"

namespace calvorine_core::store::dependencies {

namespace {

bool open_state(std::string_view state) { return state != "done" && state != "canceled"; }

}  // namespace

std::string cycle_text(std::int64_t depended_on_number, std::int64_t dependent_number) {
  return "task " + std::to_string(depended_on_number) + " already waits on task " + std::to_string(dependent_number) +
         " (directly or through other tasks), so this would make a cycle with no first step";
}

Result<Children> children_of(sqlite::Connection& conn, std::string_view task_id) {
  Children children;
  auto stmt = CV_TRY(conn.prepare(
      "SELECT id, state NOT IN ('done', 'canceled') FROM task_state WHERE parent_id = ?1 ORDER BY number ASC"));
  CV_TRY_VOID(stmt.bind(1, task_id));
  while (CV_TRY(stmt.step())) {
    // Closed sub-tasks are counted too, so `count` can be above zero while `open` is empty.
    ++children.count;
    if (CV_TRY(stmt.column_i64(1)) != 0) children.open.push_back(CV_TRY(stmt.column_text(0)));
  }
  return children;
}

Result<std::vector<std::string>> unresolved_for(sqlite::Connection& conn, const domain::Task& task) {
  return unresolved_with(conn, task, CV_TRY(children_of(conn, task.id)));
}

Result<std::vector<std::string>> unresolved_with(sqlite::Connection& conn, const domain::Task& task,
                                                 const Children& children) {
  std::vector<std::string> out;
  // The set answers whether an id was seen, the vector keeps the order of first appearance; an
  // open sub-task that is also a dependency stays at its dependency position.
  std::set<std::string> seen;
  auto add_once = [&](const std::string& id) {
    if (seen.insert(id).second) out.push_back(id);
  };
  for (const auto& dep : task.depends_on) {
    auto stmt = CV_TRY(conn.prepare("SELECT state FROM task_state WHERE id = ?1"));
    CV_TRY_VOID(stmt.bind(1, dep));
    // A dependency without a row has no state to test and does not block.
    if (!CV_TRY(stmt.step())) continue;
    if (open_state(CV_TRY(stmt.column_text(0)))) add_once(dep);
  }
  for (const auto& id : children.open) add_once(id);
  for (auto& id : upstream::unresolved_for(task.upstream_depends_on)) add_once(id);
  return out;
}

Result<bool> add(sqlite::Connection& conn, const domain::Actor& actor, std::string_view task_id,
                 std::string_view depends_on, std::int64_t timestamp) {
  if (task_id == depends_on) return std::unexpected(StoreError::other(std::string(kSelfDependency)));
  const domain::Task task = CV_TRY(events::get_task(conn, task_id));
  const domain::Task target = CV_TRY(events::get_task(conn, depends_on));
  if (util::contains(task.depends_on, depends_on)) return true;
  // The new edge closes a loop exactly when the other end already reaches this task. With task 5
  // waiting on task 3, adding 5 as a dependency of 3 walks from 5, meets 3 and is refused with
  // "task 5 already waits on task 3".
  if (CV_TRY(depends_transitively(conn, depends_on, task_id))) {
    return std::unexpected(StoreError::other(cycle_text(target.number, task.number)));
  }
  domain::payload::DependencyAdded payload;
  payload.depends_on = std::string(depends_on);
  CV_TRY(events::append_event(conn, task_id, actor, domain::EventPayload(std::move(payload)), timestamp));
  return false;
}

Result<bool> remove(sqlite::Connection& conn, const domain::Actor& actor, std::string_view task_id,
                    std::string_view depends_on, std::int64_t timestamp) {
  const domain::Task task = CV_TRY(events::get_task(conn, task_id));
  if (!util::contains(task.depends_on, depends_on)) return false;
  domain::payload::DependencyRemoved payload;
  payload.depends_on = std::string(depends_on);
  CV_TRY(events::append_event(conn, task_id, actor, domain::EventPayload(std::move(payload)), timestamp));
  return true;
}

Result<bool> depends_transitively(sqlite::Connection& conn, std::string_view start, std::string_view target) {
  // Marking ids as visited before they are stacked means each is expanded once, so the walk ends
  // even if the stored edges already contain a loop.
  std::set<std::string, std::less<>> visited{std::string(start)};
  std::vector<std::string> stack{std::string(start)};
  while (!stack.empty()) {
    const std::string current = std::move(stack.back());
    stack.pop_back();
    std::vector<std::string> next;
    {
      auto stmt = CV_TRY(conn.prepare("SELECT depends_on FROM task_dependencies WHERE task_id = ?1"));
      CV_TRY_VOID(stmt.bind(1, current));
      while (CV_TRY(stmt.step())) next.push_back(CV_TRY(stmt.column_text(0)));
    }
    {
      auto stmt = CV_TRY(conn.prepare("SELECT id FROM task_state WHERE parent_id = ?1"));
      CV_TRY_VOID(stmt.bind(1, current));
      while (CV_TRY(stmt.step())) next.push_back(CV_TRY(stmt.column_text(0)));
    }
    for (auto& id : next) {
      // Tested before the visited check, so a path leading back to `start` still counts when
      // `target` equals it.
      if (id == target) return true;
      if (visited.insert(id).second) stack.push_back(std::move(id));
    }
  }
  return false;
}

Result<std::vector<std::string>> dependents_of(sqlite::Connection& conn, std::string_view task_id) {
  // The left join keeps dependents that have no `task_state` row; their number is null, which
  // SQLite sorts first.
  auto stmt = CV_TRY(conn.prepare(
      "SELECT d.task_id FROM task_dependencies d LEFT JOIN task_state t ON t.id = d.task_id "
      "WHERE d.depends_on = ?1 ORDER BY t.number ASC"));
  CV_TRY_VOID(stmt.bind(1, task_id));
  std::vector<std::string> out;
  while (CV_TRY(stmt.step())) out.push_back(CV_TRY(stmt.column_text(0)));
  return out;
}

Result<std::vector<Unblocked>> unblocked_by(sqlite::Connection& conn, std::string_view task_id) {
  const domain::Task task = CV_TRY(events::get_task(conn, task_id));
  std::vector<std::pair<std::string, bool>> candidates;
  for (auto& id : CV_TRY(dependents_of(conn, task_id))) candidates.emplace_back(std::move(id), false);
  // A parent that also depends on the task directly is already listed and keeps `is_parent` false.
  if (task.parent_id && std::none_of(candidates.begin(), candidates.end(),
                                     [&](const auto& c) { return c.first == *task.parent_id; })) {
    candidates.emplace_back(*task.parent_id, true);
  }
  std::vector<Unblocked> out;
  for (const auto& [id, is_parent] : candidates) {
    auto candidate = events::get_task(conn, id);
    // A candidate that cannot be loaded is dropped here instead of failing the whole answer.
    if (!candidate || !candidate->is_open()) continue;
    Unblocked u{id, {}, is_parent};
    for (const auto& b : candidate->blocked_by) {
      if (b != task_id) u.other_blockers.push_back(b);
    }
    out.push_back(std::move(u));
  }
  // Candidates blocked as [x], [], [] come out second, third, first.
  std::stable_sort(out.begin(), out.end(), [](const Unblocked& a, const Unblocked& b) {
    return a.other_blockers.empty() && !b.other_blockers.empty();
  });
  return out;
}

}  // namespace calvorine_core::store::dependencies
