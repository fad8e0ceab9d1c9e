/*
 * Lists a project's initiatives by replaying the project-level events into a fold and then adding
 * the names found on tasks. The second function runs the first on the project's ledger, under the
 * state's lock.
 */
#include "commands/initiative_list.h"

#include "store/events.h"

namespace calvorine_lib::commands {

LinkResult<std::vector<calvorine_core::domain::Initiative>> list_initiatives(sqlite::Connection& ledger) {
  calvorine_core::domain::InitiativeFold fold;
  for (const auto& event : CV_TRY(calvorine_core::store::events::load_task_events(ledger, "__project__"))) {
    fold.apply(event);
  }
  // Runs after the replay, so the fold already knows the recorded initiatives when it meets names
  // that appear on tasks; blank names are skipped and the sort keeps the order stable.
  auto stmt = CV_TRY(ledger.prepare(
      "SELECT DISTINCT initiative FROM task_state WHERE initiative IS NOT NULL AND initiative <> '' ORDER BY initiative"));
  while (CV_TRY(stmt.step())) fold.ensure_carried_over(CV_TRY(stmt.column_text(0)));
  return fold.finish();
}

LinkResult<std::vector<calvorine_core::domain::Initiative>> project_initiatives(AppState& state,
                                                                               const std::string& project_id) {
  return with_project_ledger(state, project_id, [](sqlite::Connection& c) { return list_initiatives(c); });
}

}  // namespace calvorine_lib::commands
