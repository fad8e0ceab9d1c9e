/*
 * Records a batch of settings in the project's ledger, then brings the registry in line with the
 * configuration that results.
 */
#include "project_commands/shared_settings.h"

#include "project_commands/projects.h"
#include "store/settings.h"
#include "registry/shared_settings.h"

namespace calvorine_lib::commands {

namespace events = calvorine_core::store::events;
using calvorine_core::domain::ProjectConfig;

CmdResult<void> write_shared_settings(AppState& state, const std::string& project_id,
                                      const std::vector<SharedSetting>& settings) {
  // Read once, so settings written together carry the same time.
  const std::int64_t now = now_millis();
  const ProjectConfig config =
      CV_TRY(with_project_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<ProjectConfig> {
        for (const auto& [key, value] : settings) CV_TRY_VOID(events::set_project_setting(conn, key, value, now));
        return events::project_config(conn);
      }));
  // Applies the whole folded configuration, not just the keys passed in.
  return state.with_registry([&](store::Registry& reg) {
    return store::project_config::apply_to_registry(reg, project_id, config);
  });
}

}  // namespace calvorine_lib::commands
