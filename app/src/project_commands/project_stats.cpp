/*
 * Two layers over the store's statistics: project_stats opens the checked ledger and runs the
 * store's function on it, and project_stats_command binds that to the App's state.
 */
#include "project_commands/project_stats.h"

#include "lib/app.h"

namespace calvorine_lib::commands {

CmdResult<calvorine_core::store::stats::ProjectStats> project_stats(AppState& state, std::string_view project_id,
                                                                    std::optional<std::int64_t> since) {
  // Taken before the ledger is asked for, so time spent waiting for it does not move the end of
  // the period.
  const std::int64_t now = now_millis();
  return with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return calvorine_core::store::stats::project_stats(c, since, now);
  });
}

CmdResult<calvorine_core::store::stats::ProjectStats> project_stats_command(App& app, std::string project_id,
                                                                            std::optional<std::int64_t> since) {
  return project_stats(app.state(), project_id, since);
}

}  // namespace calvorine_lib::commands
