// The GitHub commands: the project's repository setting, searching and importing its issues as
// tasks, and opening a pull request for a task ready for review; plus the title and URL readers the
// other tracker commands share. gh and git run without the state's lock; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/common.h"
#include "tracker_github/github.h"

namespace calvorine_lib::commands {

using github::GithubIssue;

// "owner/name#42" from a title beginning "[owner/name#42]"; none unless the bracket holds both "/" and "#".
std::optional<std::string> github_identifier_from_title(std::string_view title);
// The last "/"-separated segment of the URL as a signed 64-bit decimal, else none.
std::optional<std::int64_t> pr_number_from_url(std::string_view url);

// The project's repository, or "no GitHub repository configured for this project — set one in Settings".
CmdResult<std::string> github_repo_for(AppState& state, const std::string& project_id);
// Files the issue as a task (as the user) under the caller's ledger lock; answers the new task's id.
CmdResult<std::string> create_task_from_github_issue(sqlite::Connection& conn, const GithubIssue& issue,
                                                     std::string_view repo, std::int64_t now, bool cloud);

CmdResult<std::vector<GithubIssue>> search_github_issues(AppState& state, std::string project_id, std::string query);
CmdResult<Task> import_github_issue(AppState& state, std::string project_id, std::int64_t number);
CmdResult<std::uint64_t> import_all_github_issues(AppState& state, std::string project_id);
CmdResult<Task> create_github_pr(AppState& state, std::string project_id, std::string task_id);
CmdResult<std::string> get_github_repo(AppState& state, std::string project_id);
// Trimmed; blank removes the setting, anything else must be owner/name.
CmdResult<void> set_github_repo(AppState& state, std::string project_id, std::string repo);
// The login gh is signed in as, for the page to say beside a GitHub connection whether gh can reach
// it; gh's refusal ("gh is not signed in — run `gh auth login`", a missing gh) when it cannot.
// Runs gh (a read kept for 300 seconds): call it from a job, never the dispatching thread.
CmdResult<std::string> github_viewer_login(AppState& state);

}  // namespace calvorine_lib::commands
