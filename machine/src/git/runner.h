// The one way this program runs git: the git program with "-C <dir>" and argument words, standard
// input the empty device, output captured, every run bounded in time; the check that keeps caller
// text from reading as an option; and the small repository and ref queries built on it. No shared
// state; any thread (each call blocks until git exits).
//
// The room `machine/src/git` as a whole owns all git work through one runner: repository queries,
// worktrees and submodules, branch-name templates, initialisation, commit, discard and snapshot,
// status, clean-up and sweeps, remotes and bounded fetches, freshness, merge blocks, merge and the
// record of merges under way (settled after a crash), undo, rebase, history, diffs, line counts,
// facets and the impact and contract delta of a range through one memo per view, the code index's
// views of a revision with their caches (overview, flow traces, caller walks, source windows,
// `git/index_views.h`), the process description of a repository tool (`git/repository_command.h`);
// no other code starts git.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/names.h"
#include "process/spawn.h"
#include "store/error.h"
#include "util/ref_name.h"

namespace calvorine_machine::git {

using calvorine_core::store::Result;
using calvorine_core::store::StoreError;

// How long a git run may take before it is ended with its process group: local work is never this
// slow; a remote that stalls is cut here unless the caller bounds it tighter.
inline constexpr std::chrono::milliseconds kGitTimeLimit = std::chrono::hours(1);

// What one run's output may bring into memory; a run that prints more fails, and saying so is all
// it answers. Output of any size goes through `git_stream`.
inline constexpr std::size_t kMaxGitOutput = 256 * 1024 * 1024;

// What one run adds to the plain form.
struct GitOptions {
  std::optional<std::string> index_file;                  // GIT_INDEX_FILE for this child alone
  std::vector<std::pair<std::string, std::string>> env;   // more variables for this child
  std::vector<std::string> unset;                         // variables this child does not see
  std::chrono::milliseconds timeout = kGitTimeLimit;
  bool network = false;  // talks to a remote: never asks for credentials on a terminal
  // false: runs no hook at all, for work on commits nobody has read (a cloud branch may bring a
  // core.hooksPath folder of its own).
  bool hooks = true;
  std::optional<std::string> input;  // written to the child's standard input (a pipe), then closed
};

// git -C `dir` `args`… (never starting a file system monitor a configuration names): the standard output decoded (ill-formed UTF-8 replaced) and trimmed.
// `StoreError::Io` when git cannot start; "git {words} failed: {stderr}" when it ends otherwise than
// with status 0 (a run cut at its time limit says so after the words).
Result<std::string> git_indexed(const std::string& dir, const std::vector<std::string>& args,
                                const std::optional<std::string>& index_file = std::nullopt);
Result<std::string> git_with(const std::string& dir, const std::vector<std::string>& args, const GitOptions& options);
// The run itself, however it ended: exit status, both streams as printed; an error only when git
// cannot start or prints more than kMaxGitOutput. For callers that read git's own words on failure.
Result<calvorine_core::process::Output> git_run(const std::string& dir, const std::vector<std::string>& args,
                                                const GitOptions& options = {});
// The same run, its standard output as git printed it (file contents, NUL-separated lists).
Result<std::string> git_raw(const std::string& dir, const std::vector<std::string>& args,
                            const GitOptions& options = {});

// The same run, its standard output handed to `chunk` piece by piece as git prints it, so output of
// any size never sits whole in memory; what git prints on its error stream is dropped. True when git
// exited with status 0 within the time limit.
Result<bool> git_stream(const std::string& dir, const std::vector<std::string>& args,
                        const std::function<void(std::string_view)>& chunk, const GitOptions& options = {});

// Caller text (a revision, a range, a branch or remote name) that git could read as an option is
// refused here, before any run: "--output=…" writes files and "--upload-pack=…" runs programs.
bool option_like(std::string_view text);
// Nothing for a usable word; else the refusal "`{text}` is not a {what}: it would read as an option".
Result<void> plain_word(std::string_view text, std::string_view what = "revision");

// The full commit id `revision` names; none on any failure.
std::optional<std::string> rev_parse(const std::string& dir, const std::string& revision);
// The object id each name resolves to (as `rev-parse --verify` reads it), none for a name that does
// not resolve, all from one git run. None at all when the run fails or a name could read as an
// option or holds white space or a control character (one name a line on git's input).
std::optional<std::vector<std::optional<std::string>>> resolve_names(const std::string& dir,
                                                                     const std::vector<std::string>& names);
// `name` itself when it names a commit, else "origin/<name>" when that does; none otherwise.
std::optional<std::string> resolve_rev(const std::string& dir, const std::string& name);
bool ref_exists(const std::string& dir, const std::string& name);
bool has_commits(const std::string& dir);
bool is_repo(const std::string& dir);
// Whether `path` is tracked in the checkout's index.
bool path_exists(const std::string& dir, const std::string& path);
// The top folder of the repository holding `path` (or its nearest existing ancestor); none outside one.
std::optional<std::string> enclosing_repo(const std::filesystem::path& path);
// The checked-out branch's short name; none on a detached HEAD.
std::optional<std::string> current_branch(const std::string& dir);
// origin's HEAD branch, else the checked-out branch, else "main". Never fails.
std::string default_branch(const std::string& dir);
std::optional<std::string> branch_head(const std::string& dir);
std::optional<std::string> short_head(const std::string& dir);
// "refs/heads/<branch>" when that local branch names a commit; none otherwise (tags included).
std::optional<std::string> local_branch(const std::string& dir, const std::string& branch);
std::optional<std::string> origin_url(const std::string& dir);
// (remote, merge ref) the branch tracks, when both are configured.
std::optional<std::pair<std::string, std::string>> tracked_ref(const std::string& dir, const std::string& branch);
// The upstream's short name (origin/main); none without one.
std::optional<std::string> upstream_of(const std::string& dir, const std::string& branch);

// Whether `name` is acceptable as a branch name (checked without git).
using calvorine_core::util::valid_ref_name;

}  // namespace calvorine_machine::git
