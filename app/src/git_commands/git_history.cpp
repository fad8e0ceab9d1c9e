/*
 * Gathers, for each repository of a project, the commit graph and branch positions that one
 * history view shows. read_git_history fills a Scope with the project, the configured bases and
 * either a task, an initiative or the project's open tasks and initiatives; read_repo then runs
 * once per repository on that Scope and picks the branch to show. Just the project view calls
 * live_task_branches and live_initiative_branches, whose tips widen the walk and whose commit ids
 * label the commits. A repository with no usable branch is reported as a gap, while a failed
 * history read fails the whole call.
 */
#include "git_commands/git_history.h"

#include <map>
#include <set>
#include <system_error>

#include "circuit_ledger/initiative_ledger.h"
#include "tasks/branch.h"
#include "project_commands/projects.h"
#include "git/diff.h"
#include "git/divergences.h"
#include "git/names.h"
#include "git/branch_template.h"
#include "git/runner.h"
#include "git/status.h"
#include "git/worktree.h"
#include "git_commands/texts.h"
#include "data_dir/data_paths.h"
#include "store/events_tasks.h"

namespace calvorine_lib::git_commands {

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
namespace events = calvorine_core::store::events;
using calvorine_core::domain::Initiative;

namespace {

// Thread cap for each parallel pass. read_repo itself runs once per repository, so a project view
// of 3 repositories can have 3 times 8 of these readers at once.
constexpr std::size_t kLiveReaders = 8;
constexpr std::size_t kOwnCommits = 240;
// Limit for a walk over just the subject and its base; kWideLimit replaces it once live branches
// or a separate configured base join the walk.
constexpr std::uint64_t kLimit = 120;
constexpr std::uint64_t kWideLimit = 240;
constexpr std::size_t kOwnMarked = 120;

// git's worktree listing and a path built from the data dir may spell one directory differently,
// for instance through a symlink, so both pass through here before they are compared. A path that
// cannot be resolved is used unchanged.
fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

std::vector<LiveTaskBranch> live_task_branches(const Project& project, const std::vector<Task>& tasks,
                                               const std::string& repo, const std::string& name,
                                               const std::string& default_base,
                                               const std::optional<std::string>& configured) {
  if (tasks.empty()) return {};
  const auto tips = git::local_branch_tips(repo);
  std::vector<std::string> bases;
  std::set<std::string> seen;
  // Drops repeats, so tasks that share a base cost one look-up. Task bases main, dev, main with
  // configured dev and default main leave main, dev.
  auto add_base = [&](const std::string& b) {
    if (seen.insert(b).second) bases.push_back(b);
  };
  for (const auto& t : tasks) {
    if (t.base_branch) add_base(*t.base_branch);
  }
  if (configured) add_base(*configured);
  add_base(default_base);
  const auto resolved_slots =
      par_map(bases, kLiveReaders, [&](const std::string& b) { return git::resolve_rev(repo, b); });
  std::map<std::string, std::optional<std::string>> resolved;
  // A slot is empty when the look-up threw and holds nullopt when the name did not resolve; both
  // become nullopt, so the code below has one test for an unusable base.
  for (std::size_t i = 0; i < bases.size(); ++i) resolved[bases[i]] = resolved_slots[i] ? *resolved_slots[i] : std::nullopt;
  const std::string fallback = configured && resolved[*configured] ? *configured : default_base;

  std::map<fs::path, std::optional<std::string>> checkouts;
  for (const auto& [dir, branch] : git::worktree_branches(repo)) checkouts[canonical_or_self(dir)] = branch;

  struct Found {
    git::TaskBranchState state;
    std::optional<fs::path> wt;
  };
  // Each task's branch, tip and base first; git runs here only for worktrees.
  const auto slots = par_map(tasks, kLiveReaders, [&](const Task& task) -> std::optional<Found> {
    std::optional<fs::path> wt;
    if (auto ws = workspace_of(task.id)) wt = *ws / name;
    const bool has_worktree = wt && present(*wt);
    std::optional<std::string> branch;
    // The branch really checked out in the worktree wins over the derived name. git is asked per
    // worktree only when its listing has no entry for the path; a listed checkout without a branch
    // falls through to the derived name.
    if (has_worktree) {
      const auto it = checkouts.find(canonical_or_self(*wt));
      branch = it != checkouts.end() ? it->second : git::current_branch(wt->string());
    }
    if (!branch) branch = commands::task_branch_name(project, task);
    const auto tip = tips.find(*branch);
    if (tip == tips.end()) return std::nullopt;
    // Every task's own base was entered into `resolved` above, so this finds an existing key and
    // adds none. A base that did not resolve gives way to the fallback.
    const std::string base = task.base_branch && resolved[*task.base_branch] ? *task.base_branch : fallback;
    git::TaskBranchState s;
    s.task_id = task.id;
    s.task_number = task.number;
    s.task_number_pending = task.number_pending;
    s.task_title = task.title;
    s.task_state = task.state;
    s.branch = *branch;
    s.base = base;
    s.tip = tip->second;
    s.has_worktree = has_worktree;
    return Found{std::move(s), has_worktree ? wt : std::nullopt};
  });
  std::vector<Found> found;
  for (const auto& slot : slots) {
    // Two layers to test: the outer is empty if the reader threw, the inner if the task's branch
    // has no local tip.
    if (slot && *slot) found.push_back(**slot);
  }
  // Then how far each stands from its base: one walk per base for all its tasks, not one per task.
  std::vector<std::vector<std::string>> own(found.size());
  // Grouped by resolved commit id, not by name, so two base names on one commit share a walk.
  // Branches whose base did not resolve join no group and are not measured.
  std::map<std::string, std::vector<std::size_t>> by_base;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (resolved.at(found[i].state.base)) by_base[*resolved.at(found[i].state.base)].push_back(i);
  }
  for (const auto& [base_id, members] : by_base) {
    std::vector<std::string> member_tips;
    for (auto i : members) member_tips.push_back(found[i].state.tip);
    // Results are matched to tips by position, hence the shared index k. If the joint walk yields
    // nothing, the loop after it measures each tip alone, and one failing there leaves the others
    // untouched.
    if (auto all = git::divergences(repo, member_tips, base_id, kOwnCommits)) {
      for (std::size_t k = 0; k < members.size(); ++k) {
        found[members[k]].state.ahead = (*all)[k].ahead;
        found[members[k]].state.behind = (*all)[k].behind;
        own[members[k]] = std::move((*all)[k].ahead_ids);
      }
      continue;
    }
    for (auto i : members) {
      if (auto d = git::divergence(repo, found[i].state.tip, base_id, kOwnCommits)) {
        found[i].state.ahead = std::get<0>(*d);
        found[i].state.behind = std::get<1>(*d);
        own[i] = std::get<2>(*d);
      }
    }
  }
  // Maps the compact result slots back to `found`: with worktrees at 0 and 2 of three, `checked`
  // is 0, 2 and dirty[1] belongs to found[2].
  std::vector<std::size_t> checked;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].state.has_worktree) checked.push_back(i);
  }
  const auto dirty = par_map(checked, kLiveReaders,
                             [&](std::size_t i) { return git::has_uncommitted(found[i].wt->string()); });
  for (std::size_t k = 0; k < checked.size(); ++k) found[checked[k]].state.has_uncommitted = dirty[k] && *dirty[k];
  std::vector<LiveTaskBranch> out;
  for (std::size_t i = 0; i < found.size(); ++i) {
    git::TaskBranchState& s = found[i].state;
    // With no worktree and nothing ahead of its base, a branch has no work left to show; one with
    // a worktree stays even at zero.
    if (!s.has_worktree && s.ahead == 0) continue;
    out.push_back(LiveTaskBranch{std::move(s), std::move(own[i])});
  }
  return out;
}

