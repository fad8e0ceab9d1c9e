/*
 * Moves branches between a repository and one mirror remote, which must exist before
 * push_to_mirror or fetch_from_mirror names it; ensure_mirror_remote sets it up. authorize_mirror
 * passes the credential to git through the environment for a single run. A fetch lands in the
 * tracking ref first, and only then is the local branch created or fast-forwarded, never merged or
 * rewound. A branch that was created or moved gets a mark through record_fetched, which keeps its
 * commits known as unread.
 */
#include "git/cloud_mirror.h"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "domain/project_config.h"
#include "git/cloud_marks.h"
#include "git/merge.h"
#include "git/worktree.h"
#include "util/text.h"

namespace calvorine_machine::git {

namespace {

std::string tracking_of(const std::string& branch) { return "refs/remotes/" + std::string(kMirrorRemote) + "/" + branch; }

// The inherited entry count, so that entries the program was started with stay in force.
unsigned long inherited_config_count() {
  // Git reads this many key and value pairs from numbered environment variables, counting from 0.
  const char* raw = std::getenv("GIT_CONFIG_COUNT");
  if (raw == nullptr) return 0;
  std::string_view text(raw);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  unsigned long n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text has to be a number: "2x" counts as 0, as does a value too large for the type.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  // Two more entries must still fit.
  if (n > std::numeric_limits<unsigned long>::max() - 2) return 0;
  return n;
}

// A labelled run: its trimmed output, or the label, " failed: " and git's own words.
Result<std::string> labelled(const std::string& dir, const std::vector<std::string>& args, const GitOptions& options,
                             const std::string& label) {
  auto ran = git_run(dir, args, options);
  // A run that gave no result keeps its own error; only a git that ran and failed gets the label.
  if (!ran) return std::unexpected(ran.error());
  if (ran->success()) return calvorine_core::util::trim(lossy_utf8(ran->out));
  return std::unexpected(
      StoreError::other(label + " failed: " + calvorine_core::util::trim(lossy_utf8(ran->err))));
}

}  // namespace

std::string_view outcome_word(MirrorFetched::Kind kind) {
  switch (kind) {
    case MirrorFetched::Kind::created:
      return "created";
    case MirrorFetched::Kind::fast_forwarded:
      return "fast_forwarded";
    case MirrorFetched::Kind::up_to_date:
      return "up_to_date";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new kind has no word.
  return "created";
}

// Adds two settings behind the inherited ones: with 3 already there, the new pairs are numbered 3
// and 4 and the count becomes 5. Starting at 0 instead would overwrite the inherited pairs.
GitOptions authorize_mirror(const MirrorCredential& credential, GitOptions options) {
  const unsigned long n = inherited_config_count();
  options.network = true;
  // A hook would inherit this environment, and the token with it.
  options.hooks = false;
  options.env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(n), "http." + credential.url + ".extraHeader");
  // Sent as a header taken from the environment, so the token appears neither in the command's
  // arguments nor in a config file.
  options.env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(n), "Authorization: Bearer " + credential.token);
  // An empty helper switches every credential helper off for this URL: none stores or offers a password.
  options.env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(n + 1), "credential." + credential.url + ".helper");
  options.env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(n + 1), "");
  options.env.emplace_back("GIT_CONFIG_COUNT", std::to_string(n + 2));
  // Makes git fail on a refused credential instead of waiting at a terminal for a password.
  options.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  return options;
}

Result<void> check_mirror_branch(const std::string& dir, const std::string& branch) {
  if (branch.empty() || option_like(branch)) {
    return std::unexpected(StoreError::other("`" + branch + "` is not a branch name: it would read as an option"));
  }
  // git's own rule, asked of the full ref so the name can never be read as one of its options.
  auto ran = git_run(dir, {"check-ref-format", "refs/heads/" + branch});
  // Both checks must agree; a git that could not be run ends in the same refusal.
  if (ran && ran->success() && valid_ref_name(branch)) return {};
  return std::unexpected(StoreError::other("`" + branch + "` is not a branch name git accepts"));
}

Result<void> ensure_mirror_remote(const std::string& dir, const std::string& url) {
  const std::string given = calvorine_core::util::trim(url);
  // A credential is recognised by the stripped URL differing from the trimmed one.
  if (calvorine_core::domain::remote_without_credentials(url) != given) {
    return std::unexpected(StoreError::other("a mirror URL with a credential in it is never written into a checkout"));
  }
  if (option_like(given) || given.empty()) {
    return std::unexpected(StoreError::other("`" + given + "` is not a mirror URL"));
  }
  const std::string remote(kMirrorRemote);
  auto current = git_with(dir, {"remote", "get-url", remote}, {});
  // Adds the remote or corrects its URL as needed, so calling this again with the same URL changes
  // nothing.
  if (current && !current->empty()) {
    if (*current != given) CV_TRY_VOID(git_with(dir, {"remote", "set-url", remote, given}, {}));
  } else {
    CV_TRY_VOID(git_with(dir, {"remote", "add", remote, given}, {}));
  }
  // Keeps the remote out of "git fetch --all", which would run without the credential.
  CV_TRY_VOID(git_with(dir, {"config", "remote." + remote + ".skipFetchAll", "true"}, {}));
  // Stops git from bringing in tags along with fetched commits.
  CV_TRY_VOID(git_with(dir, {"config", "remote." + remote + ".tagOpt", "--no-tags"}, {}));
  return {};
}

