/*
 * Answers questions about initiatives by reading the ledger afresh on each call; nothing is
 * written or cached here. list_initiatives is the base: both lookups build its full list and
 * search it. initiative_members goes the other way, from an initiative's name to the tasks that
 * carry it, and strays_from_members starts from those members to find tasks their agents filed
 * elsewhere.
 */
#include "store/initiatives.h"

#include <algorithm>
#include <string>
#include <utility>

#include "json/codec.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/text.h"

namespace calvorine_core::store::initiatives {

using domain::Initiative;
using domain::Task;

// Task names are added after the project stream, so ensure_carried_over meets a fold that has
// already taken the project's events. An unreadable project event is skipped by load_task_events;
// a row error fails the list.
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

// The match ignores blanks and case, so " beta " finds "Beta"; the first match in list order is
// returned.
Result<std::optional<Initiative>> get_initiative(sqlite::Connection& conn, std::string_view name) {
  if (util::trim(name).empty()) return std::optional<Initiative>{};
  for (auto& ini : CV_TRY(list_initiatives(conn))) {
    if (util::equal_trimmed_ignore_case(ini.name, name)) return std::optional<Initiative>(std::move(ini));
  }
  return std::optional<Initiative>{};
}

// The ids are gathered in number order first and the tasks loaded once the statement has run out.
// One task that get_task can't return fails the whole call, so the list is never silently short.
Result<std::vector<Task>> initiative_members(sqlite::Connection& conn, const Initiative& initiative) {
  // The projection's initiative column picks the members before any task is decoded: the Steward
  // asks this several times per initiative and pass. Names compare by their full Unicode keys on
  // both sides, so a member whose stored name differs only in non-ASCII capitals still counts.
  std::vector<std::string> ids;
  auto stmt = CV_TRY(conn.prepare("SELECT id, initiative FROM task_state WHERE initiative IS NOT NULL ORDER BY number"));
  while (CV_TRY(stmt.step())) {
    if (util::equal_trimmed_ignore_case(CV_TRY(stmt.column_text(1)), initiative.name)) ids.push_back(CV_TRY(stmt.column_text(0)));
  }
  std::vector<Task> members;
  members.reserve(ids.size());
  for (const auto& id : ids) members.push_back(CV_TRY(events::get_task(conn, id)));
  return members;
}

Result<std::vector<Stray>> strays_from_members(sqlite::Connection& conn, const Initiative& initiative) {
  std::vector<Stray> out;
  const std::vector<Task> members = CV_TRY(initiative_members(conn, initiative));
  if (members.empty()) return out;
  // The LIKE is only a coarse filter: it also matches an actor whose text holds "agent" in quotes
  // somewhere else. The decoded kind below decides.
  auto stmt = CV_TRY(conn.prepare(
      "SELECT task_id, actor FROM events WHERE type = 'task_created' AND actor LIKE '%\"agent\"%' "
      "ORDER BY hlc_wall, hlc_counter"));
  while (CV_TRY(stmt.step())) {
    const std::string task_id = CV_TRY(stmt.column_text(0));
    // An actor that does not read, or is not an agent, is not a member's agent.
    auto actor = json::from_text<domain::Actor>(CV_TRY(stmt.column_text(1)));
    if (!actor || actor->kind() != domain::Actor::Kind::Agent) continue;
    // An agent's id is compared with task ids: it names the task the agent works for.
    auto member = std::find_if(members.begin(), members.end(), [&](const Task& m) { return m.id == actor->id(); });
    if (member == members.end()) continue;
    auto task = events::get_task(conn, task_id);
    if (!task) continue;
    // A blank initiative counts as none, so such a task can still be a stray.
    if (task->initiative && !util::trim(*task->initiative).empty()) continue;
    if (task->parent_id || task->state == domain::TaskState::Done || task->state == domain::TaskState::Canceled) continue;
    // The member is copied, not moved, because one member's agent may have filed several strays.
    out.push_back(Stray{std::move(*task), *member});
  }
  return out;
}

}  // namespace calvorine_core::store::initiatives
