/*
 * Passes the branch calls to the commands in two ways. Those that may spend long in git run inside
 * `blocking`, which gets a function for the interruption text and a closure with the work; the
 * branch list and the base-branch setter call their command directly. Both ways return the
 * command's own result.
 */
#include "bindings/branch_bindings.h"

#include <exception>

#include "refusal_texts/texts_links.h"

#include "lib/blocking.h"

namespace calvorine_lib::branch_bindings {

using bindings::blocking;

// The closure borrows the app and the arguments by reference, so it is valid just while this call
// is running; `blocking` must not return with the work still going. The same holds for the three
// bindings below.
CmdResult<Task> set_task_branch(App& app, std::string project_id, std::string task_id,
                                std::optional<std::string> branch) {
  return blocking(&commands::texts::call_interrupted,
                  [&] { return commands::set_task_branch(app.state(), project_id, task_id, branch); });
}
CmdResult<std::vector<commands::BasePullOutcome>> pull_task_base(App& app, std::string project_id, std::string task_id) {
  return blocking(&commands::texts::pull_interrupted,
                  [&] { return commands::pull_task_base(app.state(), project_id, task_id); });
}
CmdResult<std::optional<commands::BehindBaseReport>> check_base_freshness(App& app, std::string project_id,
                                                                          std::string task_id) {
  return blocking(&commands::texts::read_interrupted,
                  [&] { return commands::check_base_freshness(app.state(), project_id, task_id); });
}
CmdResult<std::optional<commands::StaleBaseReport>> check_task_base_branch(App& app, std::string project_id,
                                                                           std::string task_id) {
  return blocking(&commands::texts::read_interrupted,
                  [&] { return commands::check_task_base_branch(app.state(), project_id, task_id); });
}
CmdResult<std::vector<std::string>> list_project_branches(App& app, std::string project_id) {
  return commands::list_project_branches(app.state(), project_id);
}
CmdResult<Task> set_task_base_branch(App& app, std::string project_id, std::string task_id,
                                     std::optional<std::string> base_branch) {
  return commands::set_task_base_branch(app.state(), project_id, task_id, base_branch);
}

}  // namespace calvorine_lib::branch_bindings
