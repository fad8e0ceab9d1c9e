#include "store/initiatives.h"

#include <string>
#include <utility>

#include "store/events.h"
#include "store/events_tasks.h"
#include "util/text.h"

namespace calvorine_core::store::initiatives {

using domain::Initiative;
using domain::Task;

Result<std::vector<Initiative>> list_initiatives(sqlite::Connection& conn) {
  domain::InitiativeFold fold;
  for (const auto& event : CV_TRY(events::load_task_events(conn, "__project__"))) fold.apply(event);
  auto stmt = CV_TRY(conn.prepare(
      "SELECT DISTINCT initiative FROM task_state WHERE initiative IS NOT NULL AND initiative <> '' ORDER BY initiative"));
  while (CV_TRY(stmt.step())) fold.ensure_carried_over(CV_TRY(stmt.column_text(0)));
  return fold.finish();
}

Result<Initiative> get_initiative_by_id(sqlite::Connection& conn, std::string_view initiative_id) {
  for (auto& ini : CV_TRY(list_initiatives(conn))) {
    if (ini.id == initiative_id) return std::move(ini);
  }
  return std::unexpected(StoreError::other("no initiative has the id " + std::string(initiative_id)));
}

Result<std::optional<Initiative>> get_initiative(sqlite::Connection& conn, std::string_view name) {
  if (util::trim(name).empty()) return std::optional<Initiative>{};
  for (auto& ini : CV_TRY(list_initiatives(conn))) {
    if (util::equal_trimmed_ignore_case(ini.name, name)) return std::optional<Initiative>(std::move(ini));
  }
  return std::optional<Initiative>{};
}

Result<std::vector<Task>> initiative_members(sqlite::Connection& conn, const Initiative& initiative) {
  // The projection's initiative column picks the members before any task is decoded: the Steward
  // asks this several times per initiative and pass, and most of a project's tasks are not members.
  std::vector<std::string> ids;
  for (const char* sql : {"SELECT id, initiative FROM task_state WHERE initiative IS NOT NULL AND parent_id IS NULL "
                          "ORDER BY updated_at DESC",
                          "SELECT id, initiative FROM task_state WHERE initiative IS NOT NULL AND parent_id IS NOT NULL "
                          "ORDER BY number ASC"}) {
    auto stmt = CV_TRY(conn.prepare(sql));
    while (CV_TRY(stmt.step())) {
      if (util::equal_trimmed_ignore_case(CV_TRY(stmt.column_text(1)), initiative.name)) {
        ids.push_back(CV_TRY(stmt.column_text(0)));
      }
    }
  }
  std::vector<Task> members;
  members.reserve(ids.size());
  for (const auto& id : ids) members.push_back(CV_TRY(events::get_task(conn, id)));
  return members;
}

}  // namespace calvorine_core::store::initiatives
