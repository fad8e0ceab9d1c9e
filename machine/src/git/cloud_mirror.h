// A checkout's side of the cloud's git mirror: the remote "calvorine", pushing a branch to it,
// fetching a task branch back and moving the local branch only forward, forgetting retired
// branches and listing mirrored task branches. A minted token reaches git only through the
// environment of the one git run that needs it. Blocking; any thread; no shared state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/runner.h"

namespace calvorine_machine::git {

inline constexpr std::string_view kMirrorRemote = "calvorine";

// A repository's mirror URL and the short-lived token minted for it; held in memory only.
struct MirrorCredential {
  std::string url;
  std::string token;
};

// How fetching a task branch left the local branch.
struct MirrorFetched {
  enum class Kind { created, fast_forwarded, up_to_date };
  Kind kind = Kind::created;
  std::string from;  // the old tip, for fast_forwarded
  std::string head;  // the branch's tip now
};
std::string_view outcome_word(MirrorFetched::Kind kind);

// The options of a run that sends the credential as a bearer header to its URL alone, with every
// credential helper off for that URL; entries the program's own GIT_CONFIG_COUNT holds are kept.
GitOptions authorize_mirror(const MirrorCredential& credential, GitOptions options = {});

// Refuses a branch name from the cloud that git would not take as a branch or could read as an option.
Result<void> check_mirror_branch(const std::string& dir, const std::string& branch);

// Adds or points the remote at `url` (never one carrying a credential) and keeps it out of
// fetches of all remotes and their tags.
Result<void> ensure_mirror_remote(const std::string& dir, const std::string& url);
// A forced update of the mirror's `branch` from `source`; the local pre-push hook is not run.
Result<void> push_to_mirror(const std::string& dir, const MirrorCredential& credential, const std::string& source,
                            const std::string& branch);
// Fetches the mirror's `branch` into its remote-tracking ref, then creates or fast-forwards the
// local branch (never backwards, never in a checkout with uncommitted changes) and marks the
// fetched commit for review.
Result<MirrorFetched> fetch_from_mirror(const std::string& dir, const MirrorCredential& credential,
                                        const std::string& branch);
// Drops the local remote-tracking ref of a retired branch.
Result<void> forget_mirror_branch(const std::string& dir, const std::string& branch);
// The task branches the mirror remote holds here ("calvorine/…"); empty on any failure.
std::vector<std::string> mirrored_task_branches(const std::string& dir);

}  // namespace calvorine_machine::git
