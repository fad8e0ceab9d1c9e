/*
 * Collects the stored settings a session start depends on. The three reads in project_context
 * share one with_registry call, so project, program and model come from the same hold of the lock,
 * and the first failing read ends it with that error.
 */
#include "free_agent/registry_ops.h"

#include "registry/registry_settings.h"

namespace calvorine_lib::free_agent {

namespace reg = store::registry;

OpResult<ProjectContext> project_context(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& r) -> OpResult<ProjectContext> {
    auto project = CV_TRY(reg::get_project(r, project_id));
    auto program = CV_TRY(reg::get_agent_harness(r, project_id));
    auto model = CV_TRY(reg::get_agent_model(r, project_id));
    return ProjectContext{std::move(project), std::move(program), std::move(model)};
  });
}

OpResult<std::vector<std::string>> read_only_repos(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& r) { return reg::read_only_repos(r, project_id); });
}

}  // namespace calvorine_lib::free_agent
