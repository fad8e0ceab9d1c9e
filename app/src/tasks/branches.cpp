/*
 * Picks, checks and changes the git branches a task works on, across the repositories of its
 * project. The task commands first copy project, task and configured bases out of the stores, then
 * run git on those copies without the state's lock, so the facts can be slightly old by then. The
 * two setters append their event last, after any checkouts have been recut or moved, so a git
 * failure leaves the recorded choice as it was. A base is chosen by falling from the task's own
 * name to the project's setting and then to the repository's default branch.
 */
#include "tasks/branches.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "project_commands/registry_provision.h"
#include "tasks/branch.h"
#include "project_commands/projects.h"
#include "refusal_texts/texts_links.h"
#include "domain/payloads/task_fields.h"
#include "git/cleanup.h"
#include "git/names.h"
#include "git/runner.h"
#include "git/worktree.h"
#include "json/record.h"
#include "lib/process.h"
#include "project/move_onto_base.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "registry/projects.h"
#include "state/workspace_servers.h"
#include "data_dir/data_paths.h"
#include "util/text.h"

namespace calvorine_core::json {
using namespace calvorine_lib::commands;
// The quoted names are the JSON keys, so renaming a C++ member leaves the JSON alone while
// changing a string here changes it. These specialisations must be declared before anything uses
// them, which is why they stand ahead of the commands' namespace.
template <>
constexpr auto record<BasePullOutcome> = record_def(
    "BasePullOutcome", field("repo", &BasePullOutcome::repo), field("baseBranch", &BasePullOutcome::base_branch),
    field("pulled", &BasePullOutcome::pulled), field("block", &BasePullOutcome::block),
    field("error", &BasePullOutcome::error));
template <>
constexpr auto record<BehindBaseRepo> = record_def(
    "BehindBaseRepo", field("repo", &BehindBaseRepo::repo), field("baseBranch", &BehindBaseRepo::base_branch),
    field("upstream", &BehindBaseRepo::upstream), field("behind", &BehindBaseRepo::behind),
    field("ahead", &BehindBaseRepo::ahead), field("block", &BehindBaseRepo::block));
template <>
constexpr auto record<BehindBaseReport> = record_def(
    "BehindBaseReport", field("repos", &BehindBaseReport::repos), field("behind", &BehindBaseReport::behind),
    field("pullable", &BehindBaseReport::pullable), field("checked", &BehindBaseReport::checked),
    field("fetchedAt", &BehindBaseReport::fetched_at));
template <>
constexpr auto record<StaleBaseReport> = record_def(
    "StaleBaseReport", field("baseBranch", &StaleBaseReport::base_branch), field("reason", &StaleBaseReport::reason),
    field("fallback", &StaleBaseReport::fallback), field("behind", &StaleBaseReport::behind),
    field("repos", &StaleBaseReport::repos));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(BasePullOutcome)
CALVORINE_JSON_RECORD_IMPL(BehindBaseRepo)
CALVORINE_JSON_RECORD_IMPL(BehindBaseReport)
CALVORINE_JSON_RECORD_IMPL(StaleBaseReport)

namespace {

namespace fs = std::filesystem;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using store::registry::Project;
using calvorine_machine::git::worktree_name;

// Limit for a git call that names none of its own.
constexpr auto kGitTimeout = std::chrono::seconds(120);
// Much shorter than the general limit, because the freshness check and the pull both wait for the
// fetch to end.
constexpr auto kFetchLimit = std::chrono::seconds(8);

// ---- git --------------------------------------------------------------------------------------

struct Git {
  // False for a git that could not start, one that ran out of time and one that exited with an
  // error alike; err tells them apart.
  bool ok = false;
  std::string out;  // trimmed
  std::string err;  // trimmed, or why git could not run
};

// Git ends its output with a newline, which would otherwise become part of a branch name or path.
// Text of blanks alone gives the empty string.
std::string trimmed(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// git in `dir`, never asking for credentials on a terminal.
Git git(const std::string& dir, const std::vector<std::string>& args,
        std::chrono::milliseconds timeout = kGitTimeout) {
  // Folds each kind of failure into the one Git shape, so callers test ok and need not handle a
  // separate error. A timeout is looked at before the exit status, so it has its own message.
  calvorine_machine::git::GitOptions options;
  options.network = true;
  options.timeout = timeout;
  auto run = calvorine_machine::git::git_run(dir, args, options);
  if (!run) return {false, {}, run.error().display()};
  if (run->timed_out) return {false, {}, "timed out"};
  return {run->success(), trimmed(run->out), trimmed(run->err)};
}

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// For git calls whose failure the user should see: the error carries the arguments and git's own
// message. The plain form above suits questions where failure simply means no.
CmdResult<std::string> git_checked(const std::string& dir, const std::vector<std::string>& args) {
  Git g = git(dir, args);
  if (!g.ok) return std::unexpected(StoreError::other(texts::git_failed(joined(args), g.err)));
  return g.out;
}

bool has_commits(const std::string& repo) {
  // In a new repository HEAD names a branch that has no commit yet, so asking for its commit
  // fails. Such a repository has nothing to compare or to cut a checkout from.
  return git(repo, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"}).ok;
}

// Whatever git can resolve to a commit passes, so a tag or a commit id counts as well as a branch.
// The local name is tried first, then the one under origin.
bool ref_exists(const std::string& repo, const std::string& name) {
  if (name.empty() || name.front() == '-') return false;
  // A branch this clone knows only as origin's still exists: checkouts are cut from it after a fetch.
  for (const std::string& candidate : {name, "origin/" + name}) {
    if (git(repo, {"rev-parse", "--verify", "--quiet", "--end-of-options", candidate + "^{commit}"}).ok) return true;
  }
  return false;
}

// Prefers the branch that origin calls its default: "origin/main" loses its first 7 characters and
// gives "main". Failing that it takes the branch checked out in the repository, and with a
// detached HEAD, where symbolic-ref fails too, it answers "main" without checking that it exists.
std::string default_branch(const std::string& repo) {
  if (Git g = git(repo, {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"}); g.ok && !g.out.empty()) {
    return g.out.starts_with("origin/") ? g.out.substr(7) : g.out;
  }
  if (Git g = git(repo, {"symbolic-ref", "--quiet", "--short", "HEAD"}); g.ok && !g.out.empty()) return g.out;
  return "main";
}

// A name that git could read as an option never reaches it.
bool plain_name(const std::string& name) { return !name.empty() && name.front() != '-'; }

// Gives the short name of the tracked branch, such as "origin/main" for "main". Git fails for a
// branch that tracks nothing, and that reads as none.
std::optional<std::string> upstream_of(const std::string& repo, const std::string& branch) {
  // This form of rev-parse echoes "--end-of-options", so the name is checked instead.
  if (!plain_name(branch)) return std::nullopt;
  Git g = git(repo, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", branch + "@{upstream}"});
  if (!g.ok || g.out.empty()) return std::nullopt;
  return g.out;
}

// (ahead, behind) of `branch` against `other`.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ahead_behind(const std::string& repo, const std::string& branch,
                                                                    const std::string& other) {
  // The three dots count the commits found on one side only, left then right: an output of 2, a
  // tab and 5 means `branch` has 2 commits of its own and lacks 5 of `other`.
  Git g = git(repo, {"rev-list", "--left-right", "--count", "--end-of-options", branch + "..." + other});
  if (!g.ok) return std::nullopt;
  const auto tab = g.out.find_first_of("\t ");
  if (tab == std::string::npos) return std::nullopt;
  // stoull throws on text that is not a number or does not fit; the caller then sees no counts
  // instead of an exception.
  try {
    return std::pair{std::stoull(g.out.substr(0, tab)), std::stoull(g.out.substr(tab + 1))};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The checkout (the repository itself or one of its worktrees) that has `branch` checked out.
std::optional<std::string> branch_checkout(const std::string& repo, const std::string& branch) {
  // In the porcelain listing a checkout's "worktree" line comes before its "branch" line, so the
  // path last seen belongs to the branch being matched. The whole line is compared, so "main" does
  // not match a checkout of "main-2".
  Git g = git(repo, {"worktree", "list", "--porcelain"});
  if (!g.ok) return std::nullopt;
  std::string current;
  std::size_t at = 0;
  while (at <= g.out.size()) {
    // A last line without a newline ends at the end of the text; `at` then moves past the size and
    // the loop stops.
    const auto end = std::min(g.out.find('\n', at), g.out.size());
    const std::string line = g.out.substr(at, end - at);
    if (line.starts_with("worktree ")) current = line.substr(9);
    if (line == "branch refs/heads/" + branch) return current;
    at = end + 1;
  }
  return std::nullopt;
}

bool has_uncommitted(const std::string& checkout) {
  // Untracked files count as well, since git status lists them unless configured not to.
  Git g = git(checkout, {"status", "--porcelain"});
  return g.ok && !g.out.empty();
}

std::optional<std::int64_t> mtime_ms(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  // The file clock may count from another epoch, so the time is converted to the system clock
  // before it is given as milliseconds.
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

// Takes the newer FETCH_HEAD time of the checkout's own git folder and the shared one, which
// differ when the path is a linked worktree. None means that neither place has the file.
std::optional<std::int64_t> last_fetch_at(const std::string& repo) {
  Git g = git(repo, {"rev-parse", "--git-dir", "--git-common-dir"});
  if (!g.ok) return std::nullopt;
  std::optional<std::int64_t> latest;
  std::size_t at = 0;
  while (at < g.out.size()) {
    const auto end = std::min(g.out.find('\n', at), g.out.size());
    fs::path dir = g.out.substr(at, end - at);
    // Git answers relative to the folder it ran in, often just ".git", so the path is joined to
    // the repository and not read from this process's working folder.
    if (dir.is_relative()) dir = fs::path(repo) / dir;
    if (auto t = mtime_ms(dir / "FETCH_HEAD"); t && (!latest || *t > *latest)) latest = t;
    at = end + 1;
  }
  return latest;
}

// Every remote of each repository at once; a fetch still going at the limit is ended.
void fetch_all_within(const std::vector<std::string>& repos) {
  // One thread per repository, so three slow remotes cost about 8 seconds and not 24. The results
  // are dropped on purpose of the comparison that follows: it uses whatever remote branches the
  // clone has. Each thread copies its path and is joined before the function returns.
  std::vector<std::thread> threads;
  threads.reserve(repos.size());
  for (const auto& repo : repos) {
    threads.emplace_back([repo] { git(repo, {"fetch", "--all", "--quiet"}, kFetchLimit); });
  }
  for (auto& t : threads) t.join();
}

// ---- what the commands read under the lock ---------------------------------------------------

// The project, the task and each repository's configured base, read before git runs.
struct Facts {
  Project project;
  Task task;
  // Keyed by repository path; an entry without a value means that the project sets no base there.
  std::map<std::string, std::optional<std::string>> configured_base;
};

// Three passes one after the other, none inside another: the project from the registry, the task
// from the ledger, then the base setting of each repository the first pass found.
CmdResult<Facts> read_facts(AppState& state, const std::string& project_id, const std::string& task_id) {
  Facts f;
  f.project = CV_TRY(state.with_registry([&](store::Registry& reg) -> CmdResult<Project> {
    Project p = CV_TRY(store::registry::get_project(reg, project_id));
    return p;
  }));
  f.task = CV_TRY(with_project_ledger(state, project_id,
                                      [&](sqlite::Connection& c) { return events::get_task(c, task_id); }));
  CV_TRY_VOID(state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    for (const auto& repo : f.project.repo_paths) {
      f.configured_base[repo] = CV_TRY(store::registry::get_repo_base_branch(reg, project_id, repo));
    }
    return {};
  }));
  return f;
}

// The task's base is passed apart from the facts so that callers can ask what would be chosen with
// another name, or with none, while the recorded one stays in `f`.
std::string resolve_base(const Facts& f, const std::optional<std::string>& own_base, const std::string& repo) {
  const auto it = f.configured_base.find(repo);
  return pick_base_branch(f.task.id, own_base, it == f.configured_base.end() ? std::nullopt : it->second, repo);
}

// Fetches first and then compares each local base with its upstream. A repository without commits,
// without an upstream or not behind adds no entry, and with no entries at all the answer is none.
std::optional<BehindBaseReport> base_freshness(const Facts& f) {
  std::vector<std::string> kept;
  for (const auto& repo : f.project.repo_paths) {
    if (has_commits(repo)) kept.push_back(repo);
  }
  fetch_all_within(kept);
  BehindBaseReport report;
  report.checked = kept.size();
  bool all_fetched = true;
  std::optional<std::int64_t> earliest;
  for (const auto& repo : kept) {
    const auto fetched = last_fetch_at(repo);
    if (!fetched) all_fetched = false;
    if (fetched && (!earliest || *fetched < *earliest)) earliest = fetched;
    const std::string base = resolve_base(f, f.task.base_branch, repo);
    const auto upstream = upstream_of(repo, base);
    if (!upstream) continue;
    const auto counts = ahead_behind(repo, base, *upstream);
    if (!counts || counts->second == 0) continue;
    BehindBaseRepo entry{worktree_name(repo), base, *upstream, counts->second, counts->first, std::nullopt};
    // Own commits on the base rule out a fast-forward, so that is tested first; uncommitted work
    // matters only if some checkout has the base checked out.
    if (counts->first > 0) {
      entry.block = PullBlock::Diverged;
    } else if (auto checkout = branch_checkout(repo, base); checkout && has_uncommitted(*checkout)) {
      entry.block = PullBlock::Uncommitted;
    }
    // The worst repository gives the figure for the whole report, and blocked ones count towards
    // it. With one repository 3 behind and a diverged one 5 behind, behind is 5 and pullable is 1.
    report.behind = std::max(report.behind, entry.behind);
    if (!entry.block) ++report.pullable;
    report.repos.push_back(std::move(entry));
  }
  if (report.repos.empty()) return std::nullopt;
  // The oldest of the fetch times is given, so the report does not look fresher than its stalest
  // part; one repository without a time leaves it out altogether.
  report.fetched_at = all_fetched ? earliest : std::nullopt;
  return report;
}

// Moves one base forward to its upstream by fast-forward only. A blocked entry is handed back
// untouched, and `pulled` stays 0 unless the move worked.
BasePullOutcome pull_base_in(const std::vector<std::string>& repos, const BehindBaseRepo& entry) {
  BasePullOutcome out{entry.repo, entry.base_branch, 0, entry.block, std::nullopt};
  if (entry.block) return out;
  // The entry carries the checkout folder's name, not a path, so the repository is found again by
  // deriving that name from each path.
  const auto repo =
      std::find_if(repos.begin(), repos.end(), [&](const auto& r) { return worktree_name(r) == entry.repo; });
  if (repo == repos.end()) {
    out.error = texts::no_longer_in_project(entry.repo);
    return out;
  }
  CmdResult<std::string> moved;
  // Git refuses to fetch into a branch that is checked out, so there the merge runs inside that
  // checkout and updates its files too. Otherwise a fetch from the repository itself moves the
  // branch alone; with no "+" before the refspec, git rejects anything but a fast-forward.
  if (auto checkout = branch_checkout(*repo, entry.base_branch)) {
    moved = git_checked(*checkout, {"merge", "--ff-only", "--quiet", entry.upstream});
  } else {
    moved = git_checked(*repo, {"fetch", "--quiet", ".", entry.upstream + ":refs/heads/" + entry.base_branch});
  }
  if (!moved) {
    out.error = moved.error().display();
    return out;
  }
  // The count measured when the entry was made, not counted again after the move.
  out.pulled = entry.behind;
  return out;
}

// Reports a base only when it is of no further use in the whole project: each repository either
// lacks it or has it fully contained in the fallback. One repository where it still matters ends
// the check with none.
std::optional<StaleBaseReport> stale_base_report(const Facts& f) {
  if (!f.task.base_branch) return std::nullopt;
  const std::string& base = *f.task.base_branch;
  StaleBaseReport report;
  report.base_branch = base;
  bool first = true;
  for (const auto& repo : f.project.repo_paths) {
    // Resolved without the task's own base, so this is the branch the task would get if that
    // choice were cleared. The report names the first repository's fallback, though others may
    // differ.
    const std::string fallback = resolve_base(f, std::nullopt, repo);
    if (first) report.fallback = fallback;
    first = false;
    // A stored name that git would read as an option counts as missing; it never reaches git.
    if (base.starts_with("-") || !ref_exists(repo, base)) {
      report.repos.push_back(worktree_name(repo));
      continue;
    }
    const bool ancestor = git(repo, {"merge-base", "--is-ancestor", base, fallback}).ok;
    const auto counts = ahead_behind(repo, base, fallback);
    // Contained and 4 commits behind counts as merged. Contained and 0 behind means both point at
    // the same commit, as with a branch just created, and that is not stale.
    if (!ancestor || !counts || counts->second == 0) return std::nullopt;
    report.repos.push_back(worktree_name(repo));
    // One merged repository sets the reason for the whole report; it keeps its initial value when
    // the branch was missing everywhere.
    report.reason = StaleReason::Merged;
    report.behind = std::max(report.behind, counts->second);
  }
  if (report.repos.empty()) return std::nullopt;
  return report;
}

bool session_running(const Task& task) {
  // Either sign is enough: the flag on the stored session, or a live session known to the
  // services. That lookup can be unset, so it is tested before the call.
  if (task.session && task.session->running) return true;
  const auto s = services();
  return s.live_session && s.live_session(task.id).has_value();
}

std::optional<std::string> trimmed_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string t = trimmed(*name);
  if (t.empty()) return std::nullopt;
  return t;
}

// Removes the task's checkouts (keeping the old branch) and makes its workspace again, each
// repository on `branch` from its base, each new checkout provisioned as the repository asks.
CmdResult<void> recut_worktrees(AppState& state, const std::string& project_id, const Facts& f,
                                const fs::path& workspace, const std::string& old_branch, const std::string& branch) {
  // Removing a checkout with work in it would lose that work: refuse before touching anything.
  for (const auto& repo : f.project.repo_paths) {
    // This loop covers all repositories before the next step removes anything, so changes in the
    // last one also keep the first one's checkout in place.
    const fs::path wt = workspace / worktree_name(repo);
    std::error_code ec;
    if (fs::exists(wt / ".git", ec) && has_uncommitted(wt.string())) {
      return std::unexpected(StoreError::other(texts::worktree_has_changes(wt.string())));
    }
  }
  (void)stop_language_servers_under(workspace);
  // Cleanup problems are logged and do not stop the recut.
  for (const auto& warning : calvorine_machine::git::cleanup_workspace(f.project.repo_paths, workspace,
                                                                              old_branch, false)) {
    std::cerr << "cleanup warning (task " << f.task.id << "): " << warning << "\n";
  }
  // Cleanup may have taken the workspace folder with it, so it is made sure of before checkouts
  // are added.
  CV_TRY_VOID(calvorine_core::store::paths::ensure_dir(workspace));
  for (const auto& repo : f.project.repo_paths) {
    if (!has_commits(repo)) return std::unexpected(StoreError::other(texts::repo_without_commits(repo)));
    const fs::path wt = workspace / worktree_name(repo);
    CV_TRY_VOID(add_task_worktree(repo, wt, branch, resolve_base(f, f.task.base_branch, repo)));
    // Gives no result to check, so a provisioning problem does not fail the branch change.
    checks::provision_best_effort(state, project_id, repo, wt.string());
  }
  return {};
}

// Every repository's branch onto the new base, or none: the moved ones go back on a failure.
CmdResult<void> move_worktrees_onto_base(const Facts& f, const fs::path& workspace,
                                         const std::optional<std::string>& new_base) {
  // The two callbacks name the old and the new base per repository, since either can fall back
  // differently in each. A new base of none resolves to the project's setting or the default
  // branch.
  return calvorine_machine::project::move_worktrees_onto_base(
      f.project.repo_paths, workspace, new_base,
      [&](const std::string& repo) -> CmdResult<std::string> { return resolve_base(f, f.task.base_branch, repo); },
      [&](const std::string& repo) -> CmdResult<std::string> { return resolve_base(f, new_base, repo); });
}

}  // namespace

CmdResult<void> check_branch_name(const std::string& name) {
  // HEAD names the checkout, never a branch; hidden characters would show another name than the
  // one stored.
  if (!calvorine_machine::git::valid_ref_name(name) || name == "HEAD" || calvorine_core::util::has_hidden_char(name)) {
    return std::unexpected(StoreError::other(texts::not_a_branch_name(name)));
  }
  return {};
}

CmdResult<std::optional<std::string>> checked_branch_name(const std::optional<std::string>& name) {
  // Blank means no choice and is not an error; only a name with text has to pass the check.
  std::optional<std::string> t = trimmed_name(name);
  if (t) CV_TRY_VOID(check_branch_name(*t));
  return t;
}

// For callers that already hold the registry connection: it takes no lock itself, unlike
// resolve_base_branch, which enters the registry on its own.
CmdResult<std::string> resolve_base_branch_in(sqlite::Connection& registry, const Task& task,
                                              const std::string& repo_path, const std::string& project_id) {
  const auto configured = CV_TRY(store::registry::get_repo_base_branch(registry, project_id, repo_path));
  return pick_base_branch(task.id, task.base_branch, configured, repo_path);
}

namespace {

// A name that no longer resolves is passed over and not treated as an error: with an own base that
// is gone and a setting of "develop" that exists, the answer is "develop". `tell` decides only
// whether the skipped names are written to stderr, not which branch is picked.
std::string pick_base(const std::string& task_id, const std::optional<std::string>& own_base,
                      const std::optional<std::string>& configured, const std::string& repo, bool tell) {
  if (own_base) {
    if (ref_exists(repo, *own_base)) return *own_base;
    if (tell) {
      std::cerr << "base branch: task " << task_id << " names `" << *own_base << "`, which does not exist in " << repo
                << " \u2014 falling back\n";
    }
  }
  if (configured) {
    if (ref_exists(repo, *configured)) return *configured;
    if (tell) {
      std::cerr << "base branch: project setting names `" << *configured << "`, which does not exist in " << repo
                << " \u2014 falling back\n";
    }
  }
  return default_branch(repo);
}

}  // namespace

std::string pick_base_branch(const std::string& task_id, const std::optional<std::string>& own_base,
                             const std::optional<std::string>& configured, const std::string& repo) {
  return pick_base(task_id, own_base, configured, repo, true);
}

std::string pick_base_branch_untold(const std::string& task_id, const std::optional<std::string>& own_base,
                                    const std::optional<std::string>& configured, const std::string& repo) {
  return pick_base(task_id, own_base, configured, repo, false);
}

CmdResult<void> add_task_worktree(const std::string& repo, const fs::path& worktree, const std::string& branch,
                                  const std::string& base) {
  if (!plain_name(base)) return std::unexpected(StoreError::other(texts::not_a_branch_name(base)));
  // The one way checkouts are cut: the workspace's folder for this repository, with its submodules.
  if (worktree.filename() != worktree_name(repo)) {
    return std::unexpected(StoreError::other("the checkout " + worktree.string() + " is not where " + repo +
                                             " belongs in its workspace"));
  }
  // Receives the workspace folder and not the checkout's path, hence the comparison above: a path
  // with another last part would not be where the checkout is made.
  CV_TRY(calvorine_machine::git::add_worktree(repo, worktree.parent_path(), branch, base));
  return {};
}

CmdResult<std::string> resolve_base_branch(const Task& task, const std::string& repo_path, AppState& state,
                                           const std::string& project_id) {
  // Only the parts that resolve_base reads are filled in: the task and this repository's setting.
  // The project stays empty.
  Facts f;
  f.task = task;
  f.configured_base[repo_path] = CV_TRY(state.with_registry([&](store::Registry& reg) {
    return store::registry::get_repo_base_branch(reg, project_id, repo_path);
  }));
  return resolve_base(f, task.base_branch, repo_path);
}

CmdResult<Task> set_task_branch(AppState& state, const std::string& project_id, const std::string& task_id,
                                const std::optional<std::string>& branch) {
  const std::optional<std::string> pin = CV_TRY(checked_branch_name(branch));
  const Facts f = CV_TRY(read_facts(state, project_id, task_id));
  // A task without a session has no checkouts to recut here, so just the event is appended.
  if (f.task.session) {
    // Dropping the pin from a copy shows the name the task would get from the template, which is
    // what clearing the pin leads to.
    Task unpinned = f.task;
    unpinned.branch.reset();
    const std::string next = pin ? *pin : task_branch_name(f.project, unpinned);
    const std::string current = task_branch_name(f.project, f.task);
    if (next != current) {
      // A name from the template has not been checked yet, unlike a pin, so it is tested before
      // any checkout is removed.
      CV_TRY_VOID(check_branch_name(next));
      const fs::path workspace = CV_TRY(workspace_dir(task_id));
      CV_TRY_VOID(recut_worktrees(state, project_id, f, workspace, current, next));
    }
  }
  // Appended even when the resulting name is the same, since pinning the derived name still keeps
  // it through a later rename.
  payload::BranchChanged change;
  change.branch = pin;
  return append_user(state, project_id, task_id, calvorine_core::domain::EventPayload(std::move(change)));
}

CmdResult<std::optional<BehindBaseReport>> check_base_freshness(AppState& state, const std::string& project_id,
                                                                const std::string& task_id) {
  const Facts f = CV_TRY(read_facts(state, project_id, task_id));
  // With checkouts already cut, a newer base would not reach them by itself, so there is nothing
  // to report; this also spares the fetch.
  if (has_any_worktree(task_id)) return std::optional<BehindBaseReport>{};
  return base_freshness(f);
}

CmdResult<std::vector<BasePullOutcome>> pull_task_base(AppState& state, const std::string& project_id,
                                                       const std::string& task_id) {
  const Facts f = CV_TRY(read_facts(state, project_id, task_id));
  std::vector<BasePullOutcome> out;
  // Fetches and measures afresh, so the pull acts on the current state and not on a report shown
  // earlier. Blocked repositories are in the result too, with their block and 0 pulled.
  const auto report = base_freshness(f);
  if (!report) return out;
  for (const auto& entry : report->repos) out.push_back(pull_base_in(f.project.repo_paths, entry));
  return out;
}

CmdResult<std::optional<StaleBaseReport>> check_task_base_branch(AppState& state, const std::string& project_id,
                                                                 const std::string& task_id) {
  const Facts f = CV_TRY(read_facts(state, project_id, task_id));
  // Without an own base there is no name that could be stale, and checkouts that exist were
  // already cut from theirs.
  if (!f.task.base_branch || has_any_worktree(task_id)) return std::optional<StaleBaseReport>{};
  return stale_base_report(f);
}

CmdResult<std::vector<std::string>> list_project_branches(AppState& state, const std::string& project_id) {
  const Project project = CV_TRY(state.with_registry([&](store::Registry& reg) -> CmdResult<Project> {
    Project p = CV_TRY(store::registry::get_project(reg, project_id));
    return p;
  }));
  // The set merges a name found in several repositories into one entry and gives the list in byte
  // order.
  std::set<std::string> names;
  for (const auto& repo : project.repo_paths) {
    // Local branches only; a repository where git fails is left out and the others are still
    // listed.
    Git g = git(repo, {"for-each-ref", "--format=%(refname:short)", "refs/heads"});
    if (!g.ok) continue;
    std::size_t at = 0;
    while (at < g.out.size()) {
      const auto end = std::min(g.out.find('\n', at), g.out.size());
      if (end > at) names.insert(g.out.substr(at, end - at));
      at = end + 1;
    }
  }
  return std::vector<std::string>(names.begin(), names.end());
}

CmdResult<Task> set_task_base_branch(AppState& state, const std::string& project_id, const std::string& task_id,
                                     const std::optional<std::string>& base_branch) {
  const std::optional<std::string> base = CV_TRY(checked_branch_name(base_branch));
  const Facts f = CV_TRY(read_facts(state, project_id, task_id));
  if (has_any_worktree(task_id)) {
    // Moving checkouts changes files that a running session is working with, so this is refused
    // before any branch is moved. Without checkouts the choice is just recorded, even during a
    // session.
    if (session_running(f.task)) return std::unexpected(StoreError::other(std::string(texts::kBaseWhileRunning)));
    const fs::path workspace = CV_TRY(workspace_dir(task_id));
    // Runs ahead of the append, so if the move fails the task keeps the base its checkouts still
    // stand on.
    CV_TRY_VOID(move_worktrees_onto_base(f, workspace, base));
  }
  payload::BaseBranchChanged change;
  change.base_branch = base;
  return append_user(state, project_id, task_id, calvorine_core::domain::EventPayload(std::move(change)));
}

}  // namespace calvorine_lib::commands
