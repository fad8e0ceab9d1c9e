// The registry work of starting a free agent (or a helper session): the project with its agent
// program and model, and the repositories marked read-only; each one short run under the state's
// lock. Any thread, never with that lock already held.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "state/state.h"
#include "registry/projects.h"

namespace calvorine_lib::free_agent {

using commands::AppState;
template <class T>
using OpResult = calvorine_core::store::Result<T>;

struct ProjectContext {
  store::registry::Project project;
  std::optional<std::string> agent_program;
  std::optional<std::string> agent_model;
};

OpResult<ProjectContext> project_context(AppState& state, const std::string& project_id);
// In position order.
OpResult<std::vector<std::string>> read_only_repos(AppState& state, const std::string& project_id);

}  // namespace calvorine_lib::free_agent
