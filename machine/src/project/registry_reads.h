// The registry's answers about a project that both agent sessions and the agent tool server read:
// its record and the base a task's checkout of one of its repositories starts from. The session
// host and the tool server's records implement it; any thread, each read its own lock hold.
#pragma once

#include <expected>
#include <string>

#include "domain/task.h"
#include "project/project.h"
#include "store/error.h"

namespace calvorine_machine::project {

class ProjectReads {
 public:
  virtual ~ProjectReads() = default;

  virtual std::expected<Project, calvorine_core::store::StoreError> project(const std::string& project_id) = 0;
  // The base the task's checkout of the repository starts from (runs git after its registry read).
  virtual std::expected<std::string, calvorine_core::store::StoreError> resolve_base_branch(
      const calvorine_core::domain::Task& task, const std::string& repo_path, const std::string& project_id) = 0;
};

}  // namespace calvorine_machine::project
