/*
 * Runs four commands directly against the stores, without a command layer between. The approval
 * flag and the upstream links are kept in the registry, while a label's briefing goes to the
 * ledger of the project named. Each store call happens inside a callback given to the application
 * state, and its error is passed back unchanged.
 */
#include "bindings/own_commands.h"

#include "state/state.h"
#include "store/labels.h"
#include "registry/registry_settings.h"
#include "util/clock.h"

namespace calvorine_lib::dispatch::own {

std::expected<bool, StoreError> get_approve_cross_task_comments(App& app) {
  return app.state().with_registry(
      [](store::Registry& reg) { return store::registry::get_app_flag(reg, "approve_cross_task_comments"); });
}

std::expected<void, StoreError> set_approve_cross_task_comments(App& app, bool enabled) {
  return app.state().with_registry([enabled](store::Registry& reg) {
    return store::registry::set_approve_cross_task_comments(reg.connection(), enabled);
  });
}

std::expected<void, StoreError> set_label_agent_briefing(App& app, std::string project_id, std::string label_id,
                                                         std::optional<std::string> briefing) {
  // Read before the ledger is entered, so the time recorded is that of the call, not counting any
  // wait to get in.
  const std::int64_t now = calvorine_core::util::now_ms();
  return app.state().with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& conn) {
    return calvorine_core::store::events::set_label_agent_briefing(conn, label_id, briefing, now);
  });
}

std::expected<std::vector<store::registry::UpstreamProject>, StoreError> remove_upstream_project(
    App& app, std::string project_id, std::string upstream_scope_key) {
  return app.state().with_registry(
      [&](store::Registry& reg) -> std::expected<std::vector<store::registry::UpstreamProject>, StoreError> {
        // A failed removal ends the command with its own error, so the caller never gets a list
        // that looks like success.
        if (auto removed = store::registry::remove_upstream(reg, project_id, upstream_scope_key); !removed) {
          return std::unexpected(std::move(removed).error());
        }
        // Read in the same with_registry call as the removal, so the answer shows the links as
        // they stand right after it.
        return store::registry::list_upstreams(reg, project_id);
      });
}

}  // namespace calvorine_lib::dispatch::own
