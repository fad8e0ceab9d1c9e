/*
 * Forwards four further git commands and two branch-template commands to git_commands, using
 * blocking where the work has an interrupted text. The template setter wraps its project in
 * TemplatedProject, which makes the writer below state a cleared template explicitly.
 */
#include "bindings/git_more_bindings.h"

#include "git_commands/texts.h"
#include "lib/blocking.h"

namespace calvorine_lib::git_commands::more_bindings {

CmdResult<calvorine_machine::mechanical::Facts> changes_mechanical(App& app, std::string project_id, std::string repo,
                                                                   std::string from, std::string to) {
  return bindings::blocking(&texts::mechanical_interrupted, [&] {
    return git_commands::changes_mechanical(app.state(), project_id, repo, from, to);
  });
}

CmdResult<calvorine_core::domain::Task> rebase_with_ai(App& app, std::string project_id, std::string task_id) {
  // Hands over app itself as well as its state, unlike the neighbouring commands, which get the
  // state alone.
  return bindings::blocking(&texts::call_interrupted,
                            [&] { return git_commands::rebase_with_ai(app, app.state(), project_id, task_id); });
}

void write_json(std::string& out, const TemplatedProject& v) {
  using calvorine_machine::project::write_json;
  // The local using-declaration makes this call reach the project writer rather than the overload
  // being defined here.
  write_json(out, v.project);
  if (v.project.branch_template) return;
  // Reopens the finished object by dropping its closing brace: {"id":"p"} becomes
  // {"id":"p","branchTemplate":null}. This relies on the project writer ending exactly with the
  // brace, writing at least one member, and leaving the key out when there is no template.
  out.pop_back();
  out += ",\"branchTemplate\":null}";
}

CmdResult<TemplatedProject> set_branch_template(App& app, std::string project_id, std::string tmpl) {
  // An error leaves through CV_TRY before the wrapper is built, so only a stored project is
  // wrapped.
  return TemplatedProject{CV_TRY(git_commands::set_branch_template(app.state(), project_id, tmpl))};
}
CmdResult<std::string> preview_branch_template(App& app, std::string project_id, std::string tmpl) {
  return git_commands::preview_branch_template(app.state(), project_id, tmpl);
}
CmdResult<RepoSyncReport> sync_repo(App& app, std::string project_id, std::string repo_path) {
  return bindings::blocking(&texts::sync_interrupted,
                            [&] { return git_commands::sync_repo(app.state(), project_id, repo_path); });
}

}  // namespace calvorine_lib::git_commands::more_bindings