std::vector<LiveInitiativeBranch> live_initiative_branches(const Project& project,
                                                           const std::vector<Initiative>& initiatives,
                                                           const std::string& repo, const std::string& name,
                                                           const std::string& base) {
  if (initiatives.empty()) return {};
  // One listing of the branches for all the initiatives, not one look-up each.
  const auto tips = git::local_branch_tips(repo);
  // If the base does not resolve, the branches are still listed, just without counts or own
  // commits.
  const auto base_tip = git::resolve_rev(repo, base);
  const std::string prefix =
      project.branch_template ? git::branch_template_prefix(*project.branch_template, project.key) : "calvorine/";
  const auto data = commands::core_data_dir();
  const auto slots = par_map(initiatives, kLiveReaders, [&](const Initiative& i) -> std::optional<LiveInitiativeBranch> {
    const std::string branch = calvorine_core::domain::initiative_branch_name_under(prefix, project.key, i);
    const auto tip = tips.find(branch);
    if (tip == tips.end()) return std::nullopt;
    git::InitiativeBranchState s;
    s.initiative_id = i.id;
    s.name = i.name;
    s.initiative_state = i.state;
    s.branch = branch;
    s.base = base;
    s.tip = tip->second;
    std::optional<fs::path> wt;
    if (data) {
      wt = calvorine_machine::store::paths::workspace_dir(
               *data, calvorine_core::domain::initiative_workspace_key(project.id, i.id)) /
           name;
    }
    // Looks for .git inside the folder, so a plain directory left at that path does not count as a
    // worktree.
    s.has_worktree = wt && present(*wt / ".git");
    std::vector<std::string> own;
    if (base_tip) {
      if (auto counts = git::ahead_behind(repo, s.tip, *base_tip)) {
        std::tie(s.ahead, s.behind) = *counts;
        if (s.ahead > 0) own = git::commits_ahead_of(repo, s.tip, *base_tip, kOwnCommits);
      }
    }
    s.has_uncommitted = s.has_worktree && git::has_uncommitted(wt->string());
    return LiveInitiativeBranch{std::move(s), std::move(own)};
  });
  std::vector<LiveInitiativeBranch> out;
  for (const auto& slot : slots) {
    if (slot && *slot) out.push_back(**slot);
  }
  return out;
}

