#include "store/dependencies.h"

#include <deque>
#include <set>

#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/upstream.h"

namespace calvorine_core::store::dependencies {

namespace {

bool open_state(std::string_view state) { return state != "done" && state != "canceled"; }

}  // namespace

Result<std::vector<std::string>> unresolved_for(sqlite::Connection& conn, const domain::Task& task) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add_once = [&](const std::string& id) {
    if (seen.insert(id).second) out.push_back(id);
  };
  for (const auto& dep : task.depends_on) {
    auto stmt = CV_TRY(conn.prepare("SELECT state FROM task_state WHERE id = ?1"));
    CV_TRY_VOID(stmt.bind(1, dep));
    if (!CV_TRY(stmt.step())) continue;
    if (open_state(CV_TRY(stmt.column_text(0)))) add_once(dep);
  }
  {
    auto stmt = CV_TRY(conn.prepare(
        "SELECT id FROM task_state WHERE parent_id = ?1 AND state NOT IN ('done', 'canceled') ORDER BY number ASC"));
    CV_TRY_VOID(stmt.bind(1, task.id));
    while (CV_TRY(stmt.step())) add_once(CV_TRY(stmt.column_text(0)));
  }
  for (const auto& ref : task.upstream_depends_on) {
    auto state = upstream::live(ref);
    if (state && *state != domain::TaskState::Done && *state != domain::TaskState::Canceled) add_once(ref.task_id);
  }
  return out;
}

Result<domain::Event> add(sqlite::Connection& conn, const domain::Actor& actor, std::string_view task_id,
                          std::string_view depends_on, std::int64_t timestamp) {
  if (task_id == depends_on) return std::unexpected(StoreError::other("a task cannot depend on itself"));
  // Walk what `depends_on` waits on, transitively; reaching `task_id` means the new edge closes a loop.
  std::set<std::string, std::less<>> visited{std::string(depends_on)};
  std::deque<std::string> queue{std::string(depends_on)};
  while (!queue.empty()) {
    const std::string current = std::move(queue.front());
    queue.pop_front();
    auto stmt = CV_TRY(conn.prepare("SELECT depends_on FROM task_dependencies WHERE task_id = ?1"));
    CV_TRY_VOID(stmt.bind(1, current));
    while (CV_TRY(stmt.step())) {
      std::string next = CV_TRY(stmt.column_text(0));
      if (next == task_id) {
        return std::unexpected(StoreError::other("this dependency would create a cycle"));
      }
      if (visited.insert(next).second) queue.push_back(std::move(next));
    }
  }
  domain::payload::DependencyAdded payload;
  payload.depends_on = std::string(depends_on);
  return events::append_event(conn, task_id, actor, domain::EventPayload(std::move(payload)), timestamp);
}

Result<domain::Event> remove(sqlite::Connection& conn, const domain::Actor& actor, std::string_view task_id,
                             std::string_view depends_on, std::int64_t timestamp) {
  domain::payload::DependencyRemoved payload;
  payload.depends_on = std::string(depends_on);
  return events::append_event(conn, task_id, actor, domain::EventPayload(std::move(payload)), timestamp);
}

}  // namespace calvorine_core::store::dependencies
