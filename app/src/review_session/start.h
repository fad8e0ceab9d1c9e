// Starting a Review Session: its own detached worktrees of the Changes, cut from the subject's
// change view and removed again when the start fails, the opening brief (with the reader's first
// action when given), the agent launched in the review-session manager with a token of its own and
// unable to change or commit what it reads, and the reuse of a live session named by `into`.
// Blocking (git, spawning): the interface runs it on the blocking pool. The registry and ledger are read under the state's locks one short call at a
// time; no lock is held across git or the spawn.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mcp/review_binding.h"
#include "state/state.h"
#include "lib/app.h"
#include "review_session/actions.h"
#include "review_session/ledger_ops.h"
#include "review_session/sessions.h"

namespace calvorine_lib::review_session {

inline constexpr std::string_view kNoBranchHere =
    "these Changes have no branch on this machine to review \u2014 a Review Session reads the branch in a worktree of "
    "its own, so it needs the machine with the repo";

// "review-worktrees/{name}" in the data directory.
Result<std::filesystem::path> worktrees_dir(const std::string& name);
// One detached checkout at the tip of each repository of the Changes that this machine has, in
// the order of the Changes; everything cut is removed again when one fails or none can be cut.
Result<std::vector<calvorine_machine::mcp::review::BoundRepo>> cut_worktrees(
    commands::AppState& state, const std::string& project_id, const calvorine_core::domain::ChangesSubject& subject,
    const Project& project, const BaseBranches& base_branches, const std::filesystem::path& folder);
// Unregisters each (name, checkout) from the project's repository of that name, then deletes the
// folder; problems are dropped.
void uncut_worktrees(const std::vector<std::string>& repo_paths,
                     const std::vector<std::pair<std::string, std::filesystem::path>>& pairs,
                     const std::filesystem::path& folder);

// What a Review Session's program may not write below, and what below it stays writable.
struct WriteFence {
  std::vector<std::string> denied;
  std::vector<std::string> writable;
};
// Denied: every checkout of the project, its shared git folder, and each of `task_ids`' worktrees
// of it, whether cut yet or not. Writable: the git records of each of the session's own worktrees,
// which live in that shared folder.
WriteFence review_fence(const std::vector<std::string>& repo_paths, const std::vector<std::string>& task_ids,
                        const std::vector<calvorine_machine::mcp::review::BoundRepo>& repos);

struct StartRequest {
  std::string project_id;
  calvorine_core::domain::ChangesSubject subject;
  std::optional<std::string> harness;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> config;
  std::optional<ReviewAction> action;
  std::optional<ContextClaim> claim;
  std::optional<std::string> into;
};

Result<ReviewSessionInfo> start(App& app, commands::AppState& state, const StartRequest& request);
// `start` on the blocking pool's worker, a body that dies answered as an interrupted start.
Result<ReviewSessionInfo> start_review_session(App& app, StartRequest request);

}  // namespace calvorine_lib::review_session