namespace {

// Filled completely before the parallel pass and only read during it. At most one of task and
// initiative is set; with neither it is the project view, and just then the two lists are read.
// `workspace` is set whenever `task` is, which read_repo relies on.
struct Scope {
  Project project;
  std::optional<Task> task;
  std::optional<Initiative> initiative;
  std::vector<Task> open_tasks;
  std::vector<Initiative> initiatives;
  std::map<std::string, std::optional<std::string>> configured_base;
  std::optional<fs::path> workspace;
};

git::RepoHistory gap(git::RepoHistory h, git::HistoryGap g) {
  h.gap = g;
  return h;
}

// Settles subject, branch, directory and base, then walks the history, then marks its commits.
// Gaps are successful results; the one error it returns is read_history's.
CmdResult<git::RepoHistory> read_repo(const Scope& s, const std::string& repo) {
  git::RepoHistory h;
  h.repo = repo_name(repo);
  const auto configured = s.configured_base.contains(repo) ? s.configured_base.at(repo) : std::nullopt;
  std::string dir = repo;
  std::optional<std::string> base;
  if (s.task) {
    Facts f{s.project, *s.task, s.configured_base};
    // While the worktree exists the task's branch is shown against its base. Without it the view
    // turns to the branch the work landed on, and `base` stays empty, so nothing is compared.
    const fs::path wt = *s.workspace / h.repo;
    if (present(wt)) {
      h.subject = git::HistorySubject::TaskBranch;
      h.branch = commands::task_branch_name(s.project, *s.task);
      base = base_of(f, repo);
      dir = wt.string();
    } else {
      h.subject = git::HistorySubject::TaskBase;
      // If the list holds several records for this repository, the last one decides.
      const calvorine_core::domain::MergeRecord* last = nullptr;
      for (const auto& m : s.task->merge_commits) {
        if (m.repo == h.repo) last = &m;
      }
      h.branch = last && last->base ? *last->base : base_of(f, repo);
    }
  } else if (s.initiative) {
    h.subject = git::HistorySubject::InitiativeBranch;
    h.branch = s.initiative->branch.value_or("");
    base = configured && git::ref_exists(repo, *configured) ? *configured : git::default_branch(repo);
  } else {
    h.subject = git::HistorySubject::DefaultBranch;
    h.branch = git::default_branch(repo);
  }
  h.path = calvorine_machine::git::lossy_utf8(dir);
  h.base = base;
  if (!git::is_repo(dir)) return gap(h, git::HistoryGap::NotARepo);
  if (!git::has_commits(dir)) return gap(h, git::HistoryGap::NoCommits);
  // An empty name, as from an initiative without a branch, is not passed to git and counts as a
  // missing branch.
  const auto tip = h.branch.empty() ? std::nullopt : git::resolve_rev(dir, h.branch);
  if (!tip) return gap(h, git::HistoryGap::NoSuchBranch);
  const auto base_id = base ? git::resolve_rev(dir, *base) : std::nullopt;
  std::vector<std::string> revisions{*tip};
  // Revisions stay distinct: a base on the same commit as the tip is not added, and the tips below
  // are checked likewise.
  if (base_id && *base_id != *tip) revisions.push_back(*base_id);

  std::vector<LiveTaskBranch> live;
  std::vector<LiveInitiativeBranch> live_initiatives;
  if (!s.task && !s.initiative) {
    live = live_task_branches(s.project, s.open_tasks, repo, h.repo, h.branch, configured);
    for (const auto& [state, own] : live) {
      if (std::find(revisions.begin(), revisions.end(), state.tip) == revisions.end()) revisions.push_back(state.tip);
    }
    // An initiative branch starts from and lands on the configured base when git knows it.
    const std::string initiative_base = configured && git::ref_exists(repo, *configured) ? *configured : h.branch;
    live_initiatives = live_initiative_branches(s.project, s.initiatives, repo, h.repo, initiative_base);
    for (const auto& [state, own] : live_initiatives) {
      if (std::find(revisions.begin(), revisions.end(), state.tip) == revisions.end()) revisions.push_back(state.tip);
    }
    if (configured && *configured != h.branch) {
      if (auto c = git::resolve_rev(dir, *configured)) {
        git::RepoBaseState rb{*configured, *c, 0, 0};
        if (auto ab = git::ahead_behind(dir, *c, *tip)) std::tie(rb.ahead, rb.behind) = *ab;
        if (std::find(revisions.begin(), revisions.end(), *c) == revisions.end()) revisions.push_back(*c);
        h.repo_base = rb;
      }
    }
  }
  const std::uint64_t limit = !live.empty() || !live_initiatives.empty() || h.repo_base ? kWideLimit : kLimit;
  const auto history = CV_TRY(git::read_history(dir, revisions, limit));
  h.commits = history.commits;
  h.truncated = history.truncated;

  // Turns the id lists round into commit to tasks, since branches built on each other can share
  // commits: if T1 and T2 both own commit c, labels[c] holds both.
  std::map<std::string, std::vector<std::string>> labels;
  for (const auto& [state, own] : live) {
    for (const auto& id : own) labels[id].push_back(state.task_id);
  }
  std::map<std::string, std::vector<std::string>> initiative_labels;
  for (const auto& [state, own] : live_initiatives) {
    for (const auto& id : own) initiative_labels[id].push_back(state.initiative_id);
  }
  // What counts as own depends on the subject: commits ahead of the base for a task or initiative
  // branch, recorded merge commits for a landed task, none for the default branch.
  std::set<std::string> own;
  if ((h.subject == git::HistorySubject::TaskBranch || h.subject == git::HistorySubject::InitiativeBranch) && base_id) {
    for (auto& id : git::commits_ahead_of(dir, *tip, *base_id, kOwnMarked)) own.insert(std::move(id));
  } else if (h.subject == git::HistorySubject::TaskBase) {
    for (const auto& m : s.task->merge_commits) {
      if (m.repo == h.repo) own.insert(m.sha);
    }
  }
  for (auto& c : h.commits) {
    c.own = own.contains(c.sha);
    if (auto it = labels.find(c.sha); it != labels.end()) c.tasks = it->second;
    if (auto it = initiative_labels.find(c.sha); it != initiative_labels.end()) c.initiatives = it->second;
  }
  if (base_id) {
    if (auto ab = git::ahead_behind(dir, *tip, *base_id)) std::tie(h.ahead, h.behind) = *ab;
  }
  if (h.subject == git::HistorySubject::TaskBranch) h.has_uncommitted = git::has_uncommitted(dir);
  for (auto& [state, ids] : live) h.task_branches.push_back(std::move(state));
  for (auto& [state, ids] : live_initiatives) h.initiative_branches.push_back(std::move(state));
  return h;
}

}  // namespace

