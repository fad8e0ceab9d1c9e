// Removing a task's workspace from the application's side: the programs of its own that still
// work inside the folder (action runs, language servers, helper sessions) are ended first, then the git layer removes the
// checkouts. Never refuses; blocking, any worker thread, never with a ledger or the registry held.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "git/cleanup.h"

namespace calvorine_lib::replica::workspace_cleanup {

calvorine_machine::git::WorkspaceCleanup cleanup_workspace_reporting(const std::vector<std::string>& repos,
                                                                           const std::filesystem::path& workspace,
                                                                           const std::string& branch,
                                                                           bool delete_branch);
// The reporting form's warnings alone.
std::vector<std::string> cleanup_workspace(const std::vector<std::string>& repos,
                                           const std::filesystem::path& workspace, const std::string& branch,
                                           bool delete_branch);

}  // namespace calvorine_lib::replica::workspace_cleanup
