#include "project/task_branch.h"

#include "git/branch_template.h"

namespace calvorine_machine::project {

std::string task_branch_name(const Project& project, const calvorine_core::domain::Task& task) {
  if (task.branch) return *task.branch;
  if (project.branch_template && !project.branch_template->empty()) {
    return git::render_branch_template(*project.branch_template, project.key, task.number, task.id, task.title);
  }
  if (project.is_cloud) {
    return git::render_branch_template("calvorine/{key}-{id}-{slug}", project.key, task.number, task.id, task.title);
  }
  return git::branch_name(project.key, task.number, task.title);
}

}  // namespace calvorine_machine::project