// If both ids are given, the task wins and the initiative is not read.
CmdResult<std::vector<git::RepoHistory>> read_git_history(AppState& state, const std::string& project_id,
                                                          const std::optional<std::string>& task_id,
                                                          const std::optional<std::string>& initiative_id) {
  Scope s;
  s.project = CV_TRY(read_project(state, project_id));
  if (task_id) {
    s.task = CV_TRY(read_task(state, project_id, *task_id));
    s.workspace = CV_TRY(workspace_of(*task_id));
  } else if (initiative_id) {
    s.initiative = CV_TRY(commands::with_project_ledger(state, project_id, [&](sqlite::Connection& c) {
      return circuit::initiatives::get_initiative_by_id(c, *initiative_id);
    }));
  } else {
    s.open_tasks = CV_TRY(commands::with_project_ledger(
        state, project_id, [](sqlite::Connection& c) { return events::list_open_tasks(c); }));
    s.initiatives = CV_TRY(commands::with_project_ledger(
        state, project_id, [](sqlite::Connection& c) { return circuit::initiatives::list_initiatives(c); }));
  }
  CV_TRY_VOID(state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    for (const auto& repo : s.project.repo_paths) {
      s.configured_base[repo] = CV_TRY(store::registry::get_repo_base_branch(reg, project_id, repo));
    }
    return {};
  }));
  const auto slots = par_map(s.project.repo_paths, s.project.repo_paths.size(),
                             [&](const std::string& repo) { return read_repo(s, repo); });
  std::vector<git::RepoHistory> out;
  for (const auto& slot : slots) {
    // All or nothing: a repository that threw or returned an error ends the call, and the first in
    // repo_paths order is the one reported. Gaps pass through, and a project without repositories
    // gives an empty list.
    if (!slot) return std::unexpected(StoreError::other("reading a repo's history failed unexpectedly"));
    if (!*slot) return std::unexpected(slot->error());
    out.push_back(**slot);
  }
  return out;
}

}  // namespace calvorine_lib::git_commands
