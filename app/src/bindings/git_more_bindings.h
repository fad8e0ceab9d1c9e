// The bindings added beside the review page's git bindings: the mechanical part of a range, the
// agent rebase, the branch-name template and a repository's sync.
// Asynchronous (a job worker); a body that dies answers its command's own "interrupted" text.
#pragma once

#include <string>

#include "git_commands/ai_rebase.h"
#include "git_commands/branch_names.h"
#include "git_commands/changes.h"
#include "git_commands/repo_sync.h"
#include "lib/app.h"

namespace calvorine_lib::git_commands::more_bindings {

CmdResult<calvorine_machine::mechanical::Facts> changes_mechanical(App& app, std::string project_id, std::string repo,
                                                                   std::string from, std::string to);
CmdResult<calvorine_core::domain::Task> rebase_with_ai(App& app, std::string project_id, std::string task_id);
// A project as set_branch_template answers it: "branchTemplate" is null once the template is
// cleared, so the page sees it gone (elsewhere a project without one leaves the key out).
struct TemplatedProject {
  Project project;
};
void write_json(std::string& out, const TemplatedProject& v);

CmdResult<TemplatedProject> set_branch_template(App& app, std::string project_id, std::string tmpl);
CmdResult<std::string> preview_branch_template(App& app, std::string project_id, std::string tmpl);
CmdResult<RepoSyncReport> sync_repo(App& app, std::string project_id, std::string repo_path);

}  // namespace calvorine_lib::git_commands::more_bindings
