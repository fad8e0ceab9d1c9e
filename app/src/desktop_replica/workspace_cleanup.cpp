/*
 * Ends what still runs under a workspace, first action runs, then language servers, then helper
 * sessions, and only then lets git remove the checkouts. One function returns git's whole report,
 * the other just the warnings from it.
 */
#include "desktop_replica/workspace_cleanup.h"

#include <iostream>

#include "actions/running_runs.h"
#include "helper_session/helper_session.h"
#include "state/workspace_servers.h"

namespace calvorine_lib::replica::workspace_cleanup {

calvorine_machine::git::WorkspaceCleanup cleanup_workspace_reporting(const std::vector<std::string>& repos,
                                                                           const std::filesystem::path& workspace,
                                                                           const std::string& branch,
                                                                           bool delete_branch) {
  // A program still working in a checkout would hold it open, or write into it, while git removes it.
  if (const auto stopped = actions::stop_runs_under(workspace); stopped > 0) {
    // Goes to the error stream and not into the returned report, so a caller that reads only the
    // warnings does not learn of stopped runs.
    std::cerr << "cleanup: stopped " << stopped << " action run(s) in " << workspace.string() << "\n";
  }
  (void)commands::stop_language_servers_under(workspace);
  if (const auto ended = helper_session::end_under(workspace); ended > 0) {
    std::cerr << "cleanup: stopped " << ended << " helper session(s) in " << workspace.string() << "\n";
  }
  // Has to stay last: the stops above clear the way for the removal.
  return calvorine_machine::git::cleanup_workspace_reporting(repos, workspace, branch, delete_branch);
}

std::vector<std::string> cleanup_workspace(const std::vector<std::string>& repos,
                                           const std::filesystem::path& workspace, const std::string& branch,
                                           bool delete_branch) {
  return cleanup_workspace_reporting(repos, workspace, branch, delete_branch).warnings;
}

}  // namespace calvorine_lib::replica::workspace_cleanup
