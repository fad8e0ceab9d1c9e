// The commands whose bindings belong to the dispatcher itself, as functions of the application
// handle. Each runs its database work through the application state's frame; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/app.h"
#include "store/error.h"
#include "registry/registry_upstream.h"

namespace calvorine_lib::dispatch::own {

using calvorine_core::store::StoreError;

// True exactly when the application setting "approve_cross_task_comments" is "true".
std::expected<bool, StoreError> get_approve_cross_task_comments(App& app);
// Stores "true" or "false" there; the tool server reads it at an agent's next comment.
std::expected<void, StoreError> set_approve_cross_task_comments(App& app, bool enabled);
// Records the label's agent briefing (none or blank clears it) in the project's ledger.
std::expected<void, StoreError> set_label_agent_briefing(App& app, std::string project_id, std::string label_id,
                                                         std::optional<std::string> briefing);
// Removes one upstream link of the project; the upstream projects left.
std::expected<std::vector<store::registry::UpstreamProject>, StoreError> remove_upstream_project(
    App& app, std::string project_id, std::string upstream_scope_key);

}  // namespace calvorine_lib::dispatch::own
