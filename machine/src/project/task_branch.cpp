/*
 * Derives a task's branch name from its pin, then the project's template, then a default for the
 * project's kind. The stem makes the same template choice but ignores the pin. A rename must ask
 * for the pin while the task still holds its old title, because the name is built from it.
 */
#include "project/task_branch.h"

#include "git/branch_template.h"
#include "git/runner.h"

namespace calvorine_machine::project {

namespace {

constexpr std::string_view kTaskBranchCloudDefault = "calvorine/{key}-{id}-{slug}";
// Used for the stem only; local names come from git::branch_name, so the two must keep the same
// form.
constexpr std::string_view kTaskBranchLocalDefault = "calvorine/{key}-{number}-{slug}";

}  // namespace

std::string task_branch_name(const Project& project, const calvorine_core::domain::Task& task) {
  if (task.branch) return *task.branch;
  if (project.branch_template && !project.branch_template->empty()) {
    return git::render_branch_template(*project.branch_template, project.key, task.number, task.id, task.title);
  }
  if (project.is_cloud) {
    return git::render_branch_template(kTaskBranchCloudDefault, project.key, task.number, task.id, task.title);
  }
  return git::branch_name(project.key, task.number, task.title);
}

std::optional<std::string> task_branch_stem(const Project& project, const calvorine_core::domain::Task& task) {
  std::string_view tmpl = project.is_cloud ? kTaskBranchCloudDefault : kTaskBranchLocalDefault;
  // An empty template counts as none, as it does in task_branch_name.
  if (project.branch_template && !project.branch_template->empty()) tmpl = *project.branch_template;
  return git::branch_template_stem(tmpl, project.key, task.number, task.id);
}

std::optional<std::string> branch_to_pin(const Project& project, const calvorine_core::domain::Task& task,
                                         std::string_view new_title) {
  if (task.branch || task.title == new_title) return std::nullopt;
  const std::string name = task_branch_name(project, task);
  for (const std::string& root : project.repo_paths) {
    // The name is the same in every repository, so the first hit settles it.
    if (git::ref_exists(root, name)) return name;
  }
  return std::nullopt;
}

}  // namespace calvorine_machine::project