Result<void> push_to_mirror(const std::string& dir, const MirrorCredential& credential, const std::string& source,
                            const std::string& branch) {
  CV_TRY_VOID(plain_word(source));
  CV_TRY_VOID(check_mirror_branch(dir, branch));
  // The "+" lets the push replace a mirror branch that has gone another way: source HEAD and
  // branch "calvorine/voq-12" give "+HEAD:refs/heads/calvorine/voq-12". --no-verify skips the
  // pre-push hook.
  CV_TRY_VOID(labelled(dir, {"push", "--quiet", "--no-verify", std::string(kMirrorRemote), "+" + source + ":refs/heads/" + branch},
                  authorize_mirror(credential), "pushing " + source + " to the mirror"));
  return {};
}

Result<MirrorFetched> fetch_from_mirror(const std::string& dir, const MirrorCredential& credential,
                                        const std::string& branch) {
  CV_TRY_VOID(check_mirror_branch(dir, branch));
  const std::string tracking = tracking_of(branch);
  const std::string local = "refs/heads/" + branch;
  // The "+" applies to the tracking ref alone, so it follows the mirror even after a rewrite
  // there; the local branch is not touched by this step.
  CV_TRY_VOID(labelled(dir, {"fetch", "--quiet", "--no-tags", std::string(kMirrorRemote), "+refs/heads/" + branch + ":" + tracking},
                  authorize_mirror(credential), "fetching " + branch + " from the mirror"));
  // Hooks off for every run here: once the checkout has moved onto fetched commits, a hooks folder
  // inside the tree holds what those commits brought, and nobody has read them yet.
  GitOptions unhooked;
  unhooked.hooks = false;
  const std::string fetched = CV_TRY(git_with(dir, {"rev-parse", tracking}, unhooked));
  auto current = git_with(dir, {"rev-parse", "--verify", "--quiet", local}, unhooked);
  if (!current || current->empty()) {
    // The empty old value makes git refuse should the branch have appeared meanwhile.
    CV_TRY_VOID(git_with(dir, {"update-ref", local, fetched, ""}, unhooked));
    CV_TRY_VOID(record_fetched(dir, branch, fetched));
    return MirrorFetched{MirrorFetched::Kind::created, {}, fetched};
  }
  // Nothing moved, so no mark is set; one left by an earlier fetch stays until it is acknowledged.
  if (*current == fetched) return MirrorFetched{MirrorFetched::Kind::up_to_date, {}, fetched};
  const std::string copy = std::string(kMirrorRemote) + "/" + branch;
  // Only a branch whose tip is contained in the fetched commit may move. One that is merely ahead
  // of the mirror is refused too, as moving it would drop its commits.
  if (!is_ancestor(dir, *current, fetched)) {
    return std::unexpected(StoreError::other(branch + " here has commits the mirror's copy does not, so it was left as it is. "
                                             "The mirror's copy is at " + copy + "."));
  }
  // A branch that is checked out has to move through a merge in that checkout, so that index and
  // files move with it; changing the ref alone would make the new commits look like reverted
  // edits.
  if (const auto checkout = worktree_for_branch(dir, branch)) {
    // Asked with hooks off too: a status writes the index, which runs a hook of its own.
    const auto status = git_with(*checkout, {"status", "--porcelain"}, unhooked);
    // Untracked files count as changes as well, and a status that fails is treated like a checkout
    // with changes.
    if (!status || !status->empty()) {
      return std::unexpected(StoreError::other(branch + " is checked out at " + *checkout +
                                               " with uncommitted changes, so it was not moved. The mirror's copy is at " +
                                               copy + "."));
    }
    // Git refuses this if the branch has gained commits of its own since the ancestor check.
    CV_TRY_VOID(git_with(*checkout, {"merge", "--ff-only", "--quiet", tracking}, unhooked));
  } else {
    // No checkout shows the branch, so moving its ref is enough.
    CV_TRY_VOID(fast_forward_ref(dir, branch, tracking));
  }
  CV_TRY_VOID(record_fetched(dir, branch, fetched));
  // Hands back the old tip with the new one, the two ends of what was fetched.
  return MirrorFetched{MirrorFetched::Kind::fast_forwarded, *current, fetched};
}

Result<void> forget_mirror_branch(const std::string& dir, const std::string& branch) {
  CV_TRY_VOID(check_mirror_branch(dir, branch));
  // Only the tracking ref goes; the local branch and its unread mark stay.
  CV_TRY_VOID(git_with(dir, {"update-ref", "-d", tracking_of(branch)}, {}));
  return {};
}

std::vector<std::string> mirrored_task_branches(const std::string& dir) {
  // The remote's name stands twice: first as the tracking folder, then as the leading part of the
  // branch name, so branches without that lead are not listed. For a remote "m", strip=3 turns
  // "refs/remotes/m/m/voq-12" into "m/voq-12".
  const std::string ns = "refs/remotes/" + std::string(kMirrorRemote) + "/" + std::string(kMirrorRemote) + "/";
  auto out = git_with(dir, {"for-each-ref", "--format=%(refname:strip=3)", ns}, {});
  std::vector<std::string> names;
  // A failed listing looks the same to the caller as no mirrored branches.
  if (!out) return names;
  std::string_view rest = *out;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) names.emplace_back(line);
  }
  return names;
}

}  // namespace calvorine_machine::git
