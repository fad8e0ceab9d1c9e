/*
 * Lists a project's skills by resolving its stored harness and then building a whole run
 * configuration just to learn the home directory an agent would get.
 */
#include "agent_programs/skills.h"

#include "agent_programs/run_config.h"
#include "state/state.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"

namespace calvorine_lib::commands {

namespace harness = calvorine_machine::harness;

CmdResult<std::vector<harness::Skill>> list_skills(AppState& state, const std::string& project_id) {
  const auto project =
      CV_TRY(state.with_registry([&](store::Registry& r) { return store::registry::get_project(r, project_id); }));
  const auto stored = CV_TRY(
      state.with_registry([&](store::Registry& r) { return store::registry::get_agent_harness(r, project_id); }));
  const harness::Harness& h = harness::resolve_harness(std::nullopt, std::nullopt, stored);
  std::vector<std::filesystem::path> repos(project.repo_paths.begin(), project.repo_paths.end());
  // Naming neither a task nor a configuration leaves the choice to the project's settings. The
  // call also writes the backstops of guarded repositories, so listing skills touches files.
  const RunConfig run = CV_TRY(run_config_choosing(state, project_id, h, nullptr, std::nullopt));
  return harness::list_skills(h, repos, run.home);
}

}  // namespace calvorine_lib::commands
